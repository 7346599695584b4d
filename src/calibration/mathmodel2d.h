#pragma once

#include "calibration/icalibrationmodel2d.h"

#include <QMetaType>
#include <QSharedPointer>

/// Shared handle to a calibration model: copies share one model, which is deleted through
/// its virtual destructor when the last handle goes. A null handle holds no model.
using MathModel2D = QSharedPointer<ICalibrationModel2D>;

Q_DECLARE_METATYPE(MathModel2D)

/// Registers MathModel2D with Qt's meta-type system under the name "MathModel2D", so that
/// it can be a port type and travel through queued connections. Happens on its own when a
/// QCoreApplication starts; calling it again is harmless and thread-safe.
void registerCalibrationMetaTypes();

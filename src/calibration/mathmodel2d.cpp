#include "calibration/mathmodel2d.h"

#include <QCoreApplication>

void registerCalibrationMetaTypes()
{
    static const int id = qRegisterMetaType<MathModel2D>("MathModel2D");
    Q_UNUSED(id)
}

// Only runs when this object file is linked; the model types call the function themselves
// so that a static link that drops this unit still registers the type.
Q_COREAPP_STARTUP_FUNCTION(registerCalibrationMetaTypes)

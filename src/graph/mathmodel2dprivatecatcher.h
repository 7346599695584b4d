#pragma once

#include "calibration/mathmodel2d.h"

#include <QObject>

/// Receives the upstream MathModel2D of one incoming edge and remembers which input port of
/// its node that edge feeds. Has no parent: its MathModel2DCatcher owns it.
class MathModel2DPrivateCatcher : public QObject
{
    Q_OBJECT
public:
    explicit MathModel2DPrivateCatcher(const QString& targetPort) : targetPort(targetPort) { }

    const QString targetPort;
    MathModel2D value;

Q_SIGNALS:
    void triggered();

public Q_SLOTS:
    void catchMathModel2D(MathModel2D v)
    {
        value = v;
        Q_EMIT triggered();
    }
};

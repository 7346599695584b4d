#pragma once

#include "data/matrix.h"

#include <QObject>

/// Receives the upstream Matrix of one incoming edge and remembers which input port of
/// its node that edge feeds. Has no parent: its MatrixCatcher owns it.
class MatrixPrivateCatcher : public QObject
{
    Q_OBJECT
public:
    explicit MatrixPrivateCatcher(const QString& targetPort) : targetPort(targetPort) { }

    const QString targetPort;
    Matrix value;

Q_SIGNALS:
    void triggered();

public Q_SLOTS:
    void catchMatrix(Matrix v)
    {
        value = v;
        Q_EMIT triggered();
    }
};

#pragma once

#include <QObject>
#include <QString>

/// Receives the upstream value of one incoming edge for a value catcher and remembers
/// which input port of the catcher's node that edge feeds. The typed subclasses add the
/// value and the slot the upstream signal is connected to. Has no parent: its catcher
/// owns it.
class PrivateCatcher : public QObject
{
    Q_OBJECT
public:
    explicit PrivateCatcher(const QString& targetPort) : targetPort(targetPort) { }

    const QString targetPort;

Q_SIGNALS:
    void triggered();
};

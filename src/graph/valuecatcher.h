#pragma once

#include <QMap>
#include <QObject>
#include <QString>

namespace kavrin {
class Edge;
class Node;
} // namespace kavrin

/// Remembers, per port of its node, the last value of one type that passed: values the
/// node emitted on its own outputs, and values that reached its inputs from upstream.
/// An edge added after a value was sent still gets that value at once.
///
/// The typed families (MatrixCatcher, MathModel2DCatcher) supply the storage; this base
/// does the wiring. All of it runs on the node's (host's) thread: values emitted on pool
/// threads arrive queued.
class ValueCatcher : public QObject
{
    Q_OBJECT
public:
    ~ValueCatcher() override;

    /// Connects every signal of @p node whose signature carries this family's type.
    void connectOwnSignals(kavrin::Node* node);
    void edgeAdded(kavrin::Edge* edge);
    void edgeRemoved(kavrin::Edge* edge);

protected:
    /// @p marker selects signals, e.g. "(Matrix)"; @p catchSlot is the typed slot of this
    /// catcher and of its private catchers, e.g. "catchMatrix(Matrix)".
    ValueCatcher(kavrin::Node* node, const char* marker, const char* catchSlot);

    /// The catcher of the same family on @p other.
    virtual ValueCatcher* sameFamily(kavrin::Node* other) const = 0;
    /// A private catcher for one incoming edge, already storing into @p targetPort.
    virtual QObject* newPrivateCatcher(const QString& targetPort) = 0;
    /// values[@p targetPort] := @p source's value at @p sourcePort (an empty entry is made
    /// there when it has none).
    virtual void takeOver(ValueCatcher* source, const QString& sourcePort,
                          const QString& targetPort)
        = 0;
    /// values[@p port] := an empty handle.
    virtual void clear(const QString& port) = 0;

    /// Port string of the signal that invoked the current slot: "2" + its signature.
    QString senderPort() const;

private:
    kavrin::Node* m_node;
    QByteArray m_marker;
    QByteArray m_catchSlot;
    QMap<QString, QObject*> m_privateCatchers;
    QList<QObject*> m_replacedCatchers;
};

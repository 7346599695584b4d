#pragma once

#include <QObject>
#include <QString>

namespace kavrin {

class Node;

/// The host's record of one connection from an output port to an input port.
/// Created and owned by the host; nodes keep plain pointers to it.
class Edge : public QObject
{
    Q_OBJECT
public:
    Edge(Node* sourceNode, const QString& sourcePort, Node* targetNode, const QString& targetPort,
         QObject* parent = nullptr);

    Node* sourceNode() const { return m_sourceNode; }
    QString sourcePort() const { return m_sourcePort; }
    Node* targetNode() const { return m_targetNode; }
    QString targetPort() const { return m_targetPort; }

private:
    Node* m_sourceNode;
    QString m_sourcePort;
    Node* m_targetNode;
    QString m_targetPort;
};

} // namespace kavrin

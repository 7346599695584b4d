/*
 * Stores both node pointers and both port strings exactly as given, without any validation.
 */
#include "graph/edge.h"

namespace kavrin {

Edge::Edge(Node* sourceNode, const QString& sourcePort, Node* targetNode, const QString& targetPort,
           QObject* parent)
    : QObject(parent)
    , m_sourceNode(sourceNode)
    , m_sourcePort(sourcePort)
    , m_targetNode(targetNode)
    , m_targetPort(targetPort)
{
}

} // namespace kavrin

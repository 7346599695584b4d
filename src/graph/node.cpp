/*
 * Implements the node base. Ports are found by scanning the meta-object for methods whose names
 * begin with input or output. canConnect checks edges, and addEdge and removeEdge record them and
 * inform both value catchers. computationStarted and setComputationProgress drive the running flag
 * and the progress signal, and the catchers are hooked to the node's own signals once, at the
 * first computation start.
 */
#include "graph/node.h"

#include "graph/edge.h"
#include "graph/mathmodel2dcatcher.h"
#include "graph/matrixcatcher.h"

#include <QMetaMethod>

#include <cmath>

namespace kavrin {

Node::Node() : m_matrixCatcher(new MatrixCatcher(this)), m_modelCatcher(new MathModel2DCatcher(this))
{
}

Node::~Node() = default;

QVector<QString> Node::ports(const QMetaObject* meta, const char* prefix, char code)
{
    QVector<QString> result;
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QByteArray signature = meta->method(i).methodSignature();
        // The raw signature is tested for the prefix and the stored string is normalized and
        // prefixed with the code, so an output(Matrix) method yields 2output(Matrix).
        if (signature.startsWith(prefix))
            result.append(QLatin1Char(code)
                          + QString::fromLatin1(QMetaObject::normalizedSignature(signature)));
    }
    return result;
}

QVector<QString> Node::inputs() const
{
    return ports(metaObject(), "input", '1');
}

QVector<QString> Node::outputs() const
{
    return ports(metaObject(), "output", '2');
}

bool Node::isConnected(QString port)
{
    // The port is normalized the same way as stored edge port strings, so spelling differences in
    // types or spaces still compare equal.
    const QString normalized
        = QString::fromLatin1(QMetaObject::normalizedSignature(port.toLatin1().constData()));
    for (Edge* edge : qAsConst(m_edges)) {
        if (edge->targetNode() == this && edge->targetPort() == normalized)
            return true;
        if (edge->sourceNode() == this && edge->sourcePort() == normalized)
            return true;
    }
    return false;
}

bool Node::canConnect(Edge* edge)
{
    // Self-loops are refused, and an edge targeting another node is accepted here because this
    // node has nothing to check for it.
    if (!edge || edge->sourceNode() == edge->targetNode())
        return false;
    if (edge->targetNode() != this)
        return true;
    const QString port = edge->targetPort();
    bool listed = false;
    // The target port must be an input of some configuration record and not yet connected, so each
    // input takes at most one edge.
    for (const NodeConfiguration& record : configuration())
        listed = listed || record.inputs.contains(port);
    return listed && !isConnected(port);
}

void Node::addEdge(Edge* edge)
{
    if (!m_edges.contains(edge))
        m_edges.append(edge);
    m_matrixCatcher->edgeAdded(edge);
    m_modelCatcher->edgeAdded(edge);
}

void Node::removeEdge(Edge* edge)
{
    m_edges.removeOne(edge);
    m_matrixCatcher->edgeRemoved(edge);
    m_modelCatcher->edgeRemoved(edge);
}

QVector<NodeConfiguration> Node::configuration()
{
    NodeConfiguration record;
    record.inputs = inputs();
    record.outputs = outputs();
    return { record };
}

double Node::progress()
{
    return m_progress.load();
}

void Node::disable(bool dis)
{
    m_disabled = dis;
}

void Node::enable(bool en)
{
    m_disabled = !en;
}

void Node::setEmitValueChanges(bool value)
{
    m_emitValueChanges = value;
}

bool Node::process()
{
    return false;
}

void Node::valueChanged(QString, QVariant) { }

void Node::computationStarted()
{
    if (!m_catchersConnected) {
        m_matrixCatcher->connectOwnSignals(this);
        m_modelCatcher->connectOwnSignals(this);
        m_catchersConnected = true;
    }
    m_progress = 0.0;
    Q_EMIT progressChanged(0.0);
    m_running = true;
}

void Node::setComputationProgress(double p)
{
    // Only exactly 1.0 clears the running flag; a change under 0.0001 from the stored value emits
    // nothing, so 0.50003 after 0.5 is dropped.
    if (p == 1.0)
        m_running = false;
    if (!(std::fabs(p - m_progress.load()) < 0.0001)) {
        m_progress = p;
        Q_EMIT progressChanged(p);
    }
}

void Node::stopComputation()
{
    m_running = false;
}

} // namespace kavrin

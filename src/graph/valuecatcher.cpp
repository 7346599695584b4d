#include "graph/valuecatcher.h"

#include "graph/edge.h"
#include "graph/node.h"

#include <QMetaMethod>

ValueCatcher::ValueCatcher(kavrin::Node* node, const char* marker, const char* catchSlot)
    : QObject(node), m_node(node), m_marker(marker), m_catchSlot(QByteArray("1") + catchSlot)
{
}

ValueCatcher::~ValueCatcher()
{
    // Private catchers have no parent; their store functions point at this catcher, so
    // they must not outlive it.
    qDeleteAll(m_privateCatchers);
    qDeleteAll(m_replacedCatchers);
}

void ValueCatcher::connectOwnSignals(kavrin::Node* node)
{
    const QMetaObject* meta = node->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal
            || !method.methodSignature().contains(m_marker))
            continue;
        const QByteArray signal
            = "2" + QMetaObject::normalizedSignature(method.methodSignature().constData());
        connect(node, signal.constData(), this, m_catchSlot.constData());
    }
}

void ValueCatcher::edgeAdded(kavrin::Edge* edge)
{
    if (!edge || edge->targetNode() != m_node || !edge->sourcePort().contains(m_marker))
        return;
    const QString sourcePort = edge->sourcePort();
    QObject* privateCatcher = newPrivateCatcher(edge->targetPort());
    // A second edge from an equal source port string (another source node) takes the key;
    // the earlier private catcher keeps serving its edge until this catcher goes.
    if (QObject* earlier = m_privateCatchers.take(sourcePort))
        m_replacedCatchers.append(earlier);
    m_privateCatchers.insert(sourcePort, privateCatcher);
    connect(edge->sourceNode(), sourcePort.toLatin1().constData(), privateCatcher,
            m_catchSlot.constData());
    if (edge->sourceNode())
        takeOver(sameFamily(edge->sourceNode()), sourcePort, edge->targetPort());
}

void ValueCatcher::edgeRemoved(kavrin::Edge* edge)
{
    if (!edge || edge->targetNode() != m_node)
        return;
    clear(edge->targetPort());
    if (QObject* privateCatcher = m_privateCatchers.take(edge->sourcePort()))
        privateCatcher->deleteLater();
}

QString ValueCatcher::senderPort() const
{
    const QObject* source = sender();
    if (!source)
        return QString();
    const QMetaMethod signal = source->metaObject()->method(senderSignalIndex());
    return QLatin1Char('2')
        + QString::fromLatin1(QMetaObject::normalizedSignature(signal.methodSignature()));
}

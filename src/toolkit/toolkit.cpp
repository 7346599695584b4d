/*
 * Default Toolkit behaviour: fixed version values, an availability flag that signals only real
 * changes, and factories(), which copies the shared node registry's entries in index order.
 */
#include "toolkit/toolkit.h"

#include "graph/abstractmetanode.h"

Toolkit::Toolkit(QObject* parent) : QObject(parent) { }

QString Toolkit::version()
{
    return QStringLiteral("201902.00");
}

int Toolkit::versionNumber()
{
    return 20190200;
}

bool Toolkit::available()
{
    return m_available;
}

void Toolkit::setAvailable(bool available)
{
    if (available == m_available)
        return;
    m_available = available;
    Q_EMIT availableChanged(available);
}

QVector<kavrin::FactoryInfo> Toolkit::factories()
{
    const auto& registry = kavrin::AbstractMetaNode::instance();
    QVector<kavrin::FactoryInfo> result;
    // Reserving the registry's count avoids reallocations while copying.
    result.reserve(registry.count());
    for (int i = 0; i < registry.count(); ++i)
        result.append(registry.at(i));
    return result;
}

/*
 * Implements the node-type registry. add() takes ownership of each new, non-null factory pointer
 * once, then appends an entry unless its type name is already taken. count() and at() list the
 * entries, and clear() drops them while keeping the factories alive.
 */
#include "graph/abstractmetanode.h"

#include "graph/abstractnodefactory.h"

#include <algorithm>

namespace kavrin {

AbstractMetaNode::AbstractMetaNode() = default;

AbstractMetaNode::~AbstractMetaNode() = default;

int AbstractMetaNode::count() const
{
    return m_entries.size();
}

FactoryInfo AbstractMetaNode::at(int index) const
{
    if (index < 0 || index >= m_entries.size())
        return defaultItem();
    return m_entries.at(index);
}

void AbstractMetaNode::add(const QString& typeName, AbstractNodeFactory* factory,
                           const QString& toolkitName, const QString& title,
                           const QString& description, Toolkit* toolkit)
{
    // Ownership is checked by pointer identity, so one factory added under several names is stored
    // only once.
    const bool owned = std::any_of(m_factories.cbegin(), m_factories.cend(),
                                   [factory](const std::unique_ptr<AbstractNodeFactory>& known) {
                                       return known.get() == factory;
                                   });
    if (factory && !owned)
        m_factories.emplace_back(factory);
    // A duplicate name returns here after the factory was already taken, so the first
    // registration's entry stays listed.
    for (const FactoryInfo& entry : qAsConst(m_entries)) {
        if (entry.typeName == typeName)
            return;
    }
    m_entries.append(FactoryInfo { typeName, factory, toolkitName, title, description, toolkit });
}

void AbstractMetaNode::clear()
{
    // resize(0) keeps the capacity, unlike QVector::clear().
    m_entries.resize(0);
}

} // namespace kavrin

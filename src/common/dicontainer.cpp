/*
 * Looks up a service entry by name and inserts an empty one only on request.
 */
#include "common/dicontainer.h"

DIContainer::Entry& DIContainer::entry(const std::string& name, bool create)
{
    auto found = m_entries.find(name);
    if (found != m_entries.end())
        return found->second;
    if (!create)
        throw std::runtime_error("No interface '" + name + "' was registered.");
    // Reached only when the name is absent, so emplace inserts a new entry.
    m_entries.emplace(name, Entry(this));
    found = m_entries.find(name);
    if (found == m_entries.end())
        throw std::runtime_error("Can not insert interface '" + name + "'.");
    return found->second;
}

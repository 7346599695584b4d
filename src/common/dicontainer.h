#pragma once

#include <map>
#include <stdexcept>
#include <string>

/// Registry of the host's shared services, keyed by interface name ("class Settings",
/// "class MatrixCache"). The container owns neither the services nor their lifetime;
/// it is filled by the host before nodes run and only read while they run (not locked).
class DIContainer
{
public:
    class Entry
    {
    public:
        explicit Entry(DIContainer* owner = nullptr) : container(owner) { }

        /// The registered service; throws std::logic_error "No service." when none was set.
        void* service() const
        {
            if (!m_service)
                throw std::logic_error("No service.");
            return m_service;
        }
        void setService(void* service) { m_service = service; }

        DIContainer* container = nullptr;

    private:
        void* m_service = nullptr;
    };

    /// The entry of @p name. Without @p create a missing name throws std::runtime_error
    /// "No interface '<name>' was registered."; with it a new empty entry is inserted.
    Entry& entry(const std::string& name, bool create);

    /// The key a service type is registered under: "class " and the class name, which
    /// every service type states as `static const char* interfaceName()`.
    template <class T>
    static std::string interfaceName()
    {
        return std::string("class ") + T::interfaceName();
    }

    /// Creates (or reuses) the entry "class T" and points it at @p service.
    template <class T>
    void registerService(T* service)
    {
        entry(interfaceName<T>(), true).setService(service);
    }

    /// Typed lookup that never creates an entry; throws like entry() and Entry::service().
    template <class T>
    T* service()
    {
        return static_cast<T*>(entry(interfaceName<T>(), false).service());
    }

private:
    std::map<std::string, Entry> m_entries;
};

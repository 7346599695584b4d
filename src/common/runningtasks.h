#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

/// Counts a node's tasks on the thread pool so that the node can wait for them before it
/// is destroyed. A task is counted from the moment it is handed to the pool (ticket()) until
/// its ticket is released, so a task that has not started yet is waited for as well.
class RunningTasks
{
public:
    using Ticket = std::shared_ptr<void>;

    /// Counts one more task until the returned ticket (and every copy of it) is released.
    Ticket ticket()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_count;
        }
        return Ticket(nullptr, [this](void*) { leave(); });
    }

    /// Returns when every ticket has been released.
    void waitForAll()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_idle.wait(guard, [this] { return m_count == 0; });
    }

private:
    void leave()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (--m_count == 0)
            m_idle.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_idle;
    int m_count = 0;
};

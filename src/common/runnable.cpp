/*
 * Runs the wrapped function under a mutex that the destructor also takes, then emits finished()
 * after releasing it.
 */
#include "common/runnable.h"

#include <utility>

Runnable::Runnable(std::function<void()> function, bool autoDelete)
    : QObject(nullptr)
    , m_function(std::move(function))
{
    setAutoDelete(autoDelete);
}

Runnable::~Runnable()
{
    std::lock_guard<std::mutex> runLock(m_runMutex);
}

void Runnable::run()
{
    {
        std::lock_guard<std::mutex> runLock(m_runMutex);
        if (!m_function)
            throw std::bad_function_call();
        m_function();
    }
    emit finished();
}

#pragma once

#include <QObject>
#include <QRunnable>

#include <functional>
#include <mutex>

/// A callable packaged as a thread-pool task that announces its end with finished().
///
/// Created without a QObject parent on the caller's thread and handed to a QThreadPool;
/// run() calls the function on the pool thread and then emits finished() there. With
/// auto-deletion the pool deletes the object right after run() returns. The function must
/// not let exceptions escape (the pool does not handle them); run() without a function
/// throws std::bad_function_call. The destructor waits for a run() in progress.
class Runnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit Runnable(std::function<void()> function, bool autoDelete = true);
    ~Runnable() override;

    void run() override;

Q_SIGNALS:
    void finished();

private:
    std::function<void()> m_function;
    std::mutex m_runMutex;
};

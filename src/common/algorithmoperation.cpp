#include "common/algorithmoperation.h"

#include "common/algorithmoperationstopped.h"
#include "common/scopedestroytrigger.h"

AlgorithmOperation::AlgorithmOperation(QObject* parent)
    : QObject(parent)
{
    // Automatic connections: an override runs directly when start() is called on this
    // object's thread and is queued to that thread otherwise.
    connect(this, &AlgorithmOperation::started, this, &AlgorithmOperation::onStarted);
    connect(this, &AlgorithmOperation::stopped, this, &AlgorithmOperation::onStopped);
}

AlgorithmOperation::~AlgorithmOperation() = default;

double AlgorithmOperation::progress() const
{
    return m_progress.load();
}

bool AlgorithmOperation::isRunning() const
{
    return m_running.load();
}

void AlgorithmOperation::start()
{
    m_running.exchange(true);
    emit started();

    std::unique_lock<std::mutex> runLock(m_runMutex);
    // Declared after the lock so it runs first on every exit; it releases the lock
    // before finished() so that a handler of finished() may call wait().
    ScopeDestroyTrigger finish([this, &runLock] {
        m_running.exchange(false);
        runLock.unlock();
        emit finished();
    });
    run();
}

void AlgorithmOperation::stop()
{
    m_running.exchange(false);
}

void AlgorithmOperation::wait()
{
    std::lock_guard<std::mutex> runLock(m_runMutex);
}

void AlgorithmOperation::stopAndWait()
{
    stop();
    wait();
}

void AlgorithmOperation::onStarted()
{
    setComputationProgress(0.0);
}

void AlgorithmOperation::onStopped()
{
    setComputationProgress(0.0);
}

void AlgorithmOperation::setComputationProgress(double p)
{
    const double previous = m_progress.exchange(p);
    // Written as a negated equality so that a NaN on either side counts as a change.
    if (!(previous == p))
        emit progressChanged(p);
}

bool AlgorithmOperation::processEvents()
{
    if (!m_running.load())
        throw AlgorithmOperationStopped();
    return true;
}

#pragma once

#include <QObject>

#include <atomic>
#include <mutex>

/// Base of a cancellable computation that runs synchronously inside start().
///
/// A subclass implements run() and calls processEvents() at its stop points; after
/// stop() the next processEvents() throws AlgorithmOperationStopped, which leaves start()
/// unchanged. finished() is emitted exactly once per start(), on normal end and on any
/// exception, after the run lock has been released (so a handler may call wait()).
///
/// Threads: start() runs the work on the calling thread and emits started(),
/// progressChanged() and finished() there. stop(), wait(), progress() and isRunning() may
/// be called from any thread. wait() and stopAndWait() must not be called from inside
/// run() (the run lock is not recursive). An owner stops and waits for a running
/// operation before destroying it.
class AlgorithmOperation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double progress READ progress WRITE setComputationProgress NOTIFY progressChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY started)

public:
    explicit AlgorithmOperation(QObject* parent = nullptr);
    ~AlgorithmOperation() override;

    /// Last progress set, normally 0.0 to 1.0.
    virtual double progress() const;
    /// Whether the work may go on: set by start(), cleared by stop() and when start() ends.
    bool isRunning() const;

Q_SIGNALS:
    void started();
    /// Declared for subclasses; nothing in the base emits it.
    void stopped();
    void progressChanged(double d);
    void finished();

public Q_SLOTS:
    /// Runs the work on the calling thread and returns when it has ended. A second
    /// start() on another thread waits until the first one has ended. Rethrows whatever
    /// run() throws.
    void start();
    /// Asks the work to end at its next processEvents(); returns at once.
    void stop();
    /// Returns when no work of this operation is running.
    void wait();
    void stopAndWait();

protected Q_SLOTS:
    /// Connected to started(); resets the progress to 0.
    virtual void onStarted();
    /// Connected to stopped(); resets the progress to 0.
    virtual void onStopped();
    /// Stores @p p and emits progressChanged(p) when it differs from the previous value
    /// (NaN always differs). No range check. Safe from any thread.
    virtual void setComputationProgress(double p);
    /// True while running; throws AlgorithmOperationStopped (empty message) otherwise.
    /// Does not process the Qt event queue.
    virtual bool processEvents();

protected:
    /// The work; runs inside start() with the run lock held.
    virtual void run() = 0;

private:
    std::atomic<double> m_progress { 0.0 };
    std::atomic<bool> m_running { false };
    std::mutex m_runMutex;
};

/*
 * Tests AlgorithmOperation's meta-object layout, its progress signal and its start/stop/wait
 * cycle, then the Runnable and ScopeDestroyTrigger helpers. ScriptedOperation lets each test plug
 * a lambda in as run(), so the lambda executes inside start() and can call processEvents() and
 * setComputationProgress(). The concurrency tests call start() on a std::thread, synchronise with
 * QSemaphore so that stop() or wait() come while the lambda is running, and join every thread
 * before checking results. Relay carries signals emitted on pool threads back to the test thread
 * through queued connections, where QSignalSpy::wait() delivers them.
 */
#include "common/algorithmoperation.h"
#include "common/algorithmoperationstopped.h"
#include "common/algorithmoperationwrongparameters.h"
#include "common/runnable.h"
#include "common/scopedestroytrigger.h"

#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <cmath>
#include <functional>
#include <thread>

namespace
{

// Runs the given work inside start(); exposes the protected hooks to the test.
class ScriptedOperation : public AlgorithmOperation
{
public:
    // Called with the operation itself so the lambda can reach the protected hooks made public
    // below.
    std::function<void(ScriptedOperation&)> work;

    using AlgorithmOperation::processEvents;
    using AlgorithmOperation::setComputationProgress;

protected:
    void run() override
    {
        // An empty work makes the run return at once; wrongParametersPassThroughStart relies on
        // this for its second start().
        if (work)
            work(*this);
    }
};

} // namespace

// Re-emits a signal from another thread on the test's thread.
class Relay : public QObject
{
    Q_OBJECT
signals:
    // Connected with Qt::QueuedConnection from another thread's signal, so it is emitted on the
    // Relay's own thread once the spy's wait() processes events.
    void relayed();
};

class tst_AlgorithmOperation : public QObject
{
    Q_OBJECT

private slots:
    void metaObjectLayout();
    void progressEmitsOnlyOnChange_data();
    void progressEmitsOnlyOnChange();
    void startRunsWorkAndAnnounces();
    void stopBeforeStartHasNoLastingEffect();
    void processEventsOutsideStartThrows();
    void stopDuringRunEndsStart();
    void wrongParametersPassThroughStart();
    void waitOnIdleReturns();
    void waitBlocksWhileRunning();
    void finishedHandlerMayWait();
    void runnableOnGlobalPoolFinishesAndIsDeleted();
    void runnableWithoutFunctionThrows();
    void runnableCastsToQRunnable();
    void scopeDestroyTriggerRunsOnEveryExit();
};

// The expected list is compared by position from methodOffset(), so adding, removing or reordering
// any signal, slot or invokable of AlgorithmOperation fails this test.
void tst_AlgorithmOperation::metaObjectLayout()
{
    const QMetaObject& meta = AlgorithmOperation::staticMetaObject;
    QCOMPARE(meta.className(), "AlgorithmOperation");
    const QList<QByteArray> expected { "started()", "stopped()", "progressChanged(double)",
        "finished()", "start()", "stop()", "wait()", "stopAndWait()", "onStarted()", "onStopped()",
        "setComputationProgress(double)", "processEvents()" };
    // Equal counts prove that AlgorithmOperation declares no meta-methods beyond the twelve
    // listed.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(meta.method(meta.methodOffset() + i).methodSignature(), expected[i]);
    // Offset 8 is onStarted() and offset 7 is stopAndWait(), per the expected list above.
    QCOMPARE(meta.method(meta.methodOffset() + 8).access(), QMetaMethod::Protected);
    QCOMPARE(meta.method(meta.methodOffset() + 7).access(), QMetaMethod::Public);

    const QMetaProperty progress = meta.property(meta.indexOfProperty("progress"));
    QVERIFY(progress.isWritable());
    QCOMPARE(progress.notifySignal().name(), QByteArray("progressChanged"));
    const QMetaProperty running = meta.property(meta.indexOfProperty("running"));
    QVERIFY(!running.isWritable());
    // The read-only running property has no signal of its own and is notified through started().
    QCOMPARE(running.notifySignal().name(), QByteArray("started"));
}

// Each row feeds values to setComputationProgress() in turn and lists the progressChanged
// arguments expected, showing that the value is compared with the previous one and is never
// clamped.
void tst_AlgorithmOperation::progressEmitsOnlyOnChange_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QList<double>>("emitted");
    const double nan = std::nan("");
    QTest::newRow("same value twice") << QList<double> { 0.5, 0.5 } << QList<double> { 0.5 };
    // Progress starts at 0, so setting 0.0 first emits nothing and only 1.0 is reported.
    QTest::newRow("initial zero is no change")
        << QList<double> { 0.0, 1.0 } << QList<double> { 1.0 };
    QTest::newRow("out of range kept")
        << QList<double> { -1.0, 2.0 } << QList<double> { -1.0, 2.0 };
    // NaN never equals itself, so every NaN counts as a change and emits.
    QTest::newRow("nan always differs") << QList<double> { nan, nan } << QList<double> { nan, nan };
}

void tst_AlgorithmOperation::progressEmitsOnlyOnChange()
{
    QFETCH(QList<double>, values);
    QFETCH(QList<double>, emitted);
    ScriptedOperation operation;
    QSignalSpy spy(&operation, &AlgorithmOperation::progressChanged);
    for (double value : values)
        operation.setComputationProgress(value);
    QCOMPARE(spy.count(), emitted.size());
    for (int i = 0; i < emitted.size(); ++i) {
        const double got = spy.at(i).at(0).toDouble();
        // QCOMPARE cannot match NaN against NaN, so NaN expectations are checked with isnan
        // instead.
        if (std::isnan(emitted[i]))
            QVERIFY(std::isnan(got));
        else
            QCOMPARE(got, emitted[i]);
    }
    // The stored property is only compared when the last value is a number, for the same reason.
    if (!std::isnan(values.last()))
        QCOMPARE(operation.property("progress").toDouble(), values.last());
}

// Runs start() on the test thread: the progress set beforehand (0.7) reads 0.0 inside the work,
// the work's 0.3 survives the end of the run, and started and finished each fire once.
void tst_AlgorithmOperation::startRunsWorkAndAnnounces()
{
    ScriptedOperation operation;
    operation.setComputationProgress(0.7);
    bool runningInside = false;
    double progressInside = -1.0;
    operation.work = [&](ScriptedOperation& self) {
        runningInside = self.isRunning() && self.processEvents();
        progressInside = self.progress();
        self.setComputationProgress(0.3);
    };
    QSignalSpy started(&operation, &AlgorithmOperation::started);
    QSignalSpy finished(&operation, &AlgorithmOperation::finished);
    operation.start();
    QVERIFY(runningInside);
    // onStarted() ran directly (same thread) and reset the progress before the work.
    QCOMPARE(progressInside, 0.0);
    QVERIFY(!operation.isRunning());
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(operation.progress(), 0.3);
}

// A stop() issued while idle must not reach the next run: all three processEvents() calls return
// and the loop finishes.
void tst_AlgorithmOperation::stopBeforeStartHasNoLastingEffect()
{
    ScriptedOperation operation;
    int rounds = 0;
    operation.work = [&](ScriptedOperation& self) {
        for (int i = 0; i < 3; ++i) {
            self.processEvents();
            ++rounds;
        }
    };
    operation.stop();
    operation.start();
    QCOMPARE(rounds, 3);
}

// Outside a run processEvents() throws AlgorithmOperationStopped, whose message is empty.
void tst_AlgorithmOperation::processEventsOutsideStartThrows()
{
    ScriptedOperation operation;
    try {
        operation.processEvents();
        QFAIL("processEvents() outside start() returned");
    } catch (const AlgorithmOperationStopped& stopped) {
        QCOMPARE(QString::fromUtf8(stopped.what()), QString());
    }
}

// The work loops forever, so the only way out of start() is processEvents() throwing after stop();
// finished still fires once on that throwing path.
void tst_AlgorithmOperation::stopDuringRunEndsStart()
{
    ScriptedOperation operation;
    QSemaphore entered;
    operation.work = [&](ScriptedOperation& self) {
        entered.release();
        for (;;) {
            self.processEvents();
            std::this_thread::yield();
        }
    };
    QSignalSpy finished(&operation, &AlgorithmOperation::finished);
    bool stoppedThrown = false;
    std::thread worker([&] {
        try {
            operation.start();
        } catch (const AlgorithmOperationStopped&) {
            stoppedThrown = true;
        }
    });
    // Waiting for the semaphore puts stop() after the work has begun; a stop() before start() has
    // no effect, and the worker would then never end. The 10 s limit turns a hang into a failure.
    QVERIFY(entered.tryAcquire(1, 10000));
    operation.stop();
    operation.wait();
    worker.join();
    QVERIFY(stoppedThrown);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!operation.isRunning());
}

// AlgorithmOperationWrongParameters is caught here as std::invalid_argument and keeps its message
// through start(); finished is emitted even though the run threw.
void tst_AlgorithmOperation::wrongParametersPassThroughStart()
{
    ScriptedOperation operation;
    operation.work = [](ScriptedOperation&) {
        throw AlgorithmOperationWrongParameters(QStringLiteral("Inputs differ."));
    };
    QSignalSpy finished(&operation, &AlgorithmOperation::finished);
    try {
        operation.start();
        QFAIL("start() swallowed the exception");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Inputs differ."));
    }
    QCOMPARE(finished.count(), 1);
    // The run lock was released: the operation runs again.
    operation.work = nullptr;
    operation.start();
    QCOMPARE(finished.count(), 2);
}

// Neither wait() nor stopAndWait() may block when no run is in progress.
void tst_AlgorithmOperation::waitOnIdleReturns()
{
    ScriptedOperation operation;
    operation.wait();
    operation.stopAndWait();
    QVERIFY(!operation.isRunning());
}

// The work holds on the release semaphore while a second thread calls wait(); workDone read after
// wait() returns shows wait() does not come back before the run has ended.
void tst_AlgorithmOperation::waitBlocksWhileRunning()
{
    ScriptedOperation operation;
    QSemaphore entered;
    QSemaphore release;
    std::atomic<bool> workDone { false };
    operation.work = [&](ScriptedOperation&) {
        entered.release();
        release.acquire();
        workDone = true;
    };
    std::thread worker([&] { operation.start(); });
    QVERIFY(entered.tryAcquire(1, 10000));
    bool doneWhenWaitReturned = false;
    std::thread waiter([&] {
        operation.wait();
        doneWhenWaitReturned = workDone.load();
    });
    release.release();
    waiter.join();
    worker.join();
    QVERIFY(doneWhenWaitReturned);
}

// A finished handler runs on the thread of start(), still inside it; calling wait() there must
// return instead of blocking, or this test hangs.
void tst_AlgorithmOperation::finishedHandlerMayWait()
{
    ScriptedOperation operation;
    operation.work = [](ScriptedOperation&) { throw AlgorithmOperationStopped(); };
    int waited = 0;
    connect(&operation, &AlgorithmOperation::finished, &operation, [&] {
        operation.wait();
        ++waited;
    });
    QVERIFY_EXCEPTION_THROWN(operation.start(), AlgorithmOperationStopped);
    QCOMPARE(waited, 1);
}

// An auto-deleting Runnable with no parent runs on the global pool; the guard becomes null once
// the pool deletes it.
void tst_AlgorithmOperation::runnableOnGlobalPoolFinishesAndIsDeleted()
{
    std::atomic<bool> called { false };
    auto* runnable = new Runnable([&] { called = true; }, true);
    QVERIFY(runnable->autoDelete());
    QVERIFY(runnable->parent() == nullptr);
    QPointer<Runnable> guard(runnable);
    Relay finishedRelay;
    Relay deletedRelay;
    connect(runnable, &Runnable::finished, &finishedRelay, &Relay::relayed, Qt::QueuedConnection);
    connect(runnable, &QObject::destroyed, &deletedRelay, &Relay::relayed, Qt::QueuedConnection);
    QSignalSpy finished(&finishedRelay, &Relay::relayed);
    QSignalSpy deleted(&deletedRelay, &Relay::relayed);

    QThreadPool::globalInstance()->start(runnable);
    // The count check skips the wait when the queued signal was already delivered, for instance by
    // an earlier wait()'s event loop.
    QVERIFY(finished.count() == 1 || finished.wait(10000));
    QVERIFY(called.load());
    // The destroyed relay may arrive during the finished wait, hence the same count-or-wait check.
    QVERIFY(deleted.count() == 1 || deleted.wait(10000));
    QVERIFY(guard.isNull());
}

void tst_AlgorithmOperation::runnableWithoutFunctionThrows()
{
    // A null function makes run() throw std::bad_function_call without emitting finished.
    Runnable runnable(nullptr, false);
    QSignalSpy finished(&runnable, &Runnable::finished);
    QVERIFY_EXCEPTION_THROWN(runnable.run(), std::bad_function_call);
    QCOMPARE(finished.count(), 0);
    // The lock was released on the throwing path: destruction does not block.
}

// qt_metacast must return each base's own address; the QRunnable pointer can differ from the
// object's address because the class has several bases.
void tst_AlgorithmOperation::runnableCastsToQRunnable()
{
    Runnable runnable([] {}, false);
    QCOMPARE(runnable.metaObject()->className(), "Runnable");
    QCOMPARE(
        runnable.qt_metacast("QRunnable"), static_cast<void*>(static_cast<QRunnable*>(&runnable)));
    QCOMPARE(runnable.qt_metacast("Runnable"), static_cast<void*>(&runnable));
    QCOMPARE(runnable.qt_metacast("QObject"), static_cast<void*>(static_cast<QObject*>(&runnable)));
}

// The trigger's function runs once on a normal scope exit and once more during stack unwinding
// from an exception.
void tst_AlgorithmOperation::scopeDestroyTriggerRunsOnEveryExit()
{
    int runs = 0;
    {
        ScopeDestroyTrigger trigger([&] { ++runs; });
    }
    QCOMPARE(runs, 1);
    try {
        ScopeDestroyTrigger trigger([&] { ++runs; });
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    QCOMPARE(runs, 2);
}

QTEST_GUILESS_MAIN(tst_AlgorithmOperation)
#include "tst_algorithmoperation.moc"

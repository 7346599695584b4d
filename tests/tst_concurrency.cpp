/*
 * Stress tests objects shared between threads: the metadata table, a mapped data file, the matrix
 * cache, prediction and model-creation nodes, and a matrix copy. Each test starts std::threads or
 * node pool tasks against one shared object, joins them, and then checks that every write landed
 * and no mapped region was left open. Handovers go through mutexes, condition variables, atomics,
 * semaphores and joins. Services wires the settings and the cache into one DIContainer, and
 * Results gathers node signals under a lock.
 */
#include "calibration/mathmodel2dleastsquare.h"
#include "common/algorithmoperationstopped.h"
#include "common/dicontainer.h"
#include "common/settings.h"
#include "data/datafile.h"
#include "data/matrix.h"
#include "data/matrixcache.h"
#include "data/matrixcopy.h"
#include "data/metadatatable.h"
#include "nodes/create2dmodel.h"
#include "nodes/predict2dmodel.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Shared objects used from several threads at once, as hosts and the nodes' pool tasks use
// them. Run under ThreadSanitizer as well (scripts/sanitize.sh), where every handover
// below goes through synchronisation the sanitizer can see.
class tst_Concurrency : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void metadataWritersAndReaders();
    void dataSetMappedGrownAndSavedTogether();
    void cacheFirstUseFromTwoThreads();
    void cacheSharedByThreads();
    void twoNodesShareOneCache();
    void copyStoppedWhileRunning();
    void nodeStoppedWhileRunning();
};

namespace
{

// Lets every thread pass at once, so the first uses really overlap.
class StartLine
{
public:
    // A one-shot barrier. The count starts at the number of threads, and each instance serves
    // exactly that many arrivals.
    explicit StartLine(int threads)
        : m_waiting(threads)
    {
    }
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The last arrival brings the count to zero and wakes the rest. The predicate lets the
        // others ignore spurious wakeups.
        if (--m_waiting == 0)
            m_go.notify_all();
        else
            m_go.wait(lock, [this] { return m_waiting == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_go;
    int m_waiting;
};

// Members are built in declaration order, so the container exists before cache is given its
// address. Moving cache above container would hand it an unbuilt container. The cache directory is
// registered before either service is added.
struct Services {
    explicit Services(const QString& dir)
        : settings(dir + QStringLiteral("/settings.ini"))
        , cache(&container)
    {
        settings.registerDirectory(0, QStringLiteral("Cache/directory"),
            QStringLiteral("Cache directory"), dir + QStringLiteral("/cache"));
        container.registerService(&settings);
        container.registerService(&cache);
    }
    Settings settings;
    DIContainer container;
    MatrixCache cache;
};

Matrix makeSamples(const QString& path, int rows, int wavelengths)
{
    // Truncates any earlier file. Wavelengths are set before samples, so every row gets its full
    // width.
    Matrix dataset(path, DataFile::ReadWriteTruncate);
    dataset->setWavelengths(quint64(wavelengths));
    dataset->setSamples(quint64(rows));
    for (int row = 0; row < rows; ++row) {
        dataset->metadata().setValue(row, QStringLiteral("Int"), 1.0 + row % 9);
        // With zero wavelengths the rows carry metadata only.
        if (wavelengths > 0) {
            // The mapping is scoped to one row and released at the end of each iteration.
            DataFile::Mapping region(*dataset, 0, quint64(row));
            for (int column = 0; column < wavelengths; ++column)
                region.data()[column] = float(row + column);
        }
    }
    dataset->save(true);
    return dataset;
}

// Fits a line through five points with unit weights. The column names match the Int column
// makeSamples writes and the Conc column the prediction test reads.
MathModel2D makeModel()
{
    auto* line = new MathModel2DLeastSquare;
    line->fit({ 0, 1, 2, 3, 4 }, { 1.1f, 2.9f, 5.2f, 7.0f, 8.8f }, QVector<float>(5, 1.0f));
    line->intensityColumn = QStringLiteral("Int");
    line->concentrationColumn = QStringLiteral("Conc");
    return MathModel2D(line);
}

// Records a node's results under a lock, on whichever thread they are emitted; the test
// reads them under the same lock (QSignalSpy would append on the pool thread while the
// test thread reads).
class Results : public QObject
{
    Q_OBJECT
public:
    explicit Results(kavrin::Node* node)
    {
        // DirectConnection runs the slot on whichever thread emits, which is why every member
        // takes the mutex.
        connect(node, &kavrin::Node::error, this, &Results::addError, Qt::DirectConnection);
    }
    void addMatrix(const Matrix& matrix)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_matrices.append(matrix);
    }
    void addModel(const MathModel2D& model)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_models.append(model);
    }
    void addError(const QString& text)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_errors.append(text);
    }
    // Counts results of all three kinds, so a wait on count() > 0 ends at the first result or
    // error.
    int count() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_matrices.size() + m_models.size() + m_errors.size();
    }
    // Returns a copy taken under the lock, so the caller holds no reference into shared state.
    QVector<Matrix> matrices() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_matrices;
    }
    QStringList errors() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_errors;
    }
    int modelCount() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_models.size();
    }

private:
    mutable std::mutex m_mutex;
    QVector<Matrix> m_matrices;
    QVector<MathModel2D> m_models;
    QStringList m_errors;
};

} // namespace

// Three writers, each on its own column, rows being inserted and removed meanwhile, and
// two readers: nobody crashes, every write lands where it was aimed.
void tst_Concurrency::metadataWritersAndReaders()
{
    MetadataTable table;
    // Creates the first column, so the final column count is this one plus the three writers'
    // columns.
    table.columnIndex(QStringLiteral("base"));
    const int rows = 200;
    std::atomic<bool> writing { true };
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 3; ++writer) {
        // Each writer owns one column, so its values there must survive intact. All three also
        // overwrite column 0 of rows 0–49, where any of them may win; the end check only reads
        // back the shape of the winner.
        threads.emplace_back([&table, writer] {
            const QString column = QStringLiteral("writer%1").arg(writer);
            for (int row = 0; row < rows; ++row) {
                table.setValue(row, column, row * 10 + writer);
                table.setData(
                    table.index(row % 50, 0), QStringLiteral("[%1, %2]").arg(writer).arg(row));
            }
        });
    }
    // Rows come and go below the writers' rows, so that no written row moves.
    table.ensureRowCount(rows + 50);
    threads.emplace_back([&table, &writing] {
        while (writing.load()) {
            table.insertRows(rows + 10, 2);
            table.removeRows(rows + 10, 2);
        }
    });
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&table, &writing] {
            while (writing.load()) {
                const int count = table.rowCount();
                for (int row = 0; row < count; row += 13) {
                    table.data(table.index(row, 0), Qt::DisplayRole);
                    table.data(table.index(row, 0), Qt::EditRole);
                    table.rowValues(row);
                }
                table.columnNames();
                table.hasColumn(QStringLiteral("writer2"));
            }
        });
    }
    // Writers are joined first and only then is the flag cleared. The churner and readers thus run
    // during all of the writing.
    for (int writer = 0; writer < 3; ++writer)
        threads[std::size_t(writer)].join();
    writing = false;
    for (std::size_t i = 3; i < threads.size(); ++i)
        threads[i].join();

    QCOMPARE(table.columnCount(), 4);
    QCOMPARE(table.rowCount(), rows + 50);
    for (int writer = 0; writer < 3; ++writer) {
        for (int row = 0; row < rows; ++row)
            QCOMPARE(table.value(row, QStringLiteral("writer%1").arg(writer)).toInt(),
                row * 10 + writer);
    }
    QCOMPARE(table.data(table.index(0, 0), Qt::UserRole).toList().size(), 2);
}

// Rows mapped and written by several threads while another grows the data set, another
// saves it and another maps the calibration row.
void tst_Concurrency::dataSetMappedGrownAndSavedTogether()
{
    QTemporaryDir dir;
    const quint64 columns = 32;
    const quint64 firstRows = 64;
    const Matrix dataset(dir.filePath(QStringLiteral("shared")), DataFile::ReadWrite);
    dataset->setWavelengths(columns);
    dataset->setSamples(firstRows);

    std::atomic<bool> failed { false };
    std::atomic<bool> writing { true };
    std::vector<std::thread> threads;
    const int writers = 3;
    for (int writer = 0; writer < writers; ++writer) {
        threads.emplace_back([&, writer] {
            for (int round = 0; round < 300; ++round) {
                // With 3 writers and 21 rows each, writer 0 gets rows 0, 3, …, 60, writer 1 rows
                // 1…61 and writer 2 rows 2…62. The sets are disjoint and cover rows 0–62.
                const quint64 row
                    = quint64(writer) + writers * quint64(round % (firstRows / writers));
                DataFile::Mapping region(*dataset, 0, row);
                // A null mapping counts as a failure instead of being dereferenced.
                if (!region.data()) {
                    failed = true;
                    continue;
                }
                for (quint64 column = 0; column < columns; ++column)
                    region.data()[column] = float(row * 1000 + column);
            }
        });
    }
    threads.emplace_back([&] {
        // Grows the data set by one row at a time, up to 264 rows, while the writers map their
        // rows.
        for (quint64 rows = firstRows; writing.load() && rows < firstRows + 200; ++rows)
            dataset->setSamples(rows + 1);
    });
    threads.emplace_back([&] {
        for (int round = 0; writing.load(); ++round) {
            dataset->metadata().setValue(round % int(firstRows), QStringLiteral("round"), round);
            dataset->save(true);
        }
    });
    // Maps the calibration row over and over; a null result counts as a failure.
    threads.emplace_back([&] {
        while (writing.load()) {
            if (!dataset->calibration())
                failed = true;
        }
    });
    for (int writer = 0; writer < writers; ++writer)
        threads[std::size_t(writer)].join();
    writing = false;
    for (std::size_t i = writers; i < threads.size(); ++i)
        threads[i].join();

    QVERIFY(!failed.load());
    // Once every thread has joined, no mapping may still be open.
    QCOMPARE(dataset->mappedRegionCount(), quint64(0));
    for (quint64 row = 0; row < writers * (firstRows / writers); ++row) {
        DataFile::Mapping region(*dataset, 0, row);
        // Checks each row's last column. For example, row 5 must hold 5·1000 + 31 = 5031.
        QCOMPARE(region.data()[columns - 1], float(row * 1000 + columns - 1));
    }
    dataset->save(true);
    // Reopening from the meta file shows the final save kept the grown sample count.
    const Matrix reopened(dataset->metaFileName(), DataFile::ReadOnly);
    QCOMPARE(reopened->samples(), dataset->samples());
}

// The cache initialises itself on first use; two threads making that first use at the
// same moment get one registration of the setting and both a valid result.
void tst_Concurrency::cacheFirstUseFromTwoThreads()
{
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.ini")));
    settings.registerDirectory(0, QStringLiteral("Cache/directory"),
        QStringLiteral("Cache directory"), dir.filePath(QStringLiteral("cache")));
    DIContainer container;
    container.registerService(&settings);
    MatrixCache cache(&container);
    container.registerService(&cache);

    StartLine start(2);
    Matrix results[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            start.arriveAndWait();
            results[i] = cache.get(
                QStringList { QStringLiteral("source%1").arg(i) }, i, [i](Matrix result) {
                    result->setSamples(quint64(i + 1));
                    result->metadata().setValue(i, QStringLiteral("thread"), i);
                });
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int i = 0; i < 2; ++i) {
        QVERIFY(results[i]);
        QCOMPARE(results[i]->samples(), quint64(i + 1));
        QCOMPARE(results[i]->metadata().value(i, QStringLiteral("thread")), QVariant(i));
    }
    // The cache must have taken its directory from the registered setting.
    QCOMPARE(cache.directory().absolutePath(),
        QDir(dir.filePath(QStringLiteral("cache"))).absolutePath());
    QCOMPARE(cache.entries().size(), 2);
    QCOMPARE(settings.allKeys().size(), 3);
}

// Four threads ask for two keys at once and ask again: every answer holds its key's
// content, whether computed or found.
void tst_Concurrency::cacheSharedByThreads()
{
    QTemporaryDir dir;
    Services services(dir.path());
    const int threadCount = 4;
    StartLine start(threadCount);
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            for (int round = 0; round < 10; ++round) {
                // The key alternates with thread and round, so every key is requested by several
                // threads at overlapping times.
                const int key = (t + round) % 2;
                const Matrix result = services.cache.get(
                    QStringList { QStringLiteral("source") }, key, [key](Matrix fresh) {
                        fresh->setSamples(3);
                        for (int row = 0; row < 3; ++row)
                            fresh->metadata().setValue(row, QStringLiteral("key"), key);
                    });
                // Failures are counted and checked after join rather than asserted here. A QtTest
                // macro in a worker thread would only return from the lambda.
                if (!result || result->samples() != 3
                    || result->metadata().value(2, QStringLiteral("key")).toInt() != key)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
    // Misses that overlapped both computed and both recorded; each key has at least one.
    const QVector<CacheEntry> entries = services.cache.entries();
    QVERIFY(entries.size() >= 2);
    QVERIFY(entries.size() <= 2 * threadCount);
}

// Two prediction nodes with one cache, started together on the same input: both deliver
// the same predictions.
void tst_Concurrency::twoNodesShareOneCache()
{
    QTemporaryDir dir;
    Services services(dir.path());
    const Matrix samples = makeSamples(dir.filePath(QStringLiteral("samples")), 300, 16);
    const MathModel2D model = makeModel();

    // An idle pool hands its tasks over through a wait condition, which ThreadSanitizer
    // sees; a busy one through Qt's own futex lock, which it does not.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    Predict2DModel first;
    Predict2DModel second;
    Results firstResults(&first);
    Results secondResults(&second);
    // For each node: output goes straight to its Results, services come from the shared container,
    // and the model is given before the samples. The samples start the work.
    for (auto pair :
        { std::make_pair(&first, &firstResults), std::make_pair(&second, &secondResults) }) {
        Results* results = pair.second;
        connect(pair.first, &Predict2DModel::output, results, &Results::addMatrix,
            Qt::DirectConnection);
        pair.first->setDependencyInjector(&services.container);
        pair.first->computationStarted();
        pair.first->inputModel(model);
    }
    first.input(samples);
    second.input(samples);
    // qWaitFor keeps processing events while polling, up to 60 s.
    QVERIFY(QTest::qWaitFor(
        [&] { return firstResults.count() > 0 && secondResults.count() > 0; }, 60000));
    // Waits for every pool task, so none still emits into the Results while the checks run or the
    // nodes are destroyed.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QVERIFY2(firstResults.errors().isEmpty(), qPrintable(firstResults.errors().join('\n')));
    QVERIFY2(secondResults.errors().isEmpty(), qPrintable(secondResults.errors().join('\n')));
    const Matrix a = firstResults.matrices().constFirst();
    const Matrix b = secondResults.matrices().constFirst();
    QCOMPARE(a->samples(), quint64(300));
    QCOMPARE(b->samples(), quint64(300));
    // Both nodes must agree row by row on the predicted concentration and its deviation.
    for (int row = 0; row < 300; ++row) {
        const QVariant concentration = a->metadata().value(row, QStringLiteral("Conc"));
        QVERIFY(concentration.isValid());
        QCOMPARE(b->metadata().value(row, QStringLiteral("Conc")), concentration);
        QCOMPARE(b->metadata().value(row, QStringLiteral("Conc_SD")),
            a->metadata().value(row, QStringLiteral("Conc_SD")));
    }
}

// A copy stopped from another thread at a range of moments of its run ends with the stop
// (or had finished): the mappings are all given back either way.
void tst_Concurrency::copyStoppedWhileRunning()
{
    QTemporaryDir dir;
    const Matrix source = makeSamples(dir.filePath(QStringLiteral("source")), 2000, 64);
    for (int round = 0; round < 20; ++round) {
        const Matrix target(
            dir.filePath(QStringLiteral("target%1").arg(round)), DataFile::ReadWrite);
        MatrixCopy copy;
        copy.parts = MatrixCopy::CopyAll;
        copy.source = source;
        copy.destination = target;
        std::atomic<bool> threw { false };
        QString failure;
        std::thread worker([&] {
            try {
                copy.start();
            } catch (const AlgorithmOperationStopped&) {
                threw = true;
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
        });
        // Rounds 0 to 19 aim the stop at 0, 0.05, …, 0.95 of the progress.
        const double stopAt = round / 20.0;
        // Waits until the copy is running or already past the target. The next loop then waits
        // until the target is reached or the copy ends. In round 0 both loops exit at once, so the
        // stop may come before the copy starts.
        while (copy.progress() < stopAt && !copy.isRunning())
            std::this_thread::yield();
        while (copy.isRunning() && copy.progress() < stopAt)
            std::this_thread::yield();
        copy.stop();
        worker.join();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Without the stop exception the copy must have run to completion.
        if (!threw.load())
            QCOMPARE(copy.progress(), 1.0);
        QCOMPARE(target->mappedRegionCount(), quint64(0));
        QCOMPARE(source->mappedRegionCount(), quint64(0));
    }
    // On a loaded machine every round above may finish before its stop arrives. This one
    // holds the copy halfway until the stop has been given, so it must end with the stop.
    const Matrix target(dir.filePath(QStringLiteral("held")), DataFile::ReadWrite);
    MatrixCopy copy;
    copy.parts = MatrixCopy::CopyAll;
    copy.source = source;
    copy.destination = target;
    QSemaphore halfway;
    QSemaphore stopGiven;
    bool held = false;
    // Runs on the worker thread. At the first progress of at least 0.5 it signals halfway and
    // blocks until the stop has been given. held makes it fire once and is only touched on that
    // thread.
    QObject::connect(&copy, &AlgorithmOperation::progressChanged, &copy,
        [&](double progress) {
            if (progress < 0.5 || held)
                return;
            held = true;
            halfway.release();
            stopGiven.acquire();
        },
        Qt::DirectConnection);
    std::atomic<bool> threw { false };
    std::thread worker([&] {
        try {
            copy.start();
        } catch (const AlgorithmOperationStopped&) {
            threw = true;
        }
    });
    // The stop is issued before releasing the worker, so the copy resumes with the stop already
    // pending.
    halfway.acquire();
    copy.stop();
    stopGiven.release();
    worker.join();
    QVERIFY(threw.load());
    QVERIFY(copy.progress() < 1.0);
    QCOMPARE(target->mappedRegionCount(), quint64(0));
    QCOMPARE(source->mappedRegionCount(), quint64(0));
}

// Create2DModel nodes stopped, disabled or destroyed at once after their input: exactly
// one error or one model each, and nothing left running.
void tst_Concurrency::nodeStoppedWhileRunning()
{
    QTemporaryDir dir;
    Matrix data(dir.filePath(QStringLiteral("standards")), DataFile::ReadWriteTruncate);
    // 20000 standards with seven concentrations, 0 to 6, and intensity 2c + 1.
    data->setSamples(20000);
    for (int row = 0; row < 20000; ++row) {
        data->metadata().setValue(row, QStringLiteral("Conc"), double(row % 7));
        data->metadata().setValue(row, QStringLiteral("Int"), double(row % 7) * 2 + 1);
    }
    for (int round = 0; round < 12; ++round) {
        // Waits for the previous round's task, so each round starts with an idle pool.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        auto node = std::make_unique<Create2DModel>();
        Results results(node.get());
        connect(
            node.get(), &Create2DModel::output, &results, &Results::addModel, Qt::DirectConnection);
        node->valueChanged(QStringLiteral("intensity"), QStringLiteral("Int"));
        node->valueChanged(QStringLiteral("concentration"), QStringLiteral("Conc"));
        node->computationStarted();
        node->input(data);
        // Twelve rounds cycle through stop, disable and destroy, four each.
        switch (round % 3) {
        case 0:
            node->stopComputation();
            break;
        case 1:
            node->disable();
            break;
        default:
            node.reset(); // waits for its task
            break;
        }
        // A node that still exists must report exactly one outcome: a model, or the single error
        // "Computation aborted.". A destroyed node may have finished before it went, so it may
        // report one outcome or none.
        if (node) {
            QVERIFY(QTest::qWaitFor([&] { return results.count() > 0; }, 60000));
            // The node is destroyed before the count is checked, so no later emission can add to
            // it.
            node.reset();
            QCOMPARE(results.count(), 1);
            if (results.modelCount() == 0)
                QCOMPARE(results.errors(), QStringList { QStringLiteral("Computation aborted.") });
        } else {
            QVERIFY(results.count() <= 1);
        }
    }
    // Leaves no pool task running once the test returns.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
}

QTEST_GUILESS_MAIN(tst_Concurrency)
#include "tst_concurrency.moc"

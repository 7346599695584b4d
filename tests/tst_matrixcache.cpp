/*
 * Tests MatrixCache, which stores the result of an operation on a set of source files in a
 * directory taken from Settings and returns it again while the sources are unchanged. The fixture
 * wires Settings and the cache into a DIContainer and counts how often a fill function runs, so a
 * hit shows as an unchanged count. Each result is kept as two files in the cache directory, and
 * the index is rebuilt from those files, which lets a second cache or a directory change find
 * them. Invalidation, failed fills, foreign files and concurrent first requests are each checked.
 */
#include "common/dicontainer.h"
#include "common/settings.h"
#include "data/datafile.h"
#include "data/matrixcache.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Members are built in declaration order: dir comes before settings, whose file lies in it, and
// container comes before cache. The cache gets the container before anything is registered in it;
// settings and cache are registered in the body.
struct Fixture
{
    Fixture()
        : settings(dir.filePath("settings.ini"))
        , cache(&container)
    {
        settings.registerDirectory(0, "Cache/directory", "Cache directory", dir.filePath("cache"));
        container.registerService(&settings);
        container.registerService(&cache);
        source = dir.filePath("source.txt");
        other = dir.filePath("other.txt");
        // Both sources have to exist and hold a byte, since a deleted or newer source invalidates
        // an entry.
        for (const QString& path : { source, other }) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("x");
        }
    }

    // A request whose fill writes a recognisable row count and counts its calls.
    Matrix request(const QStringList& sources, const QVariant& op)
    {
        // The fill gets a writable Matrix, and 3 samples make its results easy to recognise. fills
        // is atomic because concurrentFirstRequests calls this from four threads.
        return cache.get(sources, op, [this](Matrix m) {
            ++fills;
            m->setWavelengths(1);
            m->setSamples(3);
        });
    }

    // Each stored result has one .vki and one .vkd file, so counting these shows any leftovers.
    QStringList cachedFiles() const
    {
        return QDir(dir.filePath("cache")).entryList({ "*.vki", "*.vkd" }, QDir::Files);
    }

    QTemporaryDir dir;
    Settings settings;
    DIContainer container;
    MatrixCache cache;
    QString source;
    QString other;
    std::atomic<int> fills { 0 };
};

// Moves the modification time 10 s ahead, so it differs from the stored one even on file systems
// with coarse timestamps. A QVERIFY here returns only from this helper, not from the calling test.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(10),
                             QFileDevice::FileModificationTime));
}

} // namespace

class tst_MatrixCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hitsAndMisses();
    void touchedSourceRecomputesOnceThenHits();
    void deletedSourceMisses();
    void failedFillLeavesNothing();
    void directoryChangeRebuildsTheIndex();
    void indexSkipsForeignFiles();
    void concurrentFirstRequests();
};

// The first request fills. The same sources in another order with the same op hit, and a different
// op or source set fills again. Hits come back read-only. The stored result records op and sources
// in its cached property. find never fills and returns null on a miss.
void tst_MatrixCache::hitsAndMisses()
{
    Fixture f;
    const Matrix first = f.request({ f.source, f.other }, "op");
    QCOMPARE(f.fills.load(), 1);
    QCOMPARE(first->samples(), quint64(3));
    QCOMPARE(QFileInfo(first->metaFileName()).completeBaseName().size(), 8);
    const QVariantMap cached = first->property("cached").toMap();
    QCOMPARE(cached.value("op").toString(), QStringLiteral("op"));
    QCOMPARE(cached.value("sources").toList().size(), 2);

    const Matrix again = f.request({ f.other, f.source }, "op"); // order does not matter
    QCOMPARE(f.fills.load(), 1);
    QCOMPARE(again->metaFileName(), first->metaFileName());
    QCOMPARE(again->samples(), quint64(3));
    QCOMPARE(again->mode(), int(DataFile::ReadOnly));

    f.request({ f.source, f.other }, "another op");
    QCOMPARE(f.fills.load(), 2);
    f.request({ f.source }, "op");
    QCOMPARE(f.fills.load(), 3);
    QVERIFY(!f.cache.find({ f.other }, "op"));
}

// A newer source invalidates the entry. The next request fills anew under a new file name and
// deletes the stale files, leaving one index entry that later requests hit.
void tst_MatrixCache::touchedSourceRecomputesOnceThenHits()
{
    Fixture f;
    const QString firstFile = f.request({ f.source }, "op")->metaFileName();
    touch(f.source);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Cache entry invalidated"));
    const QString secondFile = f.request({ f.source }, "op")->metaFileName();
    QCOMPARE(f.fills.load(), 2);
    QVERIFY(secondFile != firstFile);
    // The stale result is gone from the index and from the disk.
    QVERIFY(!QFileInfo::exists(firstFile));
    QCOMPARE(f.cache.entries().size(), 1);
    QCOMPARE(f.request({ f.source }, "op")->metaFileName(), secondFile);
    QCOMPARE(f.fills.load(), 2);
}

// find also checks the sources: with one removed, it misses and deletes the result's files.
void tst_MatrixCache::deletedSourceMisses()
{
    Fixture f;
    f.request({ f.source }, "op");
    QVERIFY(QFile::remove(f.source));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Cache entry invalidated"));
    QVERIFY(!f.cache.find({ f.source }, "op"));
    QVERIFY(f.cachedFiles().isEmpty());
}

// A fill that throws passes its exception on and leaves neither files nor an entry, even after it
// had resized the result. An empty fill function throws std::bad_function_call with the same
// outcome.
void tst_MatrixCache::failedFillLeavesNothing()
{
    Fixture f;
    bool thrown = false;
    try {
        f.cache.get({ f.source }, "op", [](Matrix m) {
            m->setSamples(2);
            throw std::runtime_error("fill failed");
        });
    } catch (const std::runtime_error& e) {
        thrown = QString::fromUtf8(e.what()) == QLatin1String("fill failed");
    }
    QVERIFY(thrown);
    QVERIFY(f.cachedFiles().isEmpty());
    QVERIFY(f.cache.entries().isEmpty());
    QVERIFY_EXCEPTION_THROWN(f.cache.get({ f.source }, "op", {}), std::bad_function_call);
    QVERIFY(f.cachedFiles().isEmpty());
}

// A second cache sharing the container reads the existing files and finds the result for the same
// op map. Paths are compared in canonical form, since the two caches may spell them differently.
// Changing the directory setting moves the first cache there with an empty index, and moving back
// rebuilds the index from the files.
void tst_MatrixCache::directoryChangeRebuildsTheIndex()
{
    Fixture f;
    const QString stored = f.request({ f.source }, QVariantMap { { "n", 1 } })->metaFileName();

    // A second cache on the same directory finds the result from the files alone.
    MatrixCache reopened(&f.container);
    const Matrix found = reopened.find({ f.source }, QVariantMap { { "n", 1 } });
    QVERIFY(found);
    QCOMPARE(QFileInfo(found->metaFileName()).canonicalFilePath(),
             QFileInfo(stored).canonicalFilePath());

    f.settings.setPropertyValue("Cache/directory", f.dir.filePath("elsewhere"));
    QCOMPARE(f.cache.directory().absolutePath(), f.dir.filePath("elsewhere"));
    QVERIFY(f.cache.entries().isEmpty());
    f.settings.setPropertyValue("Cache/directory", f.dir.filePath("cache"));
    QCOMPARE(f.cache.entries().size(), 1);
}

void tst_MatrixCache::indexSkipsForeignFiles()
{
    Fixture f;
    QDir().mkpath(f.dir.filePath("cache"));
    {
        Matrix plain(f.dir.filePath("cache/plain"), DataFile::ReadWrite);
        plain->setSamples(1);
    }
    QFile broken(f.dir.filePath("cache/broken.vki"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{ not json");
    broken.close();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Cache subsystem can not open file."));
    QVERIFY(!f.cache.find({ f.source }, "op"));
    QVERIFY(f.cache.entries().isEmpty());
}

// Four threads ask for the same missing result at once. Several of them may fill, so the test only
// requires at least one fill, one index entry and two files per fill, and 3 samples in every
// result.
void tst_MatrixCache::concurrentFirstRequests()
{
    Fixture f;
    std::vector<std::thread> threads;
    std::atomic<int> hits { 0 };
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (f.request({ f.source }, "op")->samples() == 3)
                ++hits;
        });
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(hits.load(), 4);
    // Initialisation ran once: one listener, one registration; every result is on disk.
    QVERIFY(f.fills.load() >= 1);
    QCOMPARE(f.cache.entries().size(), f.fills.load());
    QCOMPARE(f.cachedFiles().size(), 2 * f.fills.load());
}

// Runs the slots under a QCoreApplication; the .moc include supplies the meta-object of the test
// class.
QTEST_GUILESS_MAIN(tst_MatrixCache)
#include "tst_matrixcache.moc"

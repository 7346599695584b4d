/*
 * Tests the calibration nodes. Create2DModel fits a model from chosen concentration and intensity
 * columns, Predict2DModel applies a model to unknown samples and keeps results in MatrixCache, and
 * SaveLoadModel writes or reads a model file. The nodes are tested alone and wired into a graph
 * built from the toolkit plugin. Helpers write small datasets into temporary directories, supply
 * settings and a cache through a DIContainer, and occupy every global pool thread so stop, disable
 * and superseding input can happen before a task starts. Results arrive through QSignalSpy on
 * output and error signals, which are polled because pool threads emit them.
 */
#include "calibration/mathmodel2dleastsquare.h"
#include "common/dicontainer.h"
#include "common/settings.h"
#include "data/datafile.h"
#include "data/matrixcache.h"
#include "data/metadatatable.h"
#include "graph/abstractnodefactory.h"
#include "graph/edge.h"
#include "graph/mathmodel2dcatcher.h"
#include "graph/matrixcatcher.h"
#include "nodes/create2dmodel.h"
#include "nodes/predict2dmodel.h"
#include "nodes/saveloadmodel.h"
#include "toolkit/toolkit.h"

#include <QCryptographicHash>
#include <QPluginLoader>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

namespace {

// A node without processing whose output signals the tests emit by hand to feed graph inputs.
class Source : public kavrin::Node
{
    Q_OBJECT
public:
    bool processEvents(bool) override { return true; }
Q_SIGNALS:
    void output(Matrix);
    void outputModel(MathModel2D);
};

// A node that keeps the last matrix it receives and signals each delivery, so a test can wait for
// it.
class Sink : public kavrin::Node
{
    Q_OBJECT
public:
    bool processEvents(bool) override { return true; }
    Matrix last;
Q_SIGNALS:
    void received();
public Q_SLOTS:
    void input(Matrix m)
    {
        last = m;
        Q_EMIT received();
    }
};

using Row = QVariantMap;

// Writes a new data file at path, truncating any old one, with two wavelengths calibrated at 500
// and 600, one sample per row, and each row map copied into the metadata.
Matrix makeDataset(const QString& path, const QVector<Row>& rows)
{
    Matrix dataset(path, DataFile::ReadWriteTruncate);
    dataset->setWavelengths(2);
    dataset->setSamples(quint64(rows.size()));
    float* calibration = dataset->calibration();
    calibration[0] = 500.f;
    calibration[1] = 600.f;
    for (int r = 0; r < rows.size(); ++r)
        for (auto it = rows.at(r).constBegin(); it != rows.at(r).constEnd(); ++it)
            dataset->cell(r, it.key()) = it.value();
    dataset->save(true);
    return dataset;
}

// Returns the SHA-1 of a file's content, used to show that prediction leaves its input file
// untouched.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

// Holds every thread of the global pool so a task handed to it cannot start yet. The
// semaphores are shared with the blocking tasks, which may still be leaving them when the
// blocker is gone.
class PoolBlocker
{
public:
    // Starts one task per pool thread. Each task signals started and then waits on released, and
    // the constructor returns only once all have started, so no thread is free. Each task holds
    // its own copy of the shared_ptr, so the semaphores outlive the blocker.
    PoolBlocker() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i)
            QThreadPool::globalInstance()->start([gates = m_gates] {
                gates->started.release();
                gates->released.acquire();
            });
        m_gates->started.acquire(m_threads);
    }
    ~PoolBlocker() { release(); }
    void release()
    {
        // Zeroing the count makes a second call, such as the destructor after an explicit release,
        // release nothing more.
        m_gates->released.release(m_threads);
        m_threads = 0;
    }

private:
    struct Gates
    {
        QSemaphore started;
        QSemaphore released;
    };
    std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();
    int m_threads;
};

// Gives the nodes settings and a cache through the container, with the cache directory under the
// test directory. The cache is built from the container's address, so it must stay declared after
// container.
struct Services
{
    explicit Services(const QString& dir)
        : settings(dir + "/settings.ini"), cache(&container)
    {
        settings.registerDirectory(0, "Cache/directory", "Cache directory", dir + "/cache");
        container.registerService(&settings);
        container.registerService(&cache);
    }
    Settings settings;
    DIContainer container;
    MatrixCache cache;
};

// The least-squares line through these four points is intensity = 0.9 * concentration + 0.9: the
// mean concentration is 1.5, the mean intensity 2.25, Sxx = 5 and Sxy = 4.5.
const QVector<Row> standardRows {
    { { "Conc", 0.0 }, { "Int", 1.0 } },
    { { "Conc", 1.0 }, { "Int", 2.0 } },
    { { "Conc", 2.0 }, { "Int", 2.0 } },
    { { "Conc", 3.0 }, { "Int", 4.0 } },
};

// Each row is one case: a null concentration to predict, non-numeric text, numeric text that must
// be kept, and a missing intensity.
const QVector<Row> unknownRows {
    { { "Name", "a" }, { "Int", 3.0 }, { "Conc", QVariant() } },
    { { "Name", "b" }, { "Int", 2.25 }, { "Conc", "n/a" } },
    { { "Name", "c" }, { "Int", 2.5 }, { "Conc", "1.5" } },
    { { "Name", "d" }, { "Int", QVariant() }, { "Conc", QVariant() } },
};

} // namespace

class tst_Nodes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pluginGraphPredictsThroughTheCache();
    void savedModelPredictsLikeTheFittedOne();
    void createConfiguration();
    void createColumnFallbacks();
    void createValueAnnouncements();
    void createRefusals_data();
    void createRefusals();
    void stopDuringRunGivesOneError();
    void predictStopGivesOneErrorAndNoResult();
    void newerInputSupersedesRunningTask();
    void predictConfiguration();
    void predictDeterminations_data();
    void predictDeterminations();
    void cacheKeySeparatesModelsWithEqualEquations();
    void destroyingANodeDuringItsRun();
    void saveLoadMessages();
    void catchersRememberValues();

private:
    MathModel2D fitModel(const QString& dir, const QVector<Row>& rows);
    Matrix predict(Services& services, const Matrix& data, const MathModel2D& model,
                   QString* error = nullptr,
                   const QVariantMap& parameters = {});
};

// Chooses the columns, starts the computation, feeds the dataset and waits up to ten seconds. It
// returns a null model on timeout or on an error, and logs the error.
MathModel2D tst_Nodes::fitModel(const QString& dir, const QVector<Row>& rows)
{
    Create2DModel creator;
    creator.valueChanged("intensity", "Int");
    creator.valueChanged("concentration", "Conc");
    QSignalSpy outputs(&creator, &Create2DModel::output);
    QSignalSpy errors(&creator, &kavrin::Node::error);
    creator.computationStarted();
    creator.input(makeDataset(dir + "/standards", rows));
    // The spies record on the emitting pool thread: poll rather than wait for a new signal.
    if (!QTest::qWaitFor([&] { return !outputs.isEmpty() || !errors.isEmpty(); }, 10000))
        return MathModel2D();
    if (!errors.isEmpty())
        qWarning() << "fit failed:" << errors.first().at(0).toString();
    if (outputs.isEmpty())
        return MathModel2D();
    return outputs.first().at(0).value<MathModel2D>();
}

// Applies the parameters before starting, gives the model before the data, and waits up to ten
// seconds. It reports "timed out" or the first error through error when that pointer is set, and
// returns a null matrix when there is no output.
Matrix tst_Nodes::predict(Services& services, const Matrix& data, const MathModel2D& model,
                          QString* error, const QVariantMap& parameters)
{
    Predict2DModel predictor;
    predictor.setDependencyInjector(&services.container);
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        predictor.valueChanged(it.key(), it.value());
    QSignalSpy outputs(&predictor, &Predict2DModel::output);
    QSignalSpy errors(&predictor, &kavrin::Node::error);
    predictor.computationStarted();
    predictor.inputModel(model);
    predictor.input(data);
    if (!QTest::qWaitFor([&] { return !outputs.isEmpty() || !errors.isEmpty(); }, 10000)) {
        if (error)
            *error = QStringLiteral("timed out");
        return Matrix();
    }
    if (error)
        *error = errors.isEmpty() ? QString() : errors.first().at(0).toString();
    return outputs.isEmpty() ? Matrix() : outputs.first().at(0).value<Matrix>();
}

// Loads the toolkit plugin and looks up its factories by type name. Each run builds a fresh graph
// but shares one Services, so the cache persists from one run to the next.
void tst_Nodes::pluginGraphPredictsThroughTheCache()
{
    QTemporaryDir dir;
    QPluginLoader loader(QStringLiteral(TOOLKIT_PLUGIN_FILE));
    auto* toolkit = qobject_cast<Toolkit*>(loader.instance());
    QVERIFY2(toolkit, qPrintable(loader.errorString()));
    toolkit->registerNodes();
    QMap<QString, kavrin::AbstractNodeFactory*> factories;
    for (const kavrin::FactoryInfo& info : toolkit->factories())
        factories.insert(info.typeName, info.factory);

    Services services(dir.path());
    const Matrix standards = makeDataset(dir.filePath("standards"), standardRows);
    const Matrix unknowns = makeDataset(dir.filePath("unknowns"), unknownRows);
    const QByteArray unknownsBefore = fileHash(unknowns->metaFileName());

    auto runGraph = [&](Matrix* result) {
        Source standardsSource;
        Source unknownsSource;
        Sink sink;
        std::unique_ptr<kavrin::Node> creator(factories.value("Create2DModel")->create());
        std::unique_ptr<kavrin::Node> predictor(factories.value("Predict2DModel")->create());
        QVector<kavrin::Node*> nodes { &standardsSource, &unknownsSource, creator.get(),
                                       predictor.get(), &sink };
        for (kavrin::Node* node : nodes)
            node->setDependencyInjector(&services.container);
        QMetaObject::invokeMethod(creator.get(), "valueChanged", Q_ARG(QString, "intensity"),
                                  Q_ARG(QVariant, "Int"));
        QMetaObject::invokeMethod(creator.get(), "valueChanged",
                                  Q_ARG(QString, "concentration"), Q_ARG(QVariant, "Conc"));
        struct Link
        {
            kavrin::Node* from;
            const char* out;
            kavrin::Node* to;
            const char* in;
        };
        // The strings use Qt's signal and slot signature codes: the prefix 2 marks a signal and 1
        // marks a slot.
        const Link links[] = {
            { &standardsSource, "2output(Matrix)", creator.get(), "1input(Matrix)" },
            { creator.get(), "2output(MathModel2D)", predictor.get(), "1inputModel(MathModel2D)" },
            { &unknownsSource, "2output(Matrix)", predictor.get(), "1input(Matrix)" },
            { predictor.get(), "2output(Matrix)", &sink, "1input(Matrix)" },
        };
        std::vector<std::unique_ptr<kavrin::Edge>> edges;
        for (const Link& link : links) {
            // Each edge is checked with canConnect, registered on both nodes, and then backed by a
            // real QObject connection.
            edges.push_back(std::make_unique<kavrin::Edge>(link.from, link.out, link.to, link.in));
            QVERIFY(link.to->canConnect(edges.back().get()));
            link.from->addEdge(edges.back().get());
            link.to->addEdge(edges.back().get());
            QVERIFY(QObject::connect(link.from, link.out, link.to, link.in));
        }
        for (kavrin::Node* node : nodes)
            QMetaObject::invokeMethod(node, "computationStarted");
        QSignalSpy received(&sink, &Sink::received);
        // The unknowns arrive before the standards, so the predictor already holds data when the
        // model appears.
        Q_EMIT unknownsSource.output(unknowns);
        Q_EMIT standardsSource.output(standards);
        QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 10000);
        *result = sink.last;
    };

    Matrix first;
    runGraph(&first);
    QVERIFY(first);
    QCOMPARE(first->samples(), quint64(4));
    // intensity 3.0 with m = 1 and the model of (0,1) (1,2) (2,2) (3,4)
    QVERIFY(qAbs(first->cell(0, "Conc").toDouble() - 7.0 / 3.0) < 1e-6);
    // This is the uncertainty formula of predictDeterminations with m = 1.
    QVERIFY(qAbs(first->cell(0, "Conc_SD").toDouble() - 3.331146) < 1e-5);
    // Intensity 2.25 gives (2.25 - 0.9) / 0.9 = 1.5.
    QVERIFY(qAbs(first->cell(1, "Conc").toDouble() - 1.5) < 1e-6); // non-numeric text is predicted
    QCOMPARE(first->cell(2, "Conc").toString(), QStringLiteral("1.5")); // numeric text stays
    QVERIFY(first->cell(2, "Conc_SD").isNull());
    QVERIFY(first->cell(3, "Conc").isNull()); // no intensity: left alone
    QCOMPARE(first->property("Interpolation equation").toString(),
             QStringLiteral("intensity = 0.9 * concentration + 0.9"));
    // Residuals 0.1, 0.2, -0.7 and 0.4 sum to 0.70 in squares. Deviations from the mean intensity
    // 2.25 sum to 4.75 in squares.
    QVERIFY(qAbs(first->property("Interpolation coefficient of determination (R^2)").toDouble()
                 - (1.0 - 0.70 / 4.75))
            < 1e-12);
    QCOMPARE(fileHash(unknowns->metaFileName()), unknownsBefore);
    // Only one result is cached for these inputs.
    QCOMPARE(services.cache.entries().size(), 1);

    Matrix second;
    runGraph(&second);
    QCOMPARE(second->metaFileName(), first->metaFileName()); // served from the cache
    QCOMPARE(services.cache.entries().size(), 1);

    // A touched input is newer than the stored result: computed again, and only once.
    QFile touch(unknowns->metaFileName());
    QVERIFY(touch.open(QIODevice::ReadWrite));
    // Moves the input's modification time five seconds ahead so it is newer than the cached
    // result.
    QVERIFY(touch.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    touch.close();
    Matrix third;
    runGraph(&third);
    QVERIFY(third->metaFileName() != first->metaFileName());
    // The recomputed result replaces the old entry rather than adding one.
    QCOMPARE(services.cache.entries().size(), 1);
    Matrix fourth;
    runGraph(&fourth);
    QCOMPARE(fourth->metaFileName(), third->metaFileName());
}

// Saves a fitted model to a file, loads it again, and expects both models to predict the same
// concentrations and uncertainties.
void tst_Nodes::savedModelPredictsLikeTheFittedOne()
{
    QTemporaryDir dir;
    const MathModel2D fitted = fitModel(dir.path(), standardRows);
    QVERIFY(fitted);
    const QString modelFile = dir.filePath("model.2dm");

    SaveLoadModel saver;
    saver.valueChanged("file", modelFile);
    Source upstream;
    // The edge is registered only on the saver, with no QObject connection, which is enough for
    // process() to treat the input as connected and load nothing.
    kavrin::Edge edge(&upstream, "2outputModel(MathModel2D)", &saver, "1input(MathModel2D)");
    saver.addEdge(&edge);
    QSignalSpy passed(&saver, &SaveLoadModel::output);
    saver.computationStarted();
    QVERIFY(saver.process()); // connected: nothing is loaded
    QCOMPARE(passed.count(), 0);
    // The saver passes its input on straight away.
    saver.input(fitted);
    QCOMPARE(passed.count(), 1);
    QCOMPARE(passed.first().at(0).value<MathModel2D>(), fitted);

    SaveLoadModel loader;
    loader.valueChanged("file", modelFile);
    QSignalSpy loaded(&loader, &SaveLoadModel::output);
    loader.computationStarted();
    // Without an edge, process() loads the file and emits the model.
    QVERIFY(loader.process());
    QCOMPARE(loaded.count(), 1);
    const MathModel2D restored = loaded.first().at(0).value<MathModel2D>();

    Services services(dir.path());
    const Matrix unknowns = makeDataset(dir.filePath("unknowns"), unknownRows);
    QString error;
    const Matrix direct = predict(services, unknowns, fitted, &error);
    QVERIFY2(direct, qPrintable(error));
    const Matrix viaFile = predict(services, unknowns, restored, &error);
    QVERIFY2(viaFile, qPrintable(error));
    for (int r = 0; r < 4; ++r) {
        QCOMPARE(viaFile->cell(r, "Conc"), direct->cell(r, "Conc"));
        QCOMPARE(viaFile->cell(r, "Conc_SD"), direct->cell(r, "Conc_SD"));
    }
}

// The fresh configuration has one input, one output, three hidden column choices and a visible
// message parameter with an empty name. The uncertainty choice defaults to "- none -".
void tst_Nodes::createConfiguration()
{
    Create2DModel creator;
    const NodeConfiguration config = creator.configuration().first();
    QCOMPARE(config.inputs, QVector<QString> { "1input(Matrix)" });
    QCOMPARE(config.outputs, QVector<QString> { "2output(MathModel2D)" });
    QCOMPARE(config.inputsInfo.value("input").toMap().value("name").toString(),
             QStringLiteral("Input dataset"));
    QStringList names;
    for (const QVariantMap& parameter : config.parameters)
        names << parameter.value("name").toString() + "/"
                + parameter.value("visible", true).toString();
    QCOMPARE(names, (QStringList { "intensity/false", "concentration/false",
                                   "uncertainties/false", "/true" }));
    QCOMPARE(config.parameters.last().value("title").toString(),
             QStringLiteral("Please connect valid data"));
    QCOMPARE(config.parameters.at(2).value("value").toString(), QStringLiteral("- none -"));

    // Data delivered while no computation runs is dropped.
    QTemporaryDir dir;
    creator.input(makeDataset(dir.filePath("d"), standardRows));
    // The dropped input left the configuration unchanged.
    QCOMPARE(creator.configuration().first().parameters.size(), 4);
}

void tst_Nodes::createColumnFallbacks()
{
    QTemporaryDir dir;
    Create2DModel creator;
    creator.valueChanged("uncertainties", "Sigma");
    creator.valueChanged("intensity", "Old");
    // The header offers the columns Conc and Int.
    const MatrixHeader header = makeHeader(makeDataset(dir.filePath("d"), standardRows));
    QSignalSpy changed(&creator, &kavrin::Node::configurationChanged);
    creator.guessedInputHeader(header);
    creator.guessedInputHeader(header);
    // Repeating the same header changes the configuration only once.
    QCOMPARE(changed.count(), 1);
    changed.clear();

    const QVector<QVariantMap> parameters = creator.configuration().first().parameters;
    QCOMPARE(parameters.size(), 3);
    // The stored intensity "Old", absent from the header, is kept as the value and added to the
    // choices, and the message parameter is gone.
    QCOMPARE(parameters.at(0).value("enum").toString(), QStringLiteral("Conc;Int;Old"));
    QCOMPARE(parameters.at(0).value("value").toString(), QStringLiteral("Old"));
    QCOMPARE(parameters.at(2).value("enum").toString(), QStringLiteral("- none -;Conc;Int"));
    QCOMPARE(parameters.at(2).value("value").toString(), QStringLiteral("- none -"));
    // Building the configuration announced the fallback of "Sigma" to "- none -" once, and the
    // next call announces nothing.
    QCOMPARE(changed.count(), 1); // only the uncertainty fell back
    creator.configuration();
    QCOMPARE(changed.count(), 1);
}

// valuesChanged carries the name, old value and new value. It is emitted for the default "- none
// -" but not for a first value replacing null, nor for an unknown name or after
// setEmitValueChanges(false). No configurationChanged is expected.
void tst_Nodes::createValueAnnouncements()
{
    Create2DModel creator;
    QSignalSpy values(&creator, &kavrin::Node::valuesChanged);
    QSignalSpy config(&creator, &kavrin::Node::configurationChanged);
    creator.valueChanged("intensity", "Int"); // the first choice replaces a null value
    QCOMPARE(values.count(), 0);
    creator.valueChanged("intensity", "Conc");
    QCOMPARE(values.count(), 1);
    QCOMPARE(values.first(), (QVariantList { "intensity", "Int", "Conc" }));
    creator.valueChanged("uncertainties", "Sigma");
    QCOMPARE(values.last(), (QVariantList { "uncertainties", "- none -", "Sigma" }));
    creator.valueChanged("unknown", 1);
    creator.setEmitValueChanges(false);
    creator.valueChanged("intensity", "X");
    QCOMPARE(values.count(), 2);
    QCOMPARE(config.count(), 0);
}

// The second row of "one usable row" has no intensity, so only one pair remains. Equal
// concentrations give zero concentration variance.
void tst_Nodes::createRefusals_data()
{
    QTest::addColumn<QVector<Row>>("rows");
    QTest::addColumn<QString>("message");
    QTest::newRow("one usable row")
        << QVector<Row> { { { "Conc", 1.0 }, { "Int", 2.0 } }, { { "Conc", 2.0 } } }
        << "Unable to create model with less than two inputs.";
    QTest::newRow("equal concentrations")
        << QVector<Row> { { { "Conc", 5.0 }, { "Int", 2.0 } }, { { "Conc", 5.0 }, { "Int", 3.0 } },
                          { { "Conc", 5.0 }, { "Int", 4.0 } } }
        << "Singular values for input concentration variance.";
    QTest::newRow("no rows") << QVector<Row> {}
                             << "Unable to create model with less than two inputs.";
}

void tst_Nodes::createRefusals()
{
    QFETCH(QVector<Row>, rows);
    QFETCH(QString, message);
    QTemporaryDir dir;
    Create2DModel creator;
    creator.valueChanged("intensity", "Int");
    creator.valueChanged("concentration", "Conc");
    QSignalSpy errors(&creator, &kavrin::Node::error);
    QSignalSpy outputs(&creator, &Create2DModel::output);
    creator.computationStarted();
    creator.input(makeDataset(dir.filePath("d"), rows));
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
    QCOMPARE(errors.first().at(0).toString(), message);
    QCOMPARE(outputs.count(), 0);
    // A refused fit leaves progress below 1.
    QVERIFY(creator.progress() < 1.0);
}

// Runs once with stopComputation and once with disable. While the blocker holds the pool, the
// queued task cannot start, so the stop lands before it runs; leaving the scope frees the pool.
void tst_Nodes::stopDuringRunGivesOneError()
{
    QTemporaryDir dir;
    const Matrix data = makeDataset(dir.filePath("d"), standardRows);
    for (bool disable : { false, true }) {
        Create2DModel creator;
        creator.valueChanged("intensity", "Int");
        creator.valueChanged("concentration", "Conc");
        QSignalSpy errors(&creator, &kavrin::Node::error);
        QSignalSpy outputs(&creator, &Create2DModel::output);
        creator.computationStarted();
        {
            PoolBlocker blocker;
            creator.input(data);
            if (disable)
                creator.disable();
            else
                creator.stopComputation();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
        // A short extra wait gives a second error time to arrive, so the count check can catch it.
        QTest::qWait(20);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Computation aborted."));
        QCOMPARE(outputs.count(), 0);
    }
}

void tst_Nodes::predictStopGivesOneErrorAndNoResult()
{
    QTemporaryDir dir;
    const MathModel2D model = fitModel(dir.path(), standardRows);
    QVERIFY(model);
    Services services(dir.path());
    const Matrix unknowns = makeDataset(dir.filePath("u"), unknownRows);
    for (bool disable : { false, true }) {
        Predict2DModel predictor;
        predictor.setDependencyInjector(&services.container);
        QSignalSpy outputs(&predictor, &Predict2DModel::output);
        QSignalSpy errors(&predictor, &kavrin::Node::error);
        predictor.computationStarted();
        {
            PoolBlocker blocker;
            predictor.inputModel(model);
            predictor.input(unknowns);
            if (disable)
                predictor.disable();
            else
                predictor.stopComputation();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
        // Waiting for the pool and processing events delivers any late signal before the counts
        // are checked.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
        QCoreApplication::processEvents();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Computation aborted."));
        QCOMPARE(outputs.count(), 0);
        // A stopped prediction must leave no result file in the cache directory.
        QCOMPARE(QDir(dir.filePath("cache")).entryList({ "*.vki" }).size(), 0);
    }
}

// Both inputs are queued while the pool is blocked. Only the newer one-row dataset may produce
// output, and the superseded task raises no error.
void tst_Nodes::newerInputSupersedesRunningTask()
{
    QTemporaryDir dir;
    const MathModel2D model = fitModel(dir.path(), standardRows);
    QVERIFY(model);
    Services services(dir.path());
    const Matrix older = makeDataset(dir.filePath("older"), unknownRows);
    const Matrix newer = makeDataset(dir.filePath("newer"), { unknownRows.first() });
    Predict2DModel predictor;
    predictor.setDependencyInjector(&services.container);
    QSignalSpy outputs(&predictor, &Predict2DModel::output);
    QSignalSpy errors(&predictor, &kavrin::Node::error);
    predictor.computationStarted();
    {
        PoolBlocker blocker;
        predictor.inputModel(model);
        predictor.input(older);
        predictor.input(newer);
    }
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QTRY_COMPARE_WITH_TIMEOUT(outputs.count(), 1, 5000);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(outputs.first().at(0).value<Matrix>()->samples(), quint64(1));
}

void tst_Nodes::predictConfiguration()
{
    Predict2DModel predictor;
    QVector<QVariantMap> parameters = predictor.configuration().first().parameters;
    QCOMPARE(parameters.size(), 3);
    QCOMPARE(parameters.at(0).value("title").toString(), QStringLiteral("Please connect valid data"));
    QCOMPARE(parameters.at(1).value("name").toString(), QStringLiteral("determinationCount"));
    QCOMPARE(parameters.at(1).value("visible").toBool(), false);
    QCOMPARE(parameters.at(2).value("name").toString(), QStringLiteral("detConstant"));
    QCOMPARE(parameters.at(2).value("min").toLongLong(), 1LL);
    // The upper bound is the largest int.
    QCOMPARE(parameters.at(2).value("max").toLongLong(), 2147483647LL);
    QCOMPARE(predictor.configuration().first().inputs,
             (QVector<QString> { "1input(Matrix)", "1inputModel(MathModel2D)" }));

    QSignalSpy config(&predictor, &kavrin::Node::configurationChanged);
    QSignalSpy headers(&predictor, &Predict2DModel::guessedOutputHeader);
    QTemporaryDir dir;
    const MatrixHeader header = makeHeader(makeDataset(dir.filePath("d"), unknownRows));
    predictor.guessedInputHeader(header);
    predictor.guessedInputHeader(header);
    // The repeated header changes the configuration and the guessed output header only once.
    QCOMPARE(config.count(), 1);
    QCOMPARE(headers.count(), 1);
    parameters = predictor.configuration().first().parameters;
    // "Constant" is offered first, followed by the header's columns in order.
    QCOMPARE(parameters.at(0).value("enum").toString(), QStringLiteral("Constant;Conc;Int;Name"));

    predictor.valueChanged("determinationCount", "Name");
    QCOMPARE(config.count(), 2);
    parameters = predictor.configuration().first().parameters;
    // Choosing a column leaves only the chosen parameter.
    QCOMPARE(parameters.size(), 1);
    QCOMPARE(parameters.at(0).value("value").toString(), QStringLiteral("Name"));
}

// Each row gives the parameters, the expected error and the determination count m used in the
// expected uncertainty. A missing column falls back to detConstant, and the text "a" in Name
// counts as zero.
void tst_Nodes::predictDeterminations_data()
{
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QString>("error");
    QTest::addColumn<double>("m");
    QTest::newRow("constant 3") << QVariantMap { { "detConstant", 3 } } << QString() << 3.0;
    QTest::newRow("missing column uses the constant")
        << QVariantMap { { "determinationCount", "Reps" }, { "detConstant", 2 } } << QString()
        << 2.0;
    QTest::newRow("column") << QVariantMap { { "determinationCount", "N" } } << QString() << 4.0;
    QTest::newRow("non-numeric count") << QVariantMap { { "determinationCount", "Name" } }
                                       << "Zero determination count is not possible." << 0.0;
}

void tst_Nodes::predictDeterminations()
{
    QFETCH(QVariantMap, parameters);
    QFETCH(QString, error);
    QFETCH(double, m);
    QTemporaryDir dir;
    const MathModel2D model = fitModel(dir.path(), standardRows);
    QVERIFY(model);
    Services services(dir.path());
    const Matrix unknowns = makeDataset(
        dir.filePath("u"), { { { "Name", "a" }, { "Int", 3.0 }, { "N", 4 } } });
    QString message;
    const Matrix result = predict(services, unknowns, model, &message, parameters);
    QCOMPARE(message, error);
    // A failed prediction must give no result and leave nothing in the cache entries or on disk.
    if (!error.isEmpty()) {
        QVERIFY(!result);
        QVERIFY(services.cache.entries().isEmpty());
        QCOMPARE(QDir(dir.filePath("cache")).entryList({ "*.vki" }).size(), 0);
        return;
    }
    // With the standard rows, 0.5625 is (3.0 - 2.25) squared, 0.81 * 5 is the squared slope times
    // Sxx, 0.25 is one over four rows, and 0.35 is 0.70 over two degrees of freedom.
    const double q = std::sqrt(0.5625 / (0.81 * 5) + 0.25 + 1.0 / m);
    QVERIFY(qAbs(result->cell(0, "Conc_SD").toDouble() - 4.30 * std::sqrt(0.35) / 0.9 * q) < 1e-5);
}

// A clone with a different concentration column keeps the equation text but must get a different
// operation key, so the two predictions are stored apart and write their own columns.
void tst_Nodes::cacheKeySeparatesModelsWithEqualEquations()
{
    QTemporaryDir dir;
    const MathModel2D model = fitModel(dir.path(), standardRows);
    QVERIFY(model);
    MathModel2D renamed(model->clone());
    renamed->concentrationColumn = "Other";
    QCOMPARE(renamed->equation(), model->equation());
    QVERIFY(Predict2DModel::operationKey(*renamed, "Constant", 1)
            != Predict2DModel::operationKey(*model, "Constant", 1));

    Services services(dir.path());
    const Matrix unknowns = makeDataset(dir.filePath("u"), unknownRows);
    const Matrix first = predict(services, unknowns, model);
    const Matrix second = predict(services, unknowns, renamed);
    QVERIFY(first && second);
    QVERIFY(second->metaFileName() != first->metaFileName());
    QVERIFY(second->metadata().hasColumn("Other_SD"));
    QVERIFY(!first->metadata().hasColumn("Other"));
}

// 20000 rows make each fit long enough for deletion at 0, 1 or 5 ms to land while the task is
// still running.
void tst_Nodes::destroyingANodeDuringItsRun()
{
    QTemporaryDir dir;
    QVector<Row> rows;
    for (int i = 0; i < 20000; ++i)
        rows.append({ { "Conc", double(i % 7) }, { "Int", double(i % 7) * 2 + 1 } });
    const Matrix data = makeDataset(dir.filePath("big"), rows);
    for (int delayMs : { 0, 1, 5 }) {
        auto* creator = new Create2DModel;
        creator->valueChanged("intensity", "Int");
        creator->valueChanged("concentration", "Conc");
        creator->computationStarted();
        creator->input(data);
        QThread::msleep(delayMs);
        delete creator; // waits for the task, which must not touch freed memory
    }
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
}

// A first file value set over null announces nothing. Loading a missing file gives one error, and
// a path in a missing directory fails on save.
void tst_Nodes::saveLoadMessages()
{
    QTemporaryDir dir;
    SaveLoadModel node;
    QSignalSpy values(&node, &kavrin::Node::valuesChanged);
    QSignalSpy config(&node, &kavrin::Node::configurationChanged);
    node.valueChanged("file", dir.filePath("missing.2dm"));
    QCOMPARE(values.count() + config.count(), 0);
    QSignalSpy errors(&node, &kavrin::Node::error);
    QSignalSpy outputs(&node, &SaveLoadModel::output);
    node.computationStarted();
    QVERIFY(node.process());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Can not open file to load model."));
    QCOMPARE(outputs.count(), 0);

    node.valueChanged("file", dir.filePath("no/such/dir/model.2dm"));
    QCOMPARE(values.count(), 1);
    QCOMPARE(config.count(), 1);
    const MathModel2D model(new MathModel2DLeastSquare);
    node.input(model);
    QCOMPARE(outputs.count(), 1); // passed on before the write fails
    QCOMPARE(errors.last().at(0).toString(), QStringLiteral("Can not open file to save model."));

    // After stopComputation, input is no longer passed on.
    node.stopComputation();
    node.input(model);
    QCOMPARE(outputs.count(), 1);
}

// Catchers keep the last value per signature. Adding an edge copies the source's last output into
// the target's catcher for the input signature, and only into the catcher whose type matches.
void tst_Nodes::catchersRememberValues()
{
    QTemporaryDir dir;
    const Matrix data = makeDataset(dir.filePath("d"), standardRows);
    Source source;
    Predict2DModel target;
    source.computationStarted(); // connects the source's catchers to its own signals
    Q_EMIT source.output(data);
    QCOMPARE(source.matrixCatcher()->values().value("2output(Matrix)"), data);

    kavrin::Edge edge(&source, "2output(Matrix)", &target, "1input(Matrix)");
    target.addEdge(&edge);
    QCOMPARE(target.matrixCatcher()->values().value("1input(Matrix)"), data);
    QVERIFY(!target.modelCatcher()->values().contains("1input(Matrix)"));

    // The real connection carries later emissions, seen once pending events are processed.
    QVERIFY(QObject::connect(&source, "2output(Matrix)", &target, "1input(Matrix)"));
    const Matrix later = makeDataset(dir.filePath("e"), standardRows);
    Q_EMIT source.output(later);
    QCoreApplication::processEvents();
    QCOMPARE(target.matrixCatcher()->values().value("1input(Matrix)"), later);

    kavrin::Edge modelEdge(&source, "2outputModel(MathModel2D)", &target, "1inputModel(MathModel2D)");
    target.addEdge(&modelEdge);
    // The key appears even though the source never emitted a model.
    QVERIFY(target.modelCatcher()->values().contains("1inputModel(MathModel2D)"));
    QVERIFY(!target.matrixCatcher()->values().contains("1inputModel(MathModel2D)"));
    QVERIFY(source.modelCatcher()->values().contains("2outputModel(MathModel2D)"));

    // Removing the edge keeps the key but with a null matrix.
    target.removeEdge(&edge);
    QVERIFY(target.matrixCatcher()->values().contains("1input(Matrix)"));
    QVERIFY(!target.matrixCatcher()->values().value("1input(Matrix)"));
    QVERIFY(!target.modelCatcher()->values().value("1input(Matrix)"));
}

// A core application without GUI is enough for these tests.
QTEST_GUILESS_MAIN(tst_Nodes)
#include "tst_nodes.moc"

/*
 * Exercises the framework layer that nodes share: the DIContainer that maps interface names to
 * service pointers, service lookup from a node, the progress and abort rules of CommonNode, the
 * builders that turn arguments into parameter maps, and the Settings store that groups QSettings
 * keys into properties by access level. Each test slot builds its own objects, and any files live
 * in a QTemporaryDir that vanishes with the slot, so no slot depends on another. messageOf
 * captures the text of an expected exception, so a failure shows the message that was actually
 * thrown.
 */
#include "common/columnparameter.h"
#include "common/commonnode.h"
#include "common/dicontainer.h"
#include "common/nodeparameters.h"
#include "common/settings.h"
#include "data/datafile.h"
#include "data/matrixheader.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A CommonNode with nothing added, giving the tests a concrete node type to construct; Q_OBJECT
// gives it its own meta-object, built through the .moc include at the end.
class PlainNode : public CommonNode
{
    Q_OBJECT
};

// The service the containers below register. interfaceName gives "Service", yet the tests find its
// entry as "class Service", so the container's key is not this string alone. value lets
// nodeServiceLookup prove it got this very object.
struct Service
{
    static const char* interfaceName() { return "Service"; }
    int value = 42;
};

// Runs call and returns the what() text of an Exception it throws, decoded as UTF-8; exceptions of
// other types pass through and fail the test. When nothing is thrown it returns a marker text, so
// the QCOMPARE fails and shows that text instead of passing.
template <class Exception, class Call>
QString messageOf(Call&& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<nothing thrown>");
}

} // namespace

class tst_Framework : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void containerLookups();
    void nodeServiceLookup();
    void progressThrottle();
    void abortCheck();
    void parameterBuilders_data();
    void parameterBuilders();
    void columnChoices_data();
    void columnChoices();
    void columnChoiceFromDataSetWinsOverHeader();
    void settingsRegisterDirectory();
    void settingsMixedLevels();
    void settingsIgnoresDeepKeys();
    void settingsValueChangeCallsListeners();
};

// Walks an entry through its states: absent, created but empty, and filled. entry(name, false)
// only looks up and throws runtime_error when the name is absent; entry(name, true) creates the
// entry, and later lookups of that name return the same object.
void tst_Framework::containerLookups()
{
    DIContainer container;
    QCOMPARE(messageOf<std::runtime_error>([&] { container.entry("class Settings", false); }),
             QStringLiteral("No interface 'class Settings' was registered."));

    // A created entry points back at its container but holds no service, so service() throws
    // logic_error until something is registered.
    DIContainer::Entry& created = container.entry("class Settings", true);
    QCOMPARE(created.container, &container);
    QCOMPARE(messageOf<std::logic_error>([&] { created.service(); }),
             QStringLiteral("No service."));
    QCOMPARE(&container.entry("class Settings", false), &created);
    // Names are case-sensitive.
    QCOMPARE(messageOf<std::runtime_error>([&] { container.entry("class settings", false); }),
             QStringLiteral("No interface 'class settings' was registered."));

    // registerService makes the "class Service" entry itself, with no earlier entry(…, true), and
    // both the typed lookup and the lookup by name return the registered address.
    Service service;
    container.registerService(&service);
    QCOMPARE(container.service<Service>(), &service);
    QCOMPARE(container.entry("class Service", false).service(), static_cast<void*>(&service));
}

// Checks the failures of node.service<T>() in the order it meets them: no container set, no entry
// of that name, and an entry without a service. Each stage has its own exception type and text.
void tst_Framework::nodeServiceLookup()
{
    PlainNode node;
    QCOMPARE(messageOf<std::runtime_error>([&] { node.service<Service>(); }),
             QStringLiteral("DIContainer not set."));
    DIContainer container;
    node.setDependencyInjector(&container);
    QCOMPARE(messageOf<std::runtime_error>([&] { node.service<Service>(); }),
             QStringLiteral("No interface 'class Service' was registered."));
    // An entry created by hand is empty, so lookup now fails one stage later; the registerService
    // call below then makes it succeed.
    container.entry("class Service", true);
    QCOMPARE(messageOf<std::logic_error>([&] { node.service<Service>(); }),
             QStringLiteral("No service."));
    Service service;
    container.registerService(&service);
    QCOMPARE(node.service<Service>()->value, 42);
}

// Reports from a CommonNode that come inside the 50 ms window are held back, apart from 0.0 and
// 1.0. The clock is read after the three reports, and the count check only runs when under 40 ms
// have passed, which leaves a margin before the window can end.
void tst_Framework::progressThrottle()
{
    QElapsedTimer clock;
    clock.start();
    PlainNode node;
    node.computationStarted(); // 0.0 always passes
    // The spy is attached after computationStarted, so the 0.0 published at start is not counted;
    // the reports 0.1 to 0.3 follow it inside the window.
    QSignalSpy spy(&node, &kavrin::Node::progressChanged);
    node.setComputationProgress(0.1);
    node.setComputationProgress(0.2);
    node.setComputationProgress(0.3);
    const bool withinWindow = clock.elapsed() < 40;
    node.setComputationProgress(0.0);
    if (withinWindow) // the machine may be slow enough to leave the 50 ms window
        QCOMPARE(spy.count(), 0); // 0.0 equals the stored progress: nothing to publish
    // 1.0 is published whatever the window, and it also ends the run.
    node.setComputationProgress(1.0);
    QVERIFY(!node.isRunning());
    QCOMPARE(spy.last().at(0).toDouble(), 1.0);

    // After the window has passed a report goes through.
    node.computationStarted();
    // Cleared after the restart so that the 0.0 it publishes is not counted; the 60 ms wait takes
    // the next report past the 50 ms window.
    spy.clear();
    QTest::qWait(60);
    node.setComputationProgress(0.4);
    QCOMPARE(spy.count(), 1);
    // A published value is also stored, so progress() reads it back.
    QCOMPARE(node.progress(), 0.4);
    // 0.0 is never throttled, even right after another report.
    node.setComputationProgress(0.0);
    QCOMPARE(spy.count(), 2);
}

// processEvents(true) answers with a bool, while processEvents() and processEvents(false) throw
// ComputationAborted when the node should stop. It signals stop before any start, while the node
// is disabled and after stopComputation. enable() alone brings back true, so disabling does not
// clear the running state.
void tst_Framework::abortCheck()
{
    PlainNode node;
    QVERIFY(!node.processEvents(true));
    QCOMPARE(messageOf<ComputationAborted>([&] { node.processEvents(); }),
             QStringLiteral("Computation aborted."));
    node.computationStarted();
    QVERIFY(node.processEvents(false));
    node.disable();
    QVERIFY(!node.processEvents(true));
    QVERIFY_EXCEPTION_THROWN(node.processEvents(false), ComputationAborted);
    node.enable();
    QVERIFY(node.processEvents());
    node.stopComputation();
    QVERIFY(!node.processEvents(true));
}

// Each row pairs the map one builder returns with the exact map expected, keys included. An empty
// placeholder adds no placeholder key; enum choices are joined with ';', and an empty list gives
// an empty string; the hidden parameter has no title and sets visible to false; a label has an
// empty name and its text as title.
void tst_Framework::parameterBuilders_data()
{
    QTest::addColumn<QVariantMap>("descriptor");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("text without placeholder")
        << textParameter("n", "T", "v", "")
        << QVariantMap { { "name", "n" }, { "title", "T" }, { "value", "v" } };
    QTest::newRow("text with placeholder")
        << textParameter("n", "T", "v", "hint")
        << QVariantMap { { "name", "n" }, { "title", "T" }, { "value", "v" },
                         { "placeholder", "hint" } };
    QTest::newRow("enum") << enumParameter("n", "T", "a", { "a", "b" })
                          << QVariantMap { { "name", "n" }, { "title", "T" }, { "value", "a" },
                                           { "enum", "a;b" } };
    QTest::newRow("enum without choices")
        << enumParameter("n", "T", "a", {})
        << QVariantMap { { "name", "n" }, { "title", "T" }, { "value", "a" }, { "enum", "" } };
    QTest::newRow("hidden") << hiddenParameter("n", 3)
                            << QVariantMap { { "name", "n" }, { "value", 3 },
                                             { "visible", false } };
    // The integer builder's value, min and max are expected as qint64.
    QTest::newRow("integer") << integerParameter("n", "T", 1, 1, 2147483647)
                             << QVariantMap { { "name", "n" }, { "title", "T" },
                                              { "value", qint64(1) }, { "min", qint64(1) },
                                              { "max", qint64(2147483647) } };
    QTest::newRow("label") << labelParameter("Please connect valid data")
                           << QVariantMap { { "name", "" },
                                            { "title", "Please connect valid data" } };
    QTest::newRow("file") << fileParameter("file", "File", "", "2D Model (*.2dm)", "output")
                          << QVariantMap { { "name", "file" }, { "title", "File" },
                                           { "value", "" }, { "file", "2D Model (*.2dm)" },
                                           { "fileMode", "output" } };
    QTest::newRow("port info") << portInfo("Input dataset", "What it is.")
                               << QVariantMap { { "name", "Input dataset" },
                                                { "description", "What it is." } };
}

// Comparing the key lists first makes a missing or extra key fail on its own. QVariantMap keeps
// its keys sorted, so the order in which a builder inserted them does not matter.
void tst_Framework::parameterBuilders()
{
    QFETCH(QVariantMap, descriptor);
    QFETCH(QVariantMap, expected);
    QCOMPARE(descriptor.keys(), expected.keys());
    for (const QString& key : expected.keys())
        QCOMPARE(descriptor.value(key), expected.value(key));
}

// The rows show how columnParameter picks its value. A value that is a column stays. Otherwise the
// first preferred name found among the initial entries and columns (exact case) wins. A value that
// matches nothing stays, and is added to the choices, when no preferred name matches. Initial
// entries come before the columns in the choice list.
void tst_Framework::columnChoices_data()
{
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QStringList>("initial");
    QTest::addColumn<QString>("expectedValue");
    QTest::addColumn<QString>("expectedChoices");

    QTest::newRow("preferred name, case-sensitive")
        << QStringList { "Sample", "Intensity" } << "" << QStringList { "intensity", "Intensity" }
        << QStringList {} << "Intensity" << "Sample;Intensity";
    QTest::newRow("stored value stays selectable")
        << QStringList { "Alpha", "Beta" } << "Gamma" << QStringList { "Delta" } << QStringList {}
        << "Gamma" << "Alpha;Beta;Gamma";
    QTest::newRow("value present") << QStringList { "A", "B" } << "B" << QStringList { "A" }
                                   << QStringList {} << "B" << "A;B";
    QTest::newRow("fallback to an initial choice")
        << QStringList { "Conc", "Int" } << "Sigma" << QStringList { "- none -" }
        << QStringList { "- none -" } << "- none -" << "- none -;Conc;Int";
}

// header->metadata.columnIndex adds each name to the empty header as a column, in order, and that
// is the order the choices show. The second call passes a null header and gets a plain text
// parameter: only name, title and value, with the value untouched.
void tst_Framework::columnChoices()
{
    QFETCH(QStringList, columns);
    QFETCH(QString, value);
    QFETCH(QStringList, preferred);
    QFETCH(QStringList, initial);
    QFETCH(QString, expectedValue);
    QFETCH(QString, expectedChoices);
    const MatrixHeader header = MatrixHeader::create();
    for (const QString& column : columns)
        header->metadata.columnIndex(column);
    const QVariantMap parameter = columnParameter("n", "T", value, header, preferred, initial);
    QCOMPARE(parameter.value("value").toString(), expectedValue);
    QCOMPARE(parameter.value("enum").toString(), expectedChoices);

    const QVariantMap text = columnParameter("n", "T", value, MatrixHeader(), preferred, initial);
    QCOMPARE(text.keys(), (QStringList { "name", "title", "value" }));
    QCOMPARE(text.value("value").toString(), value);
}

// A data set, when given, decides the choices alone, and the header's FromHeader column is left
// out. With a null data set the header is used; with neither, the value stays as plain text.
// Assigning cell(0, "FromData") is what creates that column in the data set.
void tst_Framework::columnChoiceFromDataSetWinsOverHeader()
{
    QTemporaryDir dir;
    const Matrix data(dir.filePath("d"), DataFile::ReadWrite);
    data->cell(0, "FromData") = 1;
    const MatrixHeader header = MatrixHeader::create();
    header->metadata.columnIndex("FromHeader");
    QCOMPARE(columnParameter("n", "T", "FromData", data, header).value("enum").toString(),
             QStringLiteral("FromData"));
    QCOMPARE(columnParameter("n", "T", "FromHeader", Matrix(), header).value("enum").toString(),
             QStringLiteral("FromHeader"));
    QCOMPARE(columnParameter("n", "T", "v", Matrix(), MatrixHeader()).value("value").toString(),
             QStringLiteral("v"));
}

// registerDirectory stores title, type and value under <name>/Basic, since Basic is the name of
// access level 0. Registering again keeps the stored value and ignores the new default. An unknown
// property reads as an invalid value with access level 2, one past the named levels, whose key
// part is "-invalid-".
void tst_Framework::settingsRegisterDirectory()
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.ini"));
    settings.registerDirectory(0, "Cache/directory", "Cache directory", "/tmp/d");
    QCOMPARE(settings.allKeys(),
             (QStringList { "Cache/directory/Basic/title", "Cache/directory/Basic/type",
                            "Cache/directory/Basic/value" }));
    QCOMPARE(settings.propertyValue("Cache/directory").toString(), QStringLiteral("/tmp/d"));
    QCOMPARE(settings.property("Cache/directory").accessLevel, 0);

    settings.registerDirectory(0, "Cache/directory", "Cache directory", "/elsewhere");
    QCOMPARE(settings.propertyValue("Cache/directory").toString(), QStringLiteral("/tmp/d"));

    QVERIFY(!settings.propertyValue("Missing").isValid());
    QCOMPARE(settings.property("Missing").accessLevel, 2);
    QCOMPARE(Settings::accessLevelKey(2, "X"), QStringLiteral("X/-invalid-"));
    QCOMPARE(Settings::accessLevelKey(1, "X"), QStringLiteral("X/Advanced"));
    QCOMPARE(Settings::accessLevelNames(), (QStringList { "Basic", "Advanced" }));
}

// A property whose attributes sit under two access levels still merges all of them. The access
// level comes from the first key that allKeys returns, and the debug message names the last one.
// The test therefore reads both from allKeys instead of assuming an order.
void tst_Framework::settingsMixedLevels()
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.ini"));
    settings.setValue("X/Basic/title", "T");
    settings.setValue("X/Advanced/value", "V");
    const QStringList keys = settings.allKeys();
    const QString firstKey = keys.first();
    const QString laterKey = keys.last();
    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable("Some of the properties has the same prepex, but different "
                                    "access levels. One of them is: "
                                    + laterKey + " with prepex X"));
    const Settings::Property property = settings.property("X");
    QCOMPARE(property.attributes.value("title").toString(), QStringLiteral("T"));
    QCOMPARE(property.attributes.value("value").toString(), QStringLiteral("V"));
    QCOMPARE(property.accessLevel, firstKey.contains("Advanced") ? 1 : 0);
}

// Only keys exactly one level below the access level become attributes; P/Basic/extra/value is
// deeper and is dropped.
void tst_Framework::settingsIgnoresDeepKeys()
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.ini"));
    settings.setValue("P/Basic/extra/value", "deep");
    settings.setValue("P/Basic/title", "shallow");
    const Settings::Property property = settings.property("P");
    QCOMPARE(property.attributes.keys(), QStringList { "title" });
}

// The listener gets the new value, and by the time it runs propertyValue already returns it, so
// the value is stored before listeners are called. It is stored under the Basic level key.
void tst_Framework::settingsValueChangeCallsListeners()
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.ini"));
    settings.registerDirectory(0, "Cache/directory", "Cache directory", "/a");
    QStringList seen;
    settings.addChangeListener("Cache/directory", [&](const QVariant& value) {
        seen << value.toString() << settings.propertyValue("Cache/directory").toString();
    });
    settings.setPropertyValue("Cache/directory", "/b");
    QCOMPARE(seen, (QStringList { "/b", "/b" }));
    QCOMPARE(settings.value("Cache/directory/Basic/value").toString(), QStringLiteral("/b"));
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, which qWait and the signal spies
// need; the .moc include builds the meta-objects of the Q_OBJECT classes declared in this file.
QTEST_GUILESS_MAIN(tst_Framework)
#include "tst_framework.moc"

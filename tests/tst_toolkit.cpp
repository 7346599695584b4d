/*
 * Loads the built plug-in at run time through QPluginLoader and checks its metadata, the identity
 * and availability signal of its root Toolkit object, the node factories it registers, and which
 * dynamic symbols the library exports. initTestCase runs first and caches the root instance in
 * m_toolkit, which every later test uses without checking it again.
 */
#include "graph/abstractnodefactory.h"
#include "graph/node.h"
#include "toolkit/toolkit.h"

#include <QJsonObject>
#include <QPluginLoader>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QtTest>

#include <iostream>
#include <sstream>

// Loads the module the build produced, as a host does, instead of linking it.
class tst_Toolkit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void metadata();
    void rootObjectIsTheToolkit();
    void registerNodesListsEachTypeOnce();
    void exportsOnlyEntryPointsAndToolkit();

private:
    QPluginLoader m_loader { QStringLiteral(TOOLKIT_PLUGIN_FILE) };
    // Points at the loader's root instance; it stays null if loading or the cast fails.
    Toolkit* m_toolkit = nullptr;
};

void tst_Toolkit::initTestCase()
{
    QVERIFY2(m_loader.load(), qPrintable(m_loader.errorString()));
    // qobject_cast yields null when the root object is not a Toolkit, which the next check
    // reports.
    m_toolkit = qobject_cast<Toolkit*>(m_loader.instance());
    QVERIFY2(m_toolkit, qPrintable(m_loader.errorString()));
}

void tst_Toolkit::metadata()
{
    const QJsonObject meta = m_loader.metaData();
    QCOMPARE(meta.value("IID").toString(), QStringLiteral("varnel.toolkit"));
    QCOMPARE(meta.value("className").toString(), QStringLiteral("ToolkitPrediction"));
    // moc leaves out an empty "MetaData" object; either way the plug-in carries none.
    QVERIFY(meta.value("MetaData").toObject().isEmpty());
    // The default of true makes a missing "debug" key fail instead of passing as false.
    QCOMPARE(meta.value("debug").toBool(true), false);
}

void tst_Toolkit::rootObjectIsTheToolkit()
{
    QCOMPARE(m_loader.instance(), static_cast<QObject*>(m_toolkit));
    QCOMPARE(QString::fromLatin1(m_toolkit->metaObject()->className()),
             QStringLiteral("ToolkitPrediction"));
    // qt_metacast returns the object itself only when "Toolkit" is in its class hierarchy.
    QCOMPARE(m_toolkit->qt_metacast("Toolkit"), static_cast<void*>(m_toolkit));
    QCOMPARE(m_toolkit->id(), 5);
    QCOMPARE(m_toolkit->name(), QStringLiteral("ToolkitPrediction"));
    QCOMPARE(m_toolkit->version(), QStringLiteral("201902.00"));
    QCOMPARE(m_toolkit->versionNumber(), 20190200);

    QSignalSpy spy(m_toolkit, SIGNAL(availableChanged(bool)));
    const bool before = m_toolkit->available();
    // Setting the current value must not emit, and setting the same new value twice must emit
    // once; the last call restores the state for later tests.
    m_toolkit->setAvailable(before);
    QCOMPARE(spy.count(), 0);
    m_toolkit->setAvailable(!before);
    m_toolkit->setAvailable(!before);
    QCOMPARE(spy.count(), 1);
    m_toolkit->setAvailable(before);
}

void tst_Toolkit::registerNodesListsEachTypeOnce()
{
    std::ostringstream log;
    // Registration messages go to std::clog, so they are captured here; the old buffer is restored
    // before any QCOMPARE can return early.
    std::streambuf* previous = std::clog.rdbuf(log.rdbuf());
    m_toolkit->registerNodes();
    const QVector<kavrin::FactoryInfo> once = m_toolkit->factories();
    m_toolkit->registerNodes();
    const QVector<kavrin::FactoryInfo> twice = m_toolkit->factories();
    std::clog.rdbuf(previous);

    QStringList names;
    for (const kavrin::FactoryInfo& info : twice) {
        names << info.typeName;
        QCOMPARE(info.toolkitName, QStringLiteral("ToolkitPrediction"));
        QCOMPARE(info.toolkit, m_toolkit);
    }
    QStringList expectedLog;
    // Each registerNodes call should log one line per type, in factory order, while the factory
    // count stays the same after the second call.
    for (int round = 0; round < 2; ++round)
        for (const QString& name : names)
            expectedLog << QStringLiteral("Registering type '%1'").arg(name);
    QCOMPARE(QString::fromStdString(log.str()).split('\n', Qt::SkipEmptyParts), expectedLog);
    QCOMPARE(twice.size(), once.size());
    QCOMPARE(names, (QStringList { "Create2DModel", "Predict2DModel", "SaveLoadModel" }));
    for (const kavrin::FactoryInfo& info : twice) {
        // The unique_ptr owns each created node, whose class name must match its registered type
        // name.
        std::unique_ptr<kavrin::Node> node(info.factory->create());
        QVERIFY(node);
        QCOMPARE(QString::fromLatin1(node->metaObject()->className()), info.typeName);
    }
}

void tst_Toolkit::exportsOnlyEntryPointsAndToolkit()
{
    const QString nm = QStandardPaths::findExecutable("nm");
    if (nm.isEmpty())
        QSKIP("nm is not installed");
    QProcess process;
    // -D lists dynamic symbols, --defined-only keeps exported ones, and -C demangles C++ names.
    process.start(nm, { "-D", "--defined-only", "-C", QStringLiteral(TOOLKIT_PLUGIN_FILE) });
    QVERIFY(process.waitForFinished());
    const QStringList lines
        = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Requires output so the loop cannot pass on an empty listing.
    QVERIFY(lines.size() >= 3);
    for (const QString& line : lines) {
        // Skips the address and type fields and keeps the rest, since demangled names such as
        // "typeinfo for ToolkitPrediction" contain spaces.
        const QString symbol = line.section(' ', 2);
        QVERIFY2(symbol.startsWith("ToolkitPrediction::") || symbol.endsWith(" for ToolkitPrediction")
                     || symbol == "qt_plugin_instance" || symbol == "qt_plugin_query_metadata",
                 qPrintable(symbol));
    }
}

QTEST_GUILESS_MAIN(tst_Toolkit)
#include "tst_toolkit.moc"

/*
 * Checks the graph layer of kavrin::Node. It covers how a node derives its ports from its
 * meta-methods, which edges the source and target ends accept, and how a node keeps its edge list.
 * It also covers the progress threshold and running flag, the disabled state, the node registry
 * and a toolkit's availability flag. PortNode declares the ports that every test here uses. The
 * registry is a single process-wide instance, so its tests clear it before and after use and
 * capture std::clog, where registration is logged.
 */
#include "graph/abstractmetanode.h"
#include "graph/edge.h"
#include "graph/node.h"
#include "graph/registernode.h"
#include "toolkit/toolkitprediction.h"

#include <QSignalSpy>
#include <QtTest>

#include <sstream>

namespace {

// Stand-ins for the data types: only the port signatures matter here.
struct Matrix { };
struct MathModel2D { };
struct MatrixHeader { };

// A node whose members take the shape of ports: slots with a data argument become inputs and
// signals become outputs, while the guessed-header pair is not listed as ports. runningFlag is
// made public so a test can set the running state directly, and processEvents only reports whether
// the node is running.
class PortNode : public kavrin::Node
{
    Q_OBJECT
public:
    using kavrin::Node::runningFlag;
    bool processEvents(bool) override { return isRunning(); }

Q_SIGNALS:
    void output(Matrix);
    void guessedOutputHeader(MatrixHeader);
    // The port name is the normalized signature, so this one appears as outputList(QList<int>),
    // without the const and the reference.
    void outputList(const QList<int>& values);

public Q_SLOTS:
    void input(Matrix) { }
    void inputModel(MathModel2D) { }
    void guessedInputHeader(MatrixHeader) { }
};

// A second class with the same ports. The tests use it for an edge between nodes of different
// types and for a second registration under a name already in use.
class OtherNode : public PortNode
{
    Q_OBJECT
};

// Redirects std::clog for the lifetime of the object.
class ClogCapture
{
public:
    // m_buffer is declared before m_previous, so it is built before this initializer hands its
    // buffer to std::clog; rdbuf returns the buffer it replaces.
    ClogCapture() : m_previous(std::clog.rdbuf(m_buffer.rdbuf())) { }
    // The destructor body runs before the members are destroyed, so std::clog gets its old buffer
    // back while m_buffer still exists.
    ~ClogCapture() { std::clog.rdbuf(m_previous); }
    std::string text() const { return m_buffer.str(); }

private:
    std::ostringstream m_buffer;
    std::streambuf* m_previous;
};

} // namespace

class tst_Graph : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void portsComeFromMetaMethods();
    void canConnect_data();
    void canConnect();
    void edgeListHasNoDuplicates();
    void isConnectedNormalizesThePort();
    void progressThresholdAndRunning();
    void disableAndEnable();
    void registryKeepsFirstRegistration();
    void registryClearAndCopies();
    void toolkitAvailability();
};

// Inputs are listed with a leading 1 and outputs with a leading 2, in declaration order, and the
// guessed-header members take no part. A node with no parameters reports exactly one configuration
// holding these same lists.
void tst_Graph::portsComeFromMetaMethods()
{
    PortNode node;
    QCOMPARE(node.inputs(), (QVector<QString> { "1input(Matrix)", "1inputModel(MathModel2D)" }));
    QCOMPARE(node.outputs(), (QVector<QString> { "2output(Matrix)", "2outputList(QList<int>)" }));
    const QVector<NodeConfiguration> config = node.configuration();
    QCOMPARE(config.size(), 1);
    QCOMPARE(config.first().inputs, node.inputs());
    QCOMPARE(config.first().outputs, node.outputs());
    QVERIFY(config.first().parameters.isEmpty());
}

// Each row asks both ends of one edge. The target rejects a self loop, an input that is not one of
// its ports and an input that is already fed. The source rejects the self loop but does not look
// at the target's input, so it still answers true for a taken or unknown input.
void tst_Graph::canConnect_data()
{
    QTest::addColumn<QString>("sourcePort");
    QTest::addColumn<QString>("targetPort");
    QTest::addColumn<bool>("selfLoop");
    QTest::addColumn<bool>("inputTaken");
    QTest::addColumn<bool>("targetAnswer");
    QTest::addColumn<bool>("sourceAnswer");

    QTest::newRow("free input") << "2output(Matrix)" << "1input(Matrix)" << false << false << true
                                << true;
    QTest::newRow("self loop") << "2output(Matrix)" << "1input(Matrix)" << true << false << false
                               << false;
    QTest::newRow("input already fed") << "2output(Matrix)" << "1input(Matrix)" << false << true
                                       << false << true;
    QTest::newRow("unknown target port") << "2output(Matrix)" << "1inputNothing(Matrix)" << false
                                         << false << false << true;
    QTest::newRow("header slot is no port") << "2output(Matrix)"
                                            << "1guessedInputHeader(MatrixHeader)" << false
                                            << false << false << true;
}

void tst_Graph::canConnect()
{
    QFETCH(QString, sourcePort);
    QFETCH(QString, targetPort);
    QFETCH(bool, selfLoop);
    QFETCH(bool, inputTaken);
    QFETCH(bool, targetAnswer);
    QFETCH(bool, sourceAnswer);

    PortNode source;
    OtherNode target;
    PortNode third;
    // For a self loop, the edge runs from source back into source.
    kavrin::Node* targetNode = selfLoop ? static_cast<kavrin::Node*>(&source) : &target;
    // The existing edge feeds the same input from a third node and is added only to the target.
    // The checks run inside this block because existing is a local that the target holds by
    // pointer.
    if (inputTaken) {
        kavrin::Edge existing(&third, "2output(Matrix)", targetNode, targetPort);
        targetNode->addEdge(&existing);
        kavrin::Edge edge(&source, sourcePort, targetNode, targetPort);
        QCOMPARE(targetNode->canConnect(&edge), targetAnswer);
        QCOMPARE(source.canConnect(&edge), sourceAnswer);
        return;
    }
    kavrin::Edge edge(&source, sourcePort, targetNode, targetPort);
    QCOMPARE(targetNode->canConnect(&edge), targetAnswer);
    QCOMPARE(source.canConnect(&edge), sourceAnswer);
}

// Adding the same edge twice keeps one copy, edges keep their insertion order, and removing an
// edge the node does not hold leaves the list as it was.
void tst_Graph::edgeListHasNoDuplicates()
{
    PortNode source;
    PortNode first;
    PortNode second;
    kavrin::Edge toFirst(&source, "2output(Matrix)", &first, "1input(Matrix)");
    kavrin::Edge toSecond(&source, "2output(Matrix)", &second, "1input(Matrix)");
    kavrin::Edge never(&first, "2output(Matrix)", &second, "1input(Matrix)");

    source.addEdge(&toFirst);
    source.addEdge(&toFirst);
    QVERIFY(source.canConnect(&toSecond)); // an output feeds any number of edges
    source.addEdge(&toSecond);
    QCOMPARE(source.edges(), (QVector<kavrin::Edge*> { &toFirst, &toSecond }));

    source.removeEdge(&never);
    QCOMPARE(source.edges().size(), 2);
    source.removeEdge(&toFirst);
    QCOMPARE(source.edges(), (QVector<kavrin::Edge*> { &toSecond }));
}

// isConnected normalizes the signature it is given, so extra spaces still match. Each node counts
// only its own end of the edge: the target its input and the source its output.
void tst_Graph::isConnectedNormalizesThePort()
{
    PortNode source;
    PortNode target;
    kavrin::Edge edge(&source, "2output(Matrix)", &target, "1input(Matrix)");
    target.addEdge(&edge);
    source.addEdge(&edge);
    QVERIFY(target.isConnected("1input( Matrix )"));
    QVERIFY(!target.isConnected("2output(Matrix)")); // the target end only sees its input
    QVERIFY(source.isConnected("2output(Matrix)"));
    QVERIFY(!source.isConnected("1input(Matrix)"));
}

// A fresh node reports progress 1.0, and computationStarted sets 0.0 and publishes it. Here a
// change of 0.00005 is neither published nor stored, while a change of 0.0001 is published at
// once.
void tst_Graph::progressThresholdAndRunning()
{
    PortNode node;
    QCOMPARE(node.progress(), 1.0);
    QSignalSpy spy(&node, &kavrin::Node::progressChanged);
    node.computationStarted();
    QVERIFY(node.isRunning());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.takeFirst().at(0).toDouble(), 0.0);

    node.setComputationProgress(0.00005);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(node.progress(), 0.0);
    node.setComputationProgress(0.0001);
    QCOMPARE(spy.count(), 1);

    node.setComputationProgress(1.0);
    QVERIFY(!node.isRunning());
    QCOMPARE(node.progress(), 1.0);

    // 1.0 clears running even when there is no change to publish.
    node.runningFlag() = true;
    // Cleared so that the count below shows that sending the stored 1.0 again publishes nothing.
    spy.clear();
    node.setComputationProgress(1.0);
    QVERIFY(!node.isRunning());
    QCOMPARE(spy.count(), 0);

    // stopComputation also ends a run, with no progress report needed.
    node.computationStarted();
    node.stopComputation();
    QVERIFY(!node.isRunning());
}

// disable is invoked by name through the meta-object, so it has to stay a slot or be invokable.
// enable(false) and disable(false) each do the opposite of their name. Value-change emission is on
// by default.
void tst_Graph::disableAndEnable()
{
    PortNode node;
    QVERIFY(!node.isDisabled());
    QVERIFY(QMetaObject::invokeMethod(&node, "disable"));
    QVERIFY(node.isDisabled());
    node.enable();
    QVERIFY(!node.isDisabled());
    node.enable(false);
    QVERIFY(node.isDisabled());
    node.disable(false);
    QVERIFY(!node.isDisabled());
    QVERIFY(node.emitValueChanges());
    node.setEmitValueChanges(false);
    QVERIFY(!node.emitValueChanges());
}

// Registration is keyed by type name. A second registerNode under "PortNode" is logged like the
// first but not stored, so the entry keeps the first title and factory, and its factory creates a
// PortNode rather than an OtherNode. The registerNode object itself serves as the factory.
void tst_Graph::registryKeepsFirstRegistration()
{
    auto& registry = kavrin::AbstractMetaNode::instance();
    registry.clear();
    ClogCapture clog;
    auto* first = new kavrin::registerNode<PortNode>("PortNode", "Kit", "First", "one", nullptr);
    new kavrin::registerNode<OtherNode>("PortNode", "Kit", "Second", "two", nullptr);
    QCOMPARE(QString::fromStdString(clog.text()),
             QStringLiteral("Registering type 'PortNode'\nRegistering type 'PortNode'\n"));
    QCOMPARE(registry.count(), 1);
    const kavrin::FactoryInfo entry = registry.at(0);
    QCOMPARE(entry.title, QStringLiteral("First"));
    QCOMPARE(entry.factory, static_cast<kavrin::AbstractNodeFactory*>(first));
    std::unique_ptr<kavrin::Node> node(entry.factory->create());
    QCOMPARE(node->metaObject()->className(), PortNode::staticMetaObject.className());
    registry.clear();
}

// clear empties the registry, so the next add lands at index 0. at returns a copy, so editing that
// copy leaves the stored item alone, and an index past the end gives a default FactoryInfo. The
// clog capture keeps the registration log out of the test output.
void tst_Graph::registryClearAndCopies()
{
    auto& registry = kavrin::AbstractMetaNode::instance();
    registry.clear();
    ClogCapture clog;
    registry.add("A", nullptr, "Kit", "Title A", "", nullptr);
    registry.add("B", nullptr, "Kit", "Title B", "", nullptr);
    registry.clear();
    QCOMPARE(registry.count(), 0);
    registry.add("C", nullptr, "Kit", "Title C", "", nullptr);
    QCOMPARE(registry.at(0).typeName, QStringLiteral("C"));

    kavrin::FactoryInfo copy = registry.at(0);
    copy.title = "changed";
    QCOMPARE(registry.at(0).title, QStringLiteral("Title C"));
    QVERIFY(registry.at(5).typeName.isEmpty()); // out of range gives the default item
    registry.clear();
}

// setAvailable emits availableChanged only when the flag changes: false on top of the initial
// false is silent, and the second true adds no signal.
void tst_Graph::toolkitAvailability()
{
    ToolkitPrediction toolkit;
    QCOMPARE(toolkit.id(), 5);
    QCOMPARE(toolkit.name(), QStringLiteral("ToolkitPrediction"));
    QCOMPARE(toolkit.version(), QStringLiteral("201902.00"));
    QCOMPARE(toolkit.versionNumber(), 20190200);
    QVERIFY(!toolkit.available());
    QSignalSpy spy(&toolkit, &Toolkit::availableChanged);
    toolkit.setAvailable(false);
    QCOMPARE(spy.count(), 0);
    toolkit.setAvailable(true);
    toolkit.setAvailable(true);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).toBool(), true);
    QVERIFY(toolkit.available());
}

// Runs the slots under a QCoreApplication; the .moc include supplies the meta-objects of the
// Q_OBJECT classes above.
QTEST_GUILESS_MAIN(tst_Graph)
#include "tst_graph.moc"

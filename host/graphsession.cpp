/*
 * Builds and runs a node graph for the command line. The constructor picks the settings file and
 * cache directory and refuses unusable ones before anything is written. It then registers the
 * Settings and MatrixCache services in the container that every added node gets as its dependency
 * injector. Nodes come from the toolkit's factories or from the host and are kept by id and title;
 * edges are checked on both ends before their ports are connected by signature strings. run()
 * starts and processes every node, lets the sources emit, then pumps the event loop until an
 * error, every sink filled, or idleness.
 */
#include "graphsession.h"

#include "hostnodes.h"

#include "graph/edge.h"
#include "graph/factoryinfo.h"
#include "graph/abstractnodefactory.h"
#include "graph/node.h"
#include "toolkit/toolkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace {

QString defaultSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/ToolkitPrediction/calibrate.ini");
}

QString defaultCacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/ToolkitPrediction");
}

// Every refusal in this file becomes a std::runtime_error that carries the message text.
[[noreturn]] void refuse(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// QSettings reads whatever it is given and writes it back as INI: a file that holds no
// settings at all (a CSV named by mistake, say) is refused before anything is written.
void checkSettingsFile(const Settings& settings, const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        refuse(QStringLiteral("%1 is a directory, not a settings file").arg(path));
    if (settings.status() == QSettings::AccessError)
        refuse(QStringLiteral("%1: the settings file cannot be read").arg(path));
    // A missing or empty file counts as a new settings file; only a file with content has to prove
    // it is INI.
    if (!info.exists() || info.size() == 0)
        return;
    QStringList keys = settings.allKeys();
    // An empty key is dropped so that it does not count as a setting.
    keys.removeAll(QString());
    QFile file(path);
    // A NUL byte anywhere marks a binary file, even when QSettings managed to find keys in it.
    const bool binary = file.open(QIODevice::ReadOnly) && file.readAll().contains('\0');
    if (settings.status() == QSettings::FormatError || keys.isEmpty() || binary)
        refuse(QStringLiteral("%1 is not a settings file (INI)").arg(path));
}

// The stored cache directory, or an empty text when none is stored. Checked before
// registration fills in what is missing: an empty or unreadable value would put the cache
// in the working directory.
QString cacheSetting(const Settings& settings, const QString& path)
{
    const QVariantMap stored = settings.property(QStringLiteral("Cache/directory")).attributes;
    // Only the "value" attribute counts; without it nothing is stored and the caller falls back to
    // the default directory.
    if (!stored.contains(QStringLiteral("value")))
        return QString();
    const QVariant value = stored.value(QStringLiteral("value"));
    // A path has to be text (a string or a byte array), so a number or list stored under the key
    // is refused.
    if (value.userType() != QMetaType::QString && value.userType() != QMetaType::QByteArray)
        refuse(QStringLiteral("%1: the setting Cache/directory is not a directory path").arg(path));
    if (value.toString().isEmpty())
        refuse(QStringLiteral("%1: the setting Cache/directory is empty").arg(path));
    return value.toString();
}

// Every result and every imported CSV file goes to the cache directory: one that cannot
// be used is reported once, by name, rather than as the first file that fails there.
void checkCacheDirectory(const QString& directory, const QString& origin)
{
    // mkpath() creates missing parents and succeeds for a directory that already exists; the two
    // QFileInfo checks then refuse a path that is not a directory or cannot be written.
    if (!QDir().mkpath(directory) || !QFileInfo(directory).isDir()
        || !QFileInfo(directory).isWritable())
        refuse(QStringLiteral("the cache directory %1 (%2) is not a writable directory")
                   .arg(directory, origin));
}

} // namespace

GraphSession::GraphSession(Toolkit* toolkit, const Options& options)
    : m_toolkit(toolkit), m_options(options)
{
    const QString settingsFile
        = options.settingsFile.isEmpty() ? defaultSettingsFile() : options.settingsFile;
    m_settings = std::make_unique<Settings>(settingsFile);
    checkSettingsFile(*m_settings, settingsFile);
    // An explicit --cache-dir wins; otherwise the stored setting is checked, or the default
    // directory when nothing is stored.
    if (options.cacheDirectory.isEmpty()) {
        const QString stored = cacheSetting(*m_settings, settingsFile);
        checkCacheDirectory(stored.isEmpty() ? defaultCacheDirectory() : stored,
                            QStringLiteral("setting Cache/directory in %1").arg(settingsFile));
    } else {
        // The origin text names where the directory came from, so the error points at the option
        // or at the setting.
        checkCacheDirectory(options.cacheDirectory, QStringLiteral("--cache-dir"));
    }
    // Registered before the cache registers its own default (the temporary directory), so
    // a command-line user's results do not pile up there.
    m_settings->registerDirectory(0, QStringLiteral("Cache/directory"),
                                  QStringLiteral("Cache directory"), defaultCacheDirectory());
    // Both services are registered in the container before initialise() runs.
    m_cache = std::make_unique<MatrixCache>(&m_container);
    m_container.registerService(m_settings.get());
    m_container.registerService(m_cache.get());
    m_cache->initialise();
    // Applied after initialise(), and made absolute against the current working directory.
    if (!options.cacheDirectory.isEmpty())
        m_cache->setDirectory(QDir(options.cacheDirectory).absolutePath());
}

GraphSession::~GraphSession()
{
    // Nodes wait for their own pool tasks when destroyed; edges go after the nodes.
    for (int i = m_nodes.size() - 1; i >= 0; --i)
        delete m_nodes.at(i);
    qDeleteAll(m_edges);
}

QStringList GraphSession::typeNames() const
{
    QStringList names;
    for (const kavrin::FactoryInfo& info : m_toolkit->factories())
        names.append(info.typeName);
    return names;
}

kavrin::Node* GraphSession::createNode(const QString& typeName, const QString& id)
{
    // The search is linear over the factories, and the first factory whose type name matches
    // creates the node.
    for (const kavrin::FactoryInfo& info : m_toolkit->factories()) {
        if (info.typeName == typeName)
            return addNode(info.factory->create(), id, info.title);
    }
    throw std::runtime_error(QStringLiteral("unknown node type '%1' (known: %2)")
                                 .arg(typeName, typeNames().join(QStringLiteral(", ")))
                                 .toStdString());
}

kavrin::Node* GraphSession::addNode(kavrin::Node* node, const QString& id, const QString& title)
{
    // addNode() takes ownership even when it throws: the node passed in for a duplicate id is
    // deleted here.
    if (m_byId.contains(id)) {
        delete node;
        throw std::runtime_error(
            QStringLiteral("two nodes are named '%1'").arg(id).toStdString());
    }
    // Every node gets the session's container, which holds the Settings and MatrixCache services.
    node->setDependencyInjector(&m_container);
    m_nodes.append(node);
    m_byId.insert(id, node);
    watch(node, title);
    return node;
}

kavrin::Node* GraphSession::node(const QString& id) const
{
    return m_byId.value(id);
}

void GraphSession::setParameter(kavrin::Node* node, const QString& key, const QVariant& value)
{
    // The node's valueChanged is invoked by name on this thread, so the value has been applied by
    // the time this call returns.
    QMetaObject::invokeMethod(node, "valueChanged", Qt::DirectConnection, Q_ARG(QString, key),
                              Q_ARG(QVariant, value));
}

void GraphSession::connectPorts(kavrin::Node* source, const QString& outputPort,
                                kavrin::Node* target, const QString& inputPort)
{
    // The edge stays in a unique_ptr until it is attached, so a refusal before addEdge() frees it.
    auto edge = std::make_unique<kavrin::Edge>(source, outputPort, target, inputPort);
    // Titles come from watch(); a node that was never added here shows as an empty title.
    const QString where = QStringLiteral("%1 %2 -> %3 %4")
                              .arg(m_titles.value(source), outputPort, m_titles.value(target),
                                   inputPort);
    // Only the output port is looked up here; the input is left to the two canConnect() checks.
    if (!source->outputs().contains(outputPort))
        throw std::runtime_error(
            QStringLiteral("%1: no such output port").arg(where).toStdString());
    if (!source->canConnect(edge.get()) || !target->canConnect(edge.get()))
        throw std::runtime_error(
            QStringLiteral("%1: the edge is refused (unknown or already connected input)")
                .arg(where)
                .toStdString());
    source->addEdge(edge.get());
    target->addEdge(edge.get());
    // The port names are passed as the signal and slot signatures, and a false return means they
    // do not fit together.
    if (!QObject::connect(source, outputPort.toLatin1().constData(), target,
                          inputPort.toLatin1().constData()))
        throw std::runtime_error(
            QStringLiteral("%1: the ports do not match").arg(where).toStdString());
    // From here on the session owns the edge and deletes it in the destructor, after the nodes.
    m_edges.append(edge.release());
}

void GraphSession::watch(kavrin::Node* node, const QString& title)
{
    m_titles.insert(node, title);
    // Only the first error is kept, prefixed with the node's title; later errors are dropped, and
    // run() stops once one is set.
    connect(node, &kavrin::Node::error, this, [this, title](const QString& message) {
        if (m_firstError.isEmpty())
            m_firstError = QStringLiteral("%1: %2").arg(title, message);
    });
    connect(node, &kavrin::Node::warning, this, [this, title](const QString& message) {
        if (!m_options.quiet)
            std::fprintf(stderr, "%s: warning: %s\n", qPrintable(title), qPrintable(message));
    });
    connect(node, &kavrin::Node::info, this, [this, title](const QString& message) {
        if (!m_options.quiet)
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(message));
    });
    // Each node's latest progress replaces its earlier one, and the bar is redrawn on every
    // change.
    connect(node, &kavrin::Node::progressChanged, this, [this, node](double progress) {
        m_progress.insert(node, progress);
        showProgress();
    });
}

void GraphSession::showProgress()
{
    // No bar is drawn when quiet or when stderr is not a terminal, so redirected output holds no
    // carriage returns.
    if (m_options.quiet || !isatty(STDERR_FILENO))
        return;
    double sum = 0.0;
    for (double value : qAsConst(m_progress))
        sum += qBound(0.0, value, 1.0);
    // The average covers only the nodes that have reported, each clamped to 0..1. For example, 0.5
    // and 1.2 give (0.5 + 1.0) / 2 = 0.75, which fills int(22.5 + 0.5) = 23 of 30 places and shows
    // 75 %.
    const double overall = m_progress.isEmpty() ? 0.0 : sum / m_progress.size();
    const int width = 30;
    const int filled = int(overall * width + 0.5);
    // The leading carriage return redraws the bar over itself on one line.
    std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(filled, '#').constData(),
                 QByteArray(width - filled, ' ').constData(), int(overall * 100 + 0.5));
    std::fflush(stderr);
    // run() ends the line once the graph is done, so later messages start on a fresh line.
    m_progressShown = true;
}

bool GraphSession::run(QString* errorMessage)
{
    QVector<DataSource*> sources;
    QVector<kavrin::Node*> sinks;
    for (kavrin::Node* node : qAsConst(m_nodes)) {
        if (auto* source = qobject_cast<DataSource*>(node))
            sources.append(source);
        else if (qobject_cast<DataSink*>(node) || qobject_cast<ModelSink*>(node))
            sinks.append(node);
    }
    // computationStarted() reaches every node before any process(), and every process() runs
    // before any source emits.
    for (kavrin::Node* node : qAsConst(m_nodes))
        QMetaObject::invokeMethod(node, "computationStarted", Qt::DirectConnection);
    for (kavrin::Node* node : qAsConst(m_nodes))
        QMetaObject::invokeMethod(node, "process", Qt::DirectConnection);
    for (DataSource* source : qAsConst(sources))
        source->send();

    auto allSinksFilled = [&] {
        for (kavrin::Node* sink : qAsConst(sinks)) {
            // A sink is either a DataSink or a ModelSink, as sorted above, and the cast follows
            // that sort.
            const bool filled = qobject_cast<DataSink*>(sink)
                ? static_cast<DataSink*>(sink)->hasValue()
                : static_cast<ModelSink*>(sink)->hasValue();
            if (!filled)
                return false;
        }
        return true;
    };
    int idleRounds = 0;
    QThreadPool* pool = QThreadPool::globalInstance();
    // With no sinks, the loop ends only on an error or on idleness.
    while (m_firstError.isEmpty() && !(sinks.size() && allSinksFilled())) {
        // Each round delivers pending events for at most 50 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (pool->activeThreadCount() == 0) {
            // Three quiet rounds in a row: queued signals have all been delivered.
            if (++idleRounds >= 3)
                break;
        } else {
            idleRounds = 0;
            // While pool tasks run, this waits up to 20 ms for them instead of spinning.
            pool->waitForDone(20);
        }
    }
    if (m_progressShown) {
        std::fprintf(stderr, "\n");
        m_progressShown = false;
    }
    // An error is reported ahead of any missing result.
    if (!m_firstError.isEmpty()) {
        *errorMessage = m_firstError;
        return false;
    }
    // With no sinks this is true, so a graph without sinks succeeds once it is idle.
    if (!allSinksFilled()) {
        *errorMessage = QStringLiteral("the graph ended without delivering every result");
        return false;
    }
    return true;
}

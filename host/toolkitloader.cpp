/*
 * Resolves the plug-in file, then loads it with a QPluginLoader: it checks the interface id in the
 * metadata, instantiates the root object, casts it to Toolkit and registers its nodes while
 * std::clog output is captured. Each failure sets m_error and returns nullptr.
 */
#include "toolkitloader.h"

#include "toolkit/toolkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <iostream>
#include <sstream>

namespace {

QString findPluginFile(const QString& explicitPath)
{
    if (!explicitPath.isEmpty())
        return explicitPath;
    const QString fromEnvironment = qEnvironmentVariable("TOOLKIT_PLUGIN");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QDir appDir(QCoreApplication::applicationDirPath());
    for (const QString& candidate :
         { appDir.filePath("libToolkitPrediction.so"),
           appDir.filePath("../lib/toolkit/libToolkitPrediction.so") }) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // With no candidate present the first path is still returned, so load() reports its failure
    // against that file.
    return appDir.filePath("libToolkitPrediction.so");
}

} // namespace

ToolkitLoader::ToolkitLoader(const QString& explicitPath)
{
    m_loader.setFileName(findPluginFile(explicitPath));
}

Toolkit* ToolkitLoader::load()
{
    // Checking the interface id here rejects a foreign plug-in before instance() creates its root
    // object.
    const QJsonObject metaData = m_loader.metaData();
    if (metaData.value("IID").toString() != QLatin1String("varnel.toolkit")) {
        m_error = QStringLiteral("%1 is not a toolkit plug-in: %2")
                      .arg(m_loader.fileName(), m_loader.errorString());
        return nullptr;
    }
    QObject* root = m_loader.instance();
    if (!root) {
        m_error = QStringLiteral("Cannot load %1: %2").arg(m_loader.fileName(), m_loader.errorString());
        return nullptr;
    }
    auto* toolkit = qobject_cast<Toolkit*>(root);
    if (!toolkit) {
        m_error = QStringLiteral("%1 does not provide a toolkit.").arg(m_loader.fileName());
        return nullptr;
    }
    // The registry logs one line per type; a command-line user has no use for them.
    std::ostringstream registrationLog;
    // std::clog's buffer is swapped for a local one so registration output is discarded, then
    // swapped back.
    std::streambuf* previous = std::clog.rdbuf(registrationLog.rdbuf());
    toolkit->registerNodes();
    std::clog.rdbuf(previous);
    return toolkit;
}

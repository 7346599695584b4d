#include "toolkitloader.h"

#include "toolkit/toolkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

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
    return appDir.filePath("libToolkitPrediction.so");
}

} // namespace

ToolkitLoader::ToolkitLoader(const QString& explicitPath)
{
    m_loader.setFileName(findPluginFile(explicitPath));
}

Toolkit* ToolkitLoader::load()
{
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
    toolkit->registerNodes();
    return toolkit;
}

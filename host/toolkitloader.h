#pragma once

#include <QPluginLoader>
#include <QString>

class Toolkit;

/// Finds the toolkit plug-in file, checks its metadata and hands out its toolkit.
/// The plug-in stays loaded as long as this object lives.
class ToolkitLoader
{
public:
    /// @p explicitPath wins; otherwise $TOOLKIT_PLUGIN, then the host's own directory.
    explicit ToolkitLoader(const QString& explicitPath = QString());

    /// The registered toolkit, or nullptr with errorString() set.
    Toolkit* load();
    QString errorString() const { return m_error; }
    QString fileName() const { return m_loader.fileName(); }

private:
    QPluginLoader m_loader;
    QString m_error;
};

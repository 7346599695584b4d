#pragma once

#include <QSettings>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <mutex>

/// The application's settings store with described properties.
///
/// A property with prefix P at access level L keeps one entry per attribute under
/// "P/<level name>/<attribute>", e.g. "Cache/directory/Basic/value". Levels are
/// 0 "Basic" and 1 "Advanced"; 2 means no level ("-invalid-"). Registration fills in
/// missing attributes only, so values the user changed survive.
///
/// The host owns the object and shares it as the service "class Settings". The
/// operations below are serialised by an internal lock so computations may read
/// properties from pool threads.
class Settings : public QSettings
{
    Q_OBJECT
public:
    using ChangeListener = std::function<void(const QVariant& newValue)>;

    struct Property
    {
        QVariantMap attributes;
        int accessLevel = 2;
    };

    static const char* interfaceName() { return "Settings"; }

    /// An INI store at @p fileName.
    explicit Settings(const QString& fileName, QObject* parent = nullptr);
    /// The user's native store for the given organisation and application.
    Settings(const QString& organization, const QString& application, QObject* parent = nullptr);

    static QStringList accessLevelNames();
    static QString accessLevelKey(int level, const QString& prefix);

    Property property(const QString& prefix) const;
    QVariant propertyValue(const QString& prefix) const;
    void registerProperty(int level, const QString& prefix, const QVariantMap& defaults);
    void registerDirectory(int level, const QString& prefix, const QString& title,
                           const QString& defaultPath);

    void addChangeListener(const QString& key, ChangeListener listener);
    /// Stores @p value as the "value" attribute of the property (at its stored level, or
    /// Basic for a new one) and calls the listeners of @p prefix with it.
    void setPropertyValue(const QString& prefix, const QVariant& value);

private:
    Property readProperty(const QString& prefix) const;

    mutable std::mutex m_lock;
    QMap<QString, QVector<ChangeListener>> m_listeners;
};

/*
 * Stores described properties as one key per attribute under the prefix and level name, and reads
 * them back by scanning every key. Public operations take m_lock before calling readProperty,
 * which expects its caller to hold it. setPropertyValue copies the listeners under the lock and
 * calls them after releasing it.
 */
#include "common/settings.h"

#include <QDebug>

Settings::Settings(const QString& fileName, QObject* parent)
    : QSettings(fileName, QSettings::IniFormat, parent)
{
}

Settings::Settings(const QString& organization, const QString& application, QObject* parent)
    : QSettings(organization, application, parent)
{
}

QStringList Settings::accessLevelNames()
{
    // Built once from the comma list, with parts trimmed and empty ones skipped, so index 0 is
    // "Basic" and 1 is "Advanced".
    static const QStringList names = [] {
        QStringList result;
        for (const QString& part : QStringLiteral("Basic, Advanced").split(QLatin1Char(','))) {
            const QString trimmed = part.trimmed();
            if (!trimmed.isEmpty())
                result.append(trimmed);
        }
        return result;
    }();
    return names;
}

QString Settings::accessLevelKey(int level, const QString& prefix)
{
    const QStringList names = accessLevelNames();
    // Example: level 1 with prefix "Cache" gives "Cache/Advanced"; level 2 or -1 gives
    // "Cache/-invalid-".
    const QString levelName = (level >= 0 && level < names.size()) ? names.at(level)
                                                                    : QStringLiteral("-invalid-");
    return prefix + QLatin1Char('/') + levelName;
}

Settings::Property Settings::readProperty(const QString& prefix) const
{
    Property result;
    bool levelSet = false;
    const QStringList names = accessLevelNames();
    for (const QString& key : allKeys()) {
        if (!key.startsWith(prefix))
            continue;
        // Keys with more than two slashes after the prefix are skipped; "Cache/Basic/value" has
        // two after "Cache", so it is kept.
        if (key.midRef(prefix.size()).count(QLatin1Char('/')) > 2)
            continue;
        // The last section names the attribute, and the second-to-last is looked up as the level;
        // an unknown name counts as level 2.
        const QString attribute = key.section(QLatin1Char('/'), -1);
        result.attributes.insert(attribute, value(key));
        const int index = names.indexOf(key.section(QLatin1Char('/'), -2, -2));
        const int level = index < 0 ? 2 : index;
        // The first matching key decides the level; later keys at another level are only logged.
        if (!levelSet) {
            result.accessLevel = level;
            levelSet = true;
        } else if (level != result.accessLevel) {
            qDebug().noquote() << "Some of the properties has the same prepex, but different "
                                  "access levels. One of them is: "
                                      + key
                               << "with prepex" << prefix;
        }
    }
    return result;
}

Settings::Property Settings::property(const QString& prefix) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return readProperty(prefix);
}

QVariant Settings::propertyValue(const QString& prefix) const
{
    // An invalid QVariant when the property has no "value" attribute.
    return property(prefix).attributes.value(QStringLiteral("value"));
}

void Settings::registerProperty(int level, const QString& prefix, const QVariantMap& defaults)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const Property stored = readProperty(prefix);
    const QString base = accessLevelKey(level, prefix);
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it) {
        // A missing attribute reads back as an invalid QVariant, which isNull, so missing and null
        // attributes are both written at the given level; others keep their value.
        if (!stored.attributes.value(it.key()).isNull())
            continue;
        setValue(base + QLatin1Char('/') + it.key(), it.value());
    }
}

void Settings::registerDirectory(int level, const QString& prefix, const QString& title,
                                 const QString& defaultPath)
{
    registerProperty(level, prefix,
                     { { QStringLiteral("type"), QStringLiteral("directory") },
                       { QStringLiteral("value"), defaultPath },
                       { QStringLiteral("title"), title } });
}

void Settings::addChangeListener(const QString& key, ChangeListener listener)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Listeners are keyed by the exact prefix that setPropertyValue later receives.
    m_listeners[key].append(std::move(listener));
}

void Settings::setPropertyValue(const QString& prefix, const QVariant& newValue)
{
    QVector<ChangeListener> listeners;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const Property stored = readProperty(prefix);
        // A property with no keys reads back as level 2, so it is written under "Basic" rather
        // than "-invalid-".
        const int level = stored.accessLevel == 2 ? 0 : stored.accessLevel;
        setValue(accessLevelKey(level, prefix) + QStringLiteral("/value"), newValue);
        // Copied so the listeners can run after the lock is released; a prefix without listeners
        // yields an empty vector.
        listeners = m_listeners.value(prefix);
    }
    // Listeners run unlocked: they read the settings again.
    for (const ChangeListener& listener : qAsConst(listeners))
        listener(newValue);
}

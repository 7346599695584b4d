// Reads described properties from a settings file of arbitrary INI content.
//
// Input: a part with a 16-bit length naming a prefix to look up, then the INI file. Checks:
// nothing crashes; property() agrees with propertyValue(); registering a property only
// fills in what is missing: a stored non-null value survives, a missing one is written.

#include "fuzzinput.h"

#include "common/settings.h"

#include <QCoreApplication>

#include <cstdlib>

namespace
{

void lookUp(const Settings& settings, const QString& prefix)
{
    const Settings::Property property = settings.property(prefix);
    if (property.accessLevel < 0 || property.accessLevel > 2)
        std::abort();
    if (property.attributes.value(QStringLiteral("value")) != settings.propertyValue(prefix))
        std::abort();
    Settings::accessLevelKey(property.accessLevel, prefix);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    startApplication<QCoreApplication>(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader input(data, size);
    const QString prefix = QString::fromUtf8(input.part());
    const QByteArray ini = input.rest();
    const QString path = scratchDirectory().filePath(QStringLiteral("settings.ini"));
    writeScratchFile(path, ini);
    {
        Settings settings(path);
        const QString cacheKey = QStringLiteral("Cache/directory");
        lookUp(settings, prefix);
        lookUp(settings, cacheKey);
        // Every stored key and each of its leading sections is a prefix someone may ask for.
        const QStringList keys = settings.allKeys();
        for (int i = 0; i < keys.size() && i < 8; ++i) {
            const QString& key = keys.at(i);
            lookUp(settings, key);
            for (int slash = key.indexOf(QLatin1Char('/')); slash >= 0;
                 slash = key.indexOf(QLatin1Char('/'), slash + 1))
                lookUp(settings, key.left(slash));
        }

        const Settings::Property before = settings.property(cacheKey);
        settings.registerDirectory(
            0, cacheKey, QStringLiteral("Cache directory"), QStringLiteral("/fuzz/default"));
        const Settings::Property after = settings.property(cacheKey);
        for (const char* attribute : { "type", "title", "value" }) {
            const QString name = QLatin1String(attribute);
            const QVariant stored = before.attributes.value(name);
            const QString key = Settings::accessLevelKey(0, cacheKey) + QLatin1Char('/') + name;
            if (stored.isNull() && settings.value(key).isNull())
                qFatal("Registration left attribute %s missing", attribute);
            if (!stored.isNull() && after.attributes.value(name) != stored)
                qFatal("Registration replaced the stored %s", attribute);
        }
    }
    QFile::remove(path);
    return 0;
}

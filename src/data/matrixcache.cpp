/*
 * Keeps a directory of data sets that hold the results of operations on source files, keyed by the
 * operation value and the set of source names. Each cached data set carries a "cached" property
 * recording the operation and every source's name and modification time; setDirectory() rebuilds
 * the entry list by reading that property from each metadata file in the directory. find() matches
 * a request against the entries, checks the sources' current times and discards stale results.
 * get() returns a match or creates a randomly named data set, records its sources, lets the caller
 * fill it and registers it. The directory and the entry list are shared and guarded by m_lock;
 * find() and get() run the one-time initialisation first.
 */
#include "data/matrixcache.h"

#include "common/dicontainer.h"
#include "common/settings.h"
#include "data/datafile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace {

// Settings key of the cache directory; its change listener rescans the new directory.
const QString directoryKey = QStringLiteral("Cache/directory");

// Sorted case-sensitively so that a request sorted the same way matches whatever order the sources
// were given in.
QStringList sortedNames(const QVector<SourceFile>& sources)
{
    QStringList names;
    names.reserve(sources.size());
    for (const SourceFile& source : sources)
        names.append(source.filename);
    names.sort(Qt::CaseSensitive);
    return names;
}

} // namespace

MatrixCache::MatrixCache(DIContainer* container) : m_container(container) { }

void MatrixCache::initialise()
{
    // call_once also makes a failed initialisation (no settings yet) retry next time.
    std::call_once(m_initialised, [this] { initialiseOnce(); });
}

void MatrixCache::initialiseOnce()
{
    Settings* settings = m_container->service<Settings>();
    settings->registerDirectory(0, directoryKey, QStringLiteral("Cache directory"),
                                QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    settings->addChangeListener(directoryKey, [this, settings](const QVariant&) {
        setDirectory(settings->propertyValue(directoryKey).toString());
    });
    setDirectory(settings->propertyValue(directoryKey).toString());
}

// Clears the entries under the lock, then scans without holding it, appending each entry under the
// lock, so readers meanwhile see a partial list. Data sets without a "cached" property are
// skipped, and ones that fail to open are logged and skipped.
void MatrixCache::setDirectory(const QString& path)
{
    QDir directory(path);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cacheDirectory = directory;
        m_entries.clear();
    }
    const QFileInfoList files = directory.entryInfoList({ QStringLiteral("*.vki") }, QDir::Files);
    for (const QFileInfo& file : files) {
        try {
            Matrix stored(file.absoluteFilePath(), DataFile::ReadOnly);
            const QVariant cached = stored->properties().value(QStringLiteral("cached"));
            if (cached.isNull())
                continue;
            const QVariantMap record = cached.toMap();
            CacheEntry entry;
            entry.op = record.value(QStringLiteral("op"));
            // The name as opened, an absolute path; resolve() leaves absolute paths unchanged, as
            // QDir::absoluteFilePath() does.
            entry.cached = stored->metaFileName();
            for (const QVariant& element : record.value(QStringLiteral("sources")).toList()) {
                const QVariantMap source = element.toMap();
                entry.sources.append(
                    { source.value(QStringLiteral("filename")).toString(),
                      QDateTime::fromMSecsSinceEpoch(
                          source.value(QStringLiteral("mtime")).toLongLong(), Qt::UTC) });
            }
            std::lock_guard<std::mutex> guard(m_lock);
            m_entries.append(entry);
        } catch (...) {
            qDebug() << "Cache subsystem can not open file." << file.absoluteFilePath();
        }
    }
}

QDir MatrixCache::directory() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cacheDirectory;
}

QVector<CacheEntry> MatrixCache::entries() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries;
}

QString MatrixCache::resolve(const QString& path) const
{
    return directory().absoluteFilePath(path);
}

// A source counts as changed when it is missing (invalid time) or modified later than recorded:
// recorded 1000 ms, current 1500 ms gives false. An entry without sources is always valid.
bool MatrixCache::isValid(const CacheEntry& entry) const
{
    for (const SourceFile& source : entry.sources) {
        const QFileInfo info(resolve(source.filename));
        const QDateTime current = info.exists() ? info.lastModified() : QDateTime();
        if (!current.isValid() || current > source.mtime) {
            qDebug().noquote() << QStringLiteral("Cache entry invalidated, files removed; ")
                                      + QString::number(info.exists() ? 1 : 0)
                               << source.mtime.toString(Qt::ISODateWithMs) << "<"
                               << current.toString(Qt::ISODateWithMs);
            return false;
        }
    }
    return true;
}

// Removes only the first entry whose resolved path matches, then deletes its metadata and numbers
// files; deletion failures are ignored.
void MatrixCache::discard(const CacheEntry& entry)
{
    const QString metaPath = resolve(entry.cached);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int i = 0; i < m_entries.size(); ++i) {
            if (m_cacheDirectory.absoluteFilePath(m_entries.at(i).cached) == metaPath) {
                m_entries.remove(i);
                break;
            }
        }
    }
    // The numbers file pairs with the metadata file by base name (up to the last dot).
    const QFileInfo meta(metaPath);
    const QString baseName = meta.fileName().left(meta.fileName().lastIndexOf(QLatin1Char('.')));
    QFile::remove(metaPath);
    // For example "ABCDEFGH.vki" gives "ABCDEFGH.vkd" in the same directory.
    QFile::remove(meta.dir().filePath(baseName + QStringLiteral(".vkd")));
}

// Compares operations by QVariant equality and works on a snapshot, so file checks run without the
// lock; the first valid match is opened read-only, otherwise a null Matrix is returned.
Matrix MatrixCache::find(const QStringList& sources, const QVariant& op)
{
    initialise();
    QStringList request = sources;
    request.sort(Qt::CaseSensitive);
    const QVector<CacheEntry> snapshot = entries();
    for (const CacheEntry& entry : snapshot) {
        if (entry.op != op || sortedNames(entry.sources) != request)
            continue;
        if (!isValid(entry)) {
            // A stale result would shadow every later one of the same key: drop it.
            discard(entry);
            continue;
        }
        const QString path = resolve(entry.cached);
        std::lock_guard<std::mutex> guard(m_lock);
        return Matrix(path, DataFile::ReadOnly);
    }
    return Matrix();
}

// Called with m_lock held, since it reads the directory. bounded(25) yields 0 to 24, so each of
// the eight letters is 'A' to 'Y'; names are drawn until no metadata file of that name exists.
QString MatrixCache::newFileName() const
{
    const QString base = m_cacheDirectory.absolutePath() + QLatin1Char('/');
    QString path;
    do {
        QString letters(8, QLatin1Char('A'));
        for (QChar& letter : letters)
            letter = QLatin1Char(char('A' + QRandomGenerator::global()->bounded(25)));
        path = base + letters + QStringLiteral(".vki");
    } while (QFileInfo::exists(path));
    return path;
}

Matrix MatrixCache::get(const Matrix& source, const QVariant& op, const Fill& fill)
{
    return get(QStringList { source->metaFileName(), source->dataFileName() }, op, fill);
}

// The cached record is saved before fill runs and again after it; the entry becomes visible to
// find() only after the second save. Any exception, including a missing fill, deletes the new data
// set's files and is rethrown.
Matrix MatrixCache::get(const QStringList& sources, const QVariant& op, const Fill& fill)
{
    initialise();
    Matrix result = find(sources, op);
    if (result)
        return result;

    CacheEntry entry;
    entry.op = op;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        result = Matrix(newFileName(), DataFile::ReadWrite);
    }
    QVariantList sourceList;
    for (const QString& name : sources) {
        // Times are taken before fill runs, so a source changed during filling later invalidates
        // the entry.
        const QDateTime mtime = QFileInfo(resolve(name)).lastModified();
        sourceList.append(QVariantMap { { QStringLiteral("filename"), name },
                                        { QStringLiteral("mtime"), mtime.toMSecsSinceEpoch() } });
        entry.sources.append({ name, mtime });
    }
    result->property(QStringLiteral("cached"))
        = QVariantMap { { QStringLiteral("sources"), sourceList }, { QStringLiteral("op"), op } };

    try {
        result->save(true);
        if (!fill)
            throw std::bad_function_call();
        fill(result);
        result->save(true);
        std::lock_guard<std::mutex> guard(m_lock);
        // Stored relative to the cache directory, which resolve() joins back.
        entry.cached = m_cacheDirectory.relativeFilePath(result->metaFileName());
        m_entries.append(entry);
    } catch (...) {
        result.remove();
        throw;
    }
    return result;
}

#pragma once

#include "data/matrix.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <mutex>

class DIContainer;

/// A source file of a cached result and its modification time when the result was made.
struct SourceFile
{
    QString filename;
    QDateTime mtime;
};

/// One stored result: its sources (request order), operation key and data set path
/// (relative to or inside the cache directory).
struct CacheEntry
{
    QVector<SourceFile> sources;
    QVariant op;
    QString cached;
};

/// Disk cache of derived data sets, keyed by source file names and an operation key.
///
/// Cached data sets are ordinary data sets in the directory of the "Cache/directory"
/// setting whose property "cached" records {"sources": [{"filename", "mtime"}], "op"};
/// the index is rebuilt from them. A result is valid while no source file is newer than
/// recorded; an invalid one is dropped from the index and its files are deleted.
///
/// Shared by the host as the service "class MatrixCache"; get() and find() may run on
/// several threads at once. fill callbacks run unlocked, so two misses of one key both
/// compute and both record.
class MatrixCache
{
public:
    using Fill = std::function<void(Matrix)>;

    static const char* interfaceName() { return "MatrixCache"; }

    /// @p container must provide "class Settings" by the first request.
    explicit MatrixCache(DIContainer* container);

    /// The valid stored result for (@p sources, @p op), opened read-only; otherwise a new
    /// writable data set, filled by @p fill and recorded. When @p fill throws, the new
    /// data set's files are deleted, nothing is recorded and the exception propagates.
    Matrix get(const QStringList& sources, const QVariant& op, const Fill& fill);
    /// As above with the source data set's metadata and numbers files as sources.
    Matrix get(const Matrix& source, const QVariant& op, const Fill& fill);
    /// The valid stored result, or a null Matrix.
    Matrix find(const QStringList& sources, const QVariant& op);

    /// Registers the "Cache/directory" setting, follows its changes and loads the index;
    /// runs once, on the first call (get() and find() call it). A host calls it itself to
    /// switch directories afterwards without the setting overriding its choice.
    void initialise();

    /// Switches to @p path and rebuilds the index from the data sets found there.
    void setDirectory(const QString& path);
    QDir directory() const;
    QVector<CacheEntry> entries() const;

private:
    void initialiseOnce();
    QString newFileName() const;
    QString resolve(const QString& path) const;
    bool isValid(const CacheEntry& entry) const;
    void discard(const CacheEntry& entry);

    DIContainer* m_container;
    std::once_flag m_initialised;
    QVector<CacheEntry> m_entries;
    QDir m_cacheDirectory;
    mutable std::mutex m_lock;
};

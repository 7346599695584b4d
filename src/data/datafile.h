#pragma once

#include "data/metadatatable.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QJsonArray>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

/// One file-backed data set: `samples` rows of `wavelengths` 32-bit floats, a calibration
/// row, a metadata table and free-form properties, kept in two files side by side.
///
/// Files. The metadata file "<path>.vki" is an indented UTF-8 JSON object holding
/// "samples", "wavelengths", "data" (one object per metadata row) and every property.
/// The numbers file "<path>.vkd" beside it is headerless little-endian IEEE-754 floats,
/// row after row, each row `wavelengths` floats long: row 0 is the calibration row, rows 1
/// to `samples` the sample rows, so sample r, column c is float (r + 1) * wavelengths + c.
///
/// Numbers are only ever reached through memory mappings of the numbers file: map() hands
/// out a region that must be given back with unmap() (see Mapping for the RAII form).
/// Regions of a read-only data set must not be written. Regions inside one block of
/// blockBytes share one mapping of that block, so walking the rows one by one maps each
/// block once; a few idle block mappings are kept for the next regions, so the memory
/// mapped stays bounded by the regions out plus idleBlocks blocks.
///
/// Counts read from a metadata file are checked: each must be a non-negative integer, the
/// numbers file must hold every row they describe and a data set without wavelengths may
/// not claim more samples than its metadata has rows. Every offset is computed with
/// overflow checks; nothing is mapped outside the numbers file.
///
/// A numbers file that another process cuts short while the data set is open: map() and
/// calibration() check the file's current size on every call, so they refuse (map() throws,
/// calibration() returns null or grows a writable file again) rather than hand out pages
/// beyond its end. Reading such pages raises SIGBUS and ends the process. What remains the
/// caller's risk is a region already handed out: the library cannot take it back, so the
/// data set's files must not be shortened while regions are held.
///
/// Threads: one non-recursive lock serialises save(), calibration(), map(), unmap(),
/// setSamples(), setWavelengths() and the close; none of them calls another while holding
/// it, and the lock is always taken before the metadata table's own locks. The counts can
/// be read from any thread. properties() and property() are not synchronised: change
/// properties only while no other thread saves or reads them.
class DataFile
{
public:
    enum Mode {
        ReadOnly = 0, ///< metadata file must exist; nothing is ever written
        ReadWrite = 1, ///< both files opened for writing, created when missing
        ReadWriteTruncate = 2, ///< as ReadWrite, but the numbers file is emptied
    };

    /// Count for map() that means the whole row.
    static constexpr quint64 all = UINT64_MAX;
    /// Largest number of samples: every sample is a metadata table row.
    static constexpr quint64 maxSamples = quint64(INT32_MAX) - 2;

    /// Opens or creates the data set at @p path (backslashes read as "/", ".vki" appended
    /// unless present; directories leading to it are created). Throws std::runtime_error
    /// with one of: "File does not exists", "Can not open meta file" (also for an unknown
    /// mode), "Project metadata file is not readable", "Project metadata file is not
    /// writeable", "Document is not valid", "Document does not contain valid Object",
    /// "Can not read number of samples and wavelenghts", "Cannot open data file", or a
    /// sentence naming a count that is not a non-negative integer or that the files cannot
    /// back. A failed open leaves both files as they were.
    DataFile(const QString& path, int mode);
    /// Closes the data set: save(false) (a failure is logged, not thrown), then every region
    /// still mapped is unmapped and the numbers file closed.
    virtual ~DataFile();

    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    quint64 samples() const;
    quint64 wavelengths() const;
    int mode() const;

    /// Grows the numbers file to hold @p n rows at the current column count (never
    /// shrinks it; grown bytes read as zero), then sets the count. Stored numbers do not
    /// move. Throws std::runtime_error "File can not be resized" when the file cannot grow
    /// (read-only, out of space, or a size beyond 64 bits), leaving counts and file as they
    /// were, and a sentence naming the limit when @p n exceeds maxSamples.
    DataFile& setSamples(quint64 n);
    /// As setSamples() for @p n columns at the current row count; afterwards the calibration
    /// row is remapped with the new length. The bytes stored are not moved: rows are read
    /// with the new row length from then on.
    DataFile& setWavelengths(quint64 n);

    /// The calibration row, `wavelengths` floats, mapped on first use and kept until the
    /// count changes or the data set closes; the caller never gives it back. The numbers
    /// file is grown to hold it when shorter. Null when there are no wavelengths or the
    /// row cannot be made available.
    float* calibration();

    /// Maps @p count floats of sample row @p row from column @p firstColumn (@p count
    /// equal to `all` means `wavelengths`). Throws std::runtime_error "Trying to map
    /// outside the matrix. There are only %1 numbers, but requested for up to %2 numbers."
    /// when the region ends past the numbers file. Returns null when the region is empty or
    /// the mapping failed five times; null results must be given back too. The region stays
    /// valid until given back, whatever else is mapped or given back meanwhile (the file
    /// growing included). A region equal to one already handed out is the same address,
    /// counted once more.
    float* map(quint64 firstColumn, quint64 row, quint64 count = all);
    /// Copies @p rows whole sample rows from row @p firstRow of @p source into the same rows
    /// of this data set through the kernel's file-range copy, without mapping anything or
    /// passing the numbers through this process. Both data sets must have the same number
    /// of wavelengths. Returns false when the kernel cannot copy between these two files
    /// (another file system, no support, the same file); the rows may then be partly
    /// written and the caller copies them by mapping. Throws std::runtime_error "Trying to
    /// map outside the matrix. ..." as map() would when a row lies past the end of either
    /// numbers file, and "Can not copy numbers: <reason>" when the copy fails for another
    /// reason (for example a full disk).
    bool copyRowsFrom(DataFile& source, quint64 firstRow, quint64 rows);
    /// Gives back a region from map(); unmapped once given back as often as handed out.
    /// Anything else is ignored.
    void unmap(const float* region);
    /// Number of regions handed out by map() and not yet given back.
    quint64 mappedRegionCount() const;

    /// Size of the blocks of the numbers file that regions inside them share one mapping
    /// of, and how many such mappings with no region out stay mapped for the next ones.
    static constexpr qint64 blockBytes = qint64(4) << 20;
    static constexpr int idleBlocks = 2;

    QVariantMap& properties();
    const QVariantMap& properties() const;
    /// The property @p key, inserted as a null value when missing.
    QVariant& property(const QString& key);
    MetadataTable& metadata();
    const MetadataTable& metadata() const;
    /// The metadata cell of @p row in column @p column (see MetadataTable::cell()).
    QVariant& cell(int row, const QString& column);

    /// Writes the metadata file when its text changed since it was last written, or always
    /// when @p force is set; a read-only or removed data set is never written. A numbers
    /// file shorter than the counts need (emptied by ReadWriteTruncate) is grown first, so
    /// the saved pair opens again. Without @p force, a file that already holds exactly the
    /// text is left alone (its modification time too): reopening and closing an unchanged
    /// data set does not rewrite it. The file is replaced atomically (temporary file beside
    /// it, then rename), so a failed or interrupted save leaves the previous file intact; it
    /// is not synced to disk. The failure is thrown as std::runtime_error "Can not save
    /// metadata file <path>: <reason>".
    void save(bool force = false);

    /// Path of the metadata file as opened (slashes normalised, with ".vki").
    QString metaFileName() const;
    /// Absolute path of the numbers file.
    QString dataFileName() const;
    /// Text of the metadata file for the current state. Adds metadata rows silently so that
    /// the table has a row per sample.
    QByteArray metadataJson();

    /// Maps a region for the lifetime of the object and gives it back on destruction.
    class Mapping
    {
    public:
        Mapping(DataFile& file, quint64 firstColumn, quint64 row, quint64 count = all);
        ~Mapping();
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;

        float* data() const { return m_region; }
        /// Gives the region back now.
        void release();

    private:
        DataFile& m_file;
        float* m_region = nullptr;
        bool m_held = true;
    };

private:
    friend class Matrix;

    /// One mapping of the numbers file. Regions inside one block of blockBytes share the
    /// block's window; a region across a block boundary gets a window of its own.
    struct Window {
        qint64 offset = 0; ///< file offset of the window's first byte
        qint64 length = 0;
        quint64 regions = 0; ///< hand-outs inside it not given back yet
        qint64 block = 0; ///< its block, or spanWindow / retiredWindow
    };
    static constexpr qint64 spanWindow = -1;
    static constexpr qint64 retiredWindow = -2; ///< a block window replaced by a longer one

    /// Called by Matrix::remove() before the files are deleted: later saves (from other
    /// handles, or the close) must not bring the metadata file back.
    void markRemoved();
    /// Replaces the metadata file by one holding @p text, atomically (see save()).
    void replaceMetaFile(const QByteArray& text) const;
    /// Whether the metadata file on disk holds exactly @p text.
    bool fileHolds(const QByteArray& text) const;
    void growLocked(quint64 newSamples, quint64 newWavelengths);
    /// Descriptor of the numbers file after checking, under the lock, that the file holds
    /// @p rows rows from @p firstRow.
    int rowsDescriptor(quint64 firstRow, quint64 rows) const;
    void unmapCalibrationLocked();
    uchar* mapWindowLocked(qint64 offset, qint64 length, qint64 block);
    /// Start of the region of @p length bytes at @p offset inside a window, which counts it.
    uchar* regionLocked(qint64 offset, qint64 length);
    /// Takes a block window out of the block index; unmaps it unless regions are still out.
    void retireBlockLocked(uchar* base);
    float* mapCalibrationLocked();
    QByteArray buildJson(const QVariantMap& properties, quint64 samples, quint64 wavelengths);
    void loadMetadataRows(const QJsonArray& rows);

    mutable std::mutex m_lock;
    QVariantMap m_properties;
    QByteArray m_lastSavedJson;
    MetadataTable m_metadata;
    QFile m_dataFile;
    int m_mode = ReadOnly;
    // Region bookkeeping is by hash and ordered map, so that map() and unmap() stay cheap
    // however many regions are out.
    std::map<uchar*, Window> m_windows; // by base address, to find a region's window
    QHash<qint64, uchar*> m_blocks; // block → its current window
    QHash<QPair<qint64, qint64>, uchar*> m_spans; // (offset, length) → window of its own
    QHash<uchar*, quint64> m_regions; // region → hand-outs not given back yet
    QList<uchar*> m_idleBlocks; // block windows with no region out, oldest first
    quint64 m_nullRegions = 0;
    quint64 m_outstandingRegions = 0;
    uchar* m_calibrationRegion = nullptr;
    qint64 m_calibrationBytes = 0;
    QString m_metaFileName;
    bool m_removed = false;
    std::atomic<quint64> m_samples { 0 };
    std::atomic<quint64> m_wavelengths { 0 };
};

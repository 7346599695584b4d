#include "data/datafile.h"

#include "data/datafile_p.h"
#include "data/metadatajson.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DataFilePrivate::RangeCopy DataFilePrivate::rangeCopy = [](int in, off_t* inOffset, int out,
                                                           off_t* outOffset, std::size_t length,
                                                           unsigned flags) -> ssize_t {
    return ::copy_file_range(in, inOffset, out, outOffset, length, flags);
};

namespace
{

using Wide = unsigned __int128;

constexpr int mapAttempts = 5;
const QLatin1String metaExtension(".vki");
const QLatin1String dataExtension(".vkd");

// Runs an action when the scope ends, however it ends.
template <class Action>
class ScopeExit
{
public:
    explicit ScopeExit(Action action) : m_action(std::move(action)) { }
    ~ScopeExit() { m_action(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action m_action;
};

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// Bytes a numbers file needs for the calibration row and @p samples rows of
// @p wavelengths floats; false when that does not fit in a file offset.
bool bytesNeeded(quint64 samples, quint64 wavelengths, qint64* bytes)
{
    quint64 rows = 0;
    quint64 numbers = 0;
    quint64 total = 0;
    if (__builtin_add_overflow(samples, quint64(1), &rows)
        || __builtin_mul_overflow(rows, wavelengths, &numbers)
        || __builtin_mul_overflow(numbers, quint64(sizeof(float)), &total)
        || total > quint64(std::numeric_limits<qint64>::max()))
        return false;
    *bytes = qint64(total);
    return true;
}

QString decimal(Wide value)
{
    if (value == 0)
        return QStringLiteral("0");
    QString digits;
    while (value != 0) {
        digits.prepend(QLatin1Char(char('0' + int(value % 10))));
        value /= 10;
    }
    return digits;
}

[[noreturn]] void failOutside(quint64 fileNumbers, Wide end)
{
    fail(QStringLiteral("Trying to map outside the matrix. There are only %1 numbers, but "
                        "requested for up to %2 numbers.")
             .arg(fileNumbers)
             .arg(decimal(end)));
}

// Errors after which a range copy is simply not available for these two files.
bool copyUnsupported(int error)
{
    switch (error) {
    case EXDEV:
    case ENOSYS:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case EINVAL:
    case EBADF:
    case EPERM:
    case ETXTBSY:
        return true;
    default:
        return false;
    }
}

QString jsonText(const QJsonValue& value)
{
    QByteArray text = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// A count of the metadata file: a JSON number holding a non-negative integer below 2^64.
quint64 readCount(const QJsonValue& value, const QString& what)
{
    if (value.isDouble()) {
        const QVariant number = value.toVariant();
        if (number.userType() == QMetaType::LongLong) {
            const qint64 integer = number.toLongLong();
            if (integer >= 0)
                return quint64(integer);
        } else {
            const double real = value.toDouble();
            // 2^64 itself is the first double that no longer fits.
            if (std::isfinite(real) && real >= 0.0 && std::floor(real) == real
                && real < 18446744073709551616.0)
                return quint64(real);
        }
    }
    fail(QStringLiteral("Number of %1 must be a non-negative integer, not %2")
             .arg(what, jsonText(value)));
}

} // namespace

DataFile::DataFile(const QString& path, int mode)
    : m_mode(mode)
{
    QString normalised = path;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = normalised.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        QDir().mkpath(normalised.left(slash));
    m_metaFileName = normalised.endsWith(metaExtension) ? normalised : normalised + metaExtension;

    // The metadata file is opened here only to check and read it: save() replaces it
    // atomically, so a handle kept open would refer to the replaced file.
    QFile metaFile(m_metaFileName);
    bool opened = false;
    switch (mode) {
    case ReadOnly:
        if (!metaFile.exists())
            fail(QStringLiteral("File does not exists"));
        opened = metaFile.open(QIODevice::ReadOnly);
        break;
    case ReadWrite:
    case ReadWriteTruncate:
        opened = metaFile.open(QIODevice::ReadWrite);
        break;
    default:
        break;
    }
    if (!opened)
        fail(QStringLiteral("Can not open meta file"));
    if ((mode == ReadOnly || mode == ReadWrite) && !metaFile.isReadable())
        fail(QStringLiteral("Project metadata file is not readable"));
    if ((mode == ReadWrite || mode == ReadWriteTruncate) && !metaFile.isWritable())
        fail(QStringLiteral("Project metadata file is not writeable"));
    // Parsed straight from a mapping of the file: no copy of a text that can run to
    // hundreds of megabytes. (The numbers are mapped all the time, so this adds no new
    // exposure to a file cut short under us.) Files that cannot be mapped are read.
    const qint64 metaSize = metaFile.size();
    uchar* const mapped = metaSize > 0 && metaSize < INT_MAX ? metaFile.map(0, metaSize) : nullptr;
    const ScopeExit unmapText([&] {
        if (mapped)
            metaFile.unmap(mapped);
    });
    const QByteArray content = mapped
        ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), int(metaSize))
        : metaFile.readAll();

    // The quick reader loads rows straight into the table; texts it is not sure about go
    // through QJsonDocument, which then decides (and reports) as it always has.
    QJsonArray rows;
    int rowElements = 0;
    const bool quick = !content.isEmpty()
        && MetadataJson::read(content, &m_properties, &m_metadata, &rowElements);
    if (!quick) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
        if (!content.isEmpty() && document.isNull())
            fail(QStringLiteral("Document is not valid"));
        if (!document.isObject() && mode == ReadOnly)
            fail(QStringLiteral("Document does not contain valid Object"));
        QJsonObject object = document.object();
        rows = object.take(QStringLiteral("data")).toArray();
        rowElements = rows.size();
        m_properties = object.toVariantMap();
    }
    // Taken before counts and rows are loaded: a data set with rows is written once at
    // close when its text differs from the file's.
    m_lastSavedJson = buildJson(m_properties, 0, 0);

    const QJsonValue samplesValue
        = QJsonValue::fromVariant(m_properties.value(QStringLiteral("samples")));
    const QJsonValue wavelengthsValue
        = QJsonValue::fromVariant(m_properties.value(QStringLiteral("wavelengths")));
    const auto absent
        = [](const QJsonValue& value) { return value.isUndefined() || value.isNull(); };
    if ((absent(samplesValue) || absent(wavelengthsValue)) && !content.isEmpty())
        fail(QStringLiteral("Can not read number of samples and wavelenghts"));
    const quint64 samples
        = absent(samplesValue) ? 0 : readCount(samplesValue, QStringLiteral("samples"));
    const quint64 wavelengths
        = absent(wavelengthsValue) ? 0 : readCount(wavelengthsValue, QStringLiteral("wavelengths"));

    // Counts come from a file: check that they describe something real before anything
    // is allocated or mapped for them, and before the numbers file is opened (and possibly
    // emptied), so that a refused open leaves the files as they were.
    const QString dataPath = m_metaFileName.chopped(metaExtension.size()) + dataExtension;
    if (samples > maxSamples)
        fail(QStringLiteral("Number of samples %1 exceeds the limit of %2")
                 .arg(samples)
                 .arg(maxSamples));
    qint64 needed = 0;
    if (!bytesNeeded(samples, wavelengths, &needed))
        fail(QStringLiteral("%1 samples of %2 wavelengths do not fit in a data file")
                 .arg(samples)
                 .arg(wavelengths));
    const QFileInfo dataInfo(dataPath);
    const qint64 available = dataInfo.isFile() ? dataInfo.size() : 0;
    if (wavelengths > 0 && available < needed)
        fail(QStringLiteral("Data file is too short: %1 samples of %2 wavelengths need %3 bytes, "
                            "but it holds %4 bytes")
                 .arg(samples)
                 .arg(wavelengths)
                 .arg(needed)
                 .arg(available));
    if (wavelengths == 0 && samples > quint64(rowElements))
        fail(QStringLiteral("Number of samples %1 exceeds the %2 metadata rows of a data set "
                            "without wavelengths")
                 .arg(samples)
                 .arg(rowElements));

    // Made absolute now: a later change of the working directory must not move it.
    m_dataFile.setFileName(QFileInfo(dataPath).absoluteFilePath());
    QIODevice::OpenMode dataMode = QIODevice::ReadOnly;
    if (mode == ReadWrite)
        dataMode = QIODevice::ReadWrite;
    else if (mode == ReadWriteTruncate)
        dataMode = QIODevice::ReadWrite | QIODevice::Truncate;
    if (!m_dataFile.open(dataMode))
        fail(QStringLiteral("Cannot open data file"));

    m_samples = samples;
    m_wavelengths = wavelengths;
    if (!quick)
        loadMetadataRows(rows);
}

DataFile::~DataFile()
{
    try {
        save(false);
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
    std::lock_guard<std::mutex> guard(m_lock);
    unmapCalibrationLocked();
    for (const auto& window : m_windows)
        m_dataFile.unmap(window.first);
    m_windows.clear();
    m_blocks.clear();
    m_spans.clear();
    m_regions.clear();
    m_idleBlocks.clear();
    m_dataFile.close();
}

quint64 DataFile::samples() const
{
    return m_samples.load();
}

quint64 DataFile::wavelengths() const
{
    return m_wavelengths.load();
}

int DataFile::mode() const
{
    return m_mode;
}

DataFile& DataFile::setSamples(quint64 n)
{
    if (n > maxSamples)
        fail(QStringLiteral("Number of samples %1 exceeds the limit of %2").arg(n).arg(maxSamples));
    std::lock_guard<std::mutex> guard(m_lock);
    growLocked(n, m_wavelengths.load());
    return *this;
}

DataFile& DataFile::setWavelengths(quint64 n)
{
    std::lock_guard<std::mutex> guard(m_lock);
    growLocked(m_samples.load(), n);
    unmapCalibrationLocked();
    mapCalibrationLocked();
    return *this;
}

float* DataFile::calibration()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The kept region is checked against the file on every call: pages of a file that
    // someone else cut short raise SIGBUS when read.
    if (m_calibrationRegion
        && (m_calibrationBytes != qint64(sizeof(float) * m_wavelengths.load())
            || m_dataFile.size() < m_calibrationBytes))
        unmapCalibrationLocked();
    if (!m_calibrationRegion)
        mapCalibrationLocked();
    return reinterpret_cast<float*>(m_calibrationRegion);
}

float* DataFile::map(quint64 firstColumn, quint64 row, quint64 count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const quint64 wavelengths = m_wavelengths.load();
    if (count == all)
        count = wavelengths;

    // Float positions in 128 bits, where they cannot overflow: row + 1 <= 2^64 and
    // wavelengths < 2^61 (growth and opening keep 4 * wavelengths a file offset).
    const Wide end = (Wide(row) + 1) * wavelengths + firstColumn + count;
    const quint64 fileNumbers = quint64(m_dataFile.size()) / sizeof(float);
    if (end > fileNumbers)
        failOutside(fileNumbers, end);
    const Wide first = end - count;

    ++m_outstandingRegions;
    const qint64 offset = qint64(first * sizeof(float));
    const qint64 length = qint64(count * sizeof(float));
    if (length == 0) {
        ++m_nullRegions;
        return nullptr;
    }
    uchar* const region = regionLocked(offset, length);
    if (!region) {
        ++m_nullRegions;
        return nullptr;
    }
    ++m_regions[region];
    return reinterpret_cast<float*>(region);
}

uchar* DataFile::mapWindowLocked(qint64 offset, qint64 length, qint64 block)
{
    uchar* base = nullptr;
    for (int attempt = 0; attempt < mapAttempts && !base; ++attempt)
        base = m_dataFile.map(offset, length);
    if (base)
        m_windows.emplace(base, Window { offset, length, 0, block });
    return base;
}

uchar* DataFile::regionLocked(qint64 offset, qint64 length)
{
    const qint64 block = offset / blockBytes;
    const qint64 blockStart = block * blockBytes;
    uchar* base = nullptr;
    if (offset + length <= blockStart + blockBytes) {
        // Inside one block: share the block's window, mapping it (again, longer, when the
        // file has grown past the window) as needed.
        const auto known = m_blocks.constFind(block);
        if (known != m_blocks.cend()) {
            const Window& window = m_windows.at(known.value());
            if (window.offset + window.length >= offset + length)
                base = known.value();
            else
                retireBlockLocked(known.value());
        }
        if (!base) {
            const qint64 available = m_dataFile.size() - blockStart;
            base = mapWindowLocked(blockStart, std::min(blockBytes, available), block);
            if (!base)
                return nullptr;
            m_blocks.insert(block, base);
        }
    } else {
        // Across a block boundary: a window of its own, shared by equal regions.
        const QPair<qint64, qint64> place(offset, length);
        base = m_spans.value(place, nullptr);
        if (!base) {
            base = mapWindowLocked(offset, length, spanWindow);
            if (!base)
                return nullptr;
            m_spans.insert(place, base);
        }
    }
    Window& window = m_windows.at(base);
    if (window.regions++ == 0 && window.block >= 0)
        m_idleBlocks.removeOne(base);
    return base + (offset - window.offset);
}

void DataFile::retireBlockLocked(uchar* base)
{
    Window& window = m_windows.at(base);
    m_blocks.remove(window.block);
    m_idleBlocks.removeOne(base);
    if (window.regions > 0) {
        window.block = retiredWindow; // unmapped when its last region comes back
        return;
    }
    m_dataFile.unmap(base);
    m_windows.erase(base);
}

int DataFile::rowsDescriptor(quint64 firstRow, quint64 rows) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const quint64 wavelengths = m_wavelengths.load();
    const quint64 fileNumbers = quint64(m_dataFile.size()) / sizeof(float);
    const Wide end = (Wide(firstRow) + rows + 1) * wavelengths;
    if (end > fileNumbers) {
        // Name the first row that does not fit, as mapping row by row would.
        const Wide fitting = fileNumbers / std::max<quint64>(wavelengths, 1);
        const Wide failing = std::max<Wide>(firstRow, fitting > 0 ? fitting - 1 : 0);
        failOutside(fileNumbers, (failing + 2) * wavelengths);
    }
    return m_dataFile.handle();
}

bool DataFile::copyRowsFrom(DataFile& source, quint64 firstRow, quint64 rows)
{
    if (&source == this || rows == 0 || source.wavelengths() != wavelengths())
        return false;
    const quint64 wavelengths = m_wavelengths.load();
    const int in = source.rowsDescriptor(firstRow, rows);
    const int out = rowsDescriptor(firstRow, rows);
    if (in < 0 || out < 0)
        return false;
    // Both files stay open while their data sets live and never shrink, so the copy needs
    // neither lock: it uses its own offsets, not the files' positions.
    const Wide start = (Wide(firstRow) + 1) * wavelengths * sizeof(float);
    Wide remaining = Wide(rows) * wavelengths * sizeof(float);
    off_t inOffset = off_t(start);
    off_t outOffset = off_t(start);
    while (remaining > 0) {
        const std::size_t chunk = std::size_t(std::min<Wide>(remaining, Wide(1) << 30));
        const ssize_t copied
            = DataFilePrivate::rangeCopy(in, &inOffset, out, &outOffset, chunk, 0);
        if (copied < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (copyUnsupported(error))
                return false;
            fail(QStringLiteral("Can not copy numbers: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(error))));
        }
        if (copied == 0)
            return false; // the source ended early: let the mapping name the fault
        remaining -= Wide(copied);
    }
    return true;
}

void DataFile::unmap(const float* region)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!region) {
        if (m_nullRegions > 0) {
            --m_nullRegions;
            --m_outstandingRegions;
        }
        return;
    }
    uchar* bytes = reinterpret_cast<uchar*>(const_cast<float*>(region));
    const auto handedOut = m_regions.find(bytes);
    if (handedOut == m_regions.end())
        return;
    --m_outstandingRegions;
    if (--handedOut.value() == 0)
        m_regions.erase(handedOut);
    // The window holding the region: the last one starting at or before it.
    auto holder = m_windows.upper_bound(bytes);
    --holder;
    Window& window = holder->second;
    if (--window.regions > 0)
        return;
    if (window.block >= 0) {
        // Idle block windows stay mapped for the next rows, a few at most.
        m_idleBlocks.append(holder->first);
        while (m_idleBlocks.size() > idleBlocks)
            retireBlockLocked(m_idleBlocks.first());
        return;
    }
    if (window.block == spanWindow)
        m_spans.remove(qMakePair(window.offset, window.length));
    m_dataFile.unmap(holder->first);
    m_windows.erase(holder);
}

quint64 DataFile::mappedRegionCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_outstandingRegions;
}

QVariantMap& DataFile::properties()
{
    return m_properties;
}

const QVariantMap& DataFile::properties() const
{
    return m_properties;
}

QVariant& DataFile::property(const QString& key)
{
    return m_properties[key];
}

MetadataTable& DataFile::metadata()
{
    return m_metadata;
}

const MetadataTable& DataFile::metadata() const
{
    return m_metadata;
}

QVariant& DataFile::cell(int row, const QString& column)
{
    return m_metadata.cell(row, column);
}

void DataFile::save(bool force)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_mode == ReadOnly || m_removed)
        return;
    const QByteArray text = buildJson(m_properties, m_samples.load(), m_wavelengths.load());
    if (text == m_lastSavedJson && !force)
        return;
    // A numbers file emptied by ReadWriteTruncate and never grown again would not hold the
    // rows these counts describe, and the saved pair would never open again.
    growLocked(m_samples.load(), m_wavelengths.load());
    // Rewriting the file with the text it already holds would only touch its modification
    // time, which tells the matrix cache that results computed from it are stale.
    if (!force && fileHolds(text)) {
        m_lastSavedJson = text;
        return;
    }

    replaceMetaFile(text);
    m_lastSavedJson = text;
}

void DataFile::replaceMetaFile(const QByteArray& text) const
{
    // A temporary file beside the target, renamed over it once complete: a crash or a
    // failed write leaves the previous metadata file whole. No sync to disk: a metadata
    // file can run to hundreds of megabytes, and the rename already keeps the old text or
    // the new one, never a mix (file systems that delay allocation, ext4 among them,
    // write a file replaced by rename out before the rename itself).
    static std::atomic<quint64> serial { 0 };
    const QByteArray target = QFile::encodeName(m_metaFileName);
    const QByteArray temporary = target + ".saving-" + QByteArray::number(qint64(::getpid()))
        + '-' + QByteArray::number(++serial);
    const auto failWith = [&](int error) {
        ::unlink(temporary.constData());
        fail(QStringLiteral("Can not save metadata file %1: %2")
                 .arg(m_metaFileName, QString::fromLocal8Bit(std::strerror(error))));
    };
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        failWith(errno);
    // The replacement keeps the permissions of the file it replaces.
    struct stat existing;
    if (::stat(target.constData(), &existing) == 0)
        ::fchmod(fd, existing.st_mode & 07777);
    const char* cursor = text.constData();
    qint64 left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, std::size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            ::close(fd);
            failWith(error);
        }
        cursor += written;
        left -= written;
    }
    if (::close(fd) != 0)
        failWith(errno);
    if (::rename(temporary.constData(), target.constData()) != 0)
        failWith(errno);
}

bool DataFile::fileHolds(const QByteArray& text) const
{
    QFile file(m_metaFileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() != text.size())
        return false;
    constexpr qint64 chunk = qint64(1) << 20;
    QByteArray buffer(int(chunk), Qt::Uninitialized);
    for (qint64 at = 0; at < text.size();) {
        const qint64 read = file.read(buffer.data(), chunk);
        if (read <= 0 || std::memcmp(buffer.constData(), text.constData() + at, std::size_t(read)) != 0)
            return false;
        at += read;
    }
    return file.atEnd();
}

void DataFile::markRemoved()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_removed = true;
}

QString DataFile::metaFileName() const
{
    return m_metaFileName;
}

QString DataFile::dataFileName() const
{
    return m_dataFile.fileName();
}

QByteArray DataFile::metadataJson()
{
    return buildJson(m_properties, m_samples.load(), m_wavelengths.load());
}

void DataFile::growLocked(quint64 newSamples, quint64 newWavelengths)
{
    qint64 needed = 0;
    if (!bytesNeeded(newSamples, newWavelengths, &needed))
        fail(QStringLiteral("File can not be resized"));
    if (m_dataFile.size() < needed) {
        if (!m_dataFile.resize(needed))
            fail(QStringLiteral("File can not be resized"));
        m_dataFile.flush();
    }
    m_samples = newSamples;
    m_wavelengths = newWavelengths;
}

void DataFile::unmapCalibrationLocked()
{
    if (m_calibrationRegion)
        m_dataFile.unmap(m_calibrationRegion);
    m_calibrationRegion = nullptr;
    m_calibrationBytes = 0;
}

float* DataFile::mapCalibrationLocked()
{
    // wavelengths always fits a file offset once it is set: growth checked that.
    const qint64 bytes = qint64(sizeof(float) * m_wavelengths.load());
    if (bytes == 0)
        return nullptr;
    if (m_dataFile.size() < bytes) {
        if (!m_dataFile.resize(bytes))
            return nullptr;
        m_dataFile.flush();
    }
    uchar* region = nullptr;
    for (int attempt = 0; attempt < mapAttempts && !region; ++attempt)
        region = m_dataFile.map(0, bytes);
    m_calibrationRegion = region;
    m_calibrationBytes = region ? bytes : 0;
    return reinterpret_cast<float*>(region);
}

QByteArray DataFile::buildJson(const QVariantMap& properties, quint64 samples, quint64 wavelengths)
{
    // Both counts are bounded well below 2^63 (maxSamples; a file offset for the
    // wavelengths), so they are written as exact integers. Reading every row as a cell
    // access would, grows the table to a row per sample.
    m_metadata.ensureRowCount(int(samples));
    return MetadataJson::write(properties, samples, wavelengths, m_metadata);
}

void DataFile::loadMetadataRows(const QJsonArray& rows)
{
    // Row objects repeat the same keys; resolve each key to its column once.
    QHash<QString, int> columnsByKey;
    for (int row = 0; row < rows.size(); ++row) {
        const QJsonObject cells = rows.at(row).toObject();
        for (auto it = cells.constBegin(); it != cells.constEnd(); ++it) {
            auto column = columnsByKey.constFind(it.key());
            if (column == columnsByKey.cend())
                column = columnsByKey.insert(it.key(), m_metadata.columnIndex(it.key()));
            // A JSON null is an empty cell, the same as a missing member.
            if (!it.value().isNull())
                m_metadata.cell(row, column.value()) = it.value().toVariant();
        }
    }
}

DataFile::Mapping::Mapping(DataFile& file, quint64 firstColumn, quint64 row, quint64 count)
    : m_file(file)
    , m_region(file.map(firstColumn, row, count))
{
}

DataFile::Mapping::~Mapping()
{
    release();
}

void DataFile::Mapping::release()
{
    if (!m_held)
        return;
    m_held = false;
    m_file.unmap(m_region);
}

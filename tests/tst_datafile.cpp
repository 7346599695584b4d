/*
 * Tests a data set kept as two files: a JSON metadata file (.vki) with counts, properties and
 * per-sample rows, and a numbers file (.vkd) of 4-byte floats, calibration row first, accessed
 * through a shared Matrix handle. Each test builds a set in its own QTemporaryDir, mostly through
 * makeTwoByThree, acts through the handle, then checks the disk directly with readAll, inode,
 * FilesState or /proc/self/maps. Covered are refused opens, path naming, map/unmap bookkeeping and
 * bounds, growth of the numbers file, metadata saves that replace the file only when its text
 * changes, write failures under a file size limit and concurrent use. Errors the code throws are
 * compared as message text through errorOf.
 */
#include "data/datafile.h"
#include "data/matrix.h"
#include "data/matrixheader.h"

#include "errortext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{

// Path of a checked-in fixture under TOOLKIT_TEST_DATA; fixture("truncated", ".vki") names
// data_truncated.vki in that directory.
QString fixture(const QString& name, const QString& extension)
{
    return QStringLiteral(TOOLKIT_TEST_DATA "/data_") + name + extension;
}

// Copies the fixture pair data_<name>.vki/.vkd (whichever exist) to <dir>/set.*; returns
// the data set path without extension.
QString copyFixture(const QString& name, const QTemporaryDir& dir)
{
    // Every copy is named "set", whatever the fixture, so messages and paths do not depend on the
    // fixture name.
    const QString base = dir.filePath(QStringLiteral("set"));
    for (const QString& extension : { QStringLiteral(".vki"), QStringLiteral(".vkd") }) {
        // A fixture may lack one of the pair, as "no_numbers_file" does; only what exists is
        // copied, so the open meets the missing file.
        if (QFile::exists(fixture(name, extension)))
            QFile::copy(fixture(name, extension), base + extension);
    }
    // Without extension, the form Matrix takes.
    return base;
}

// An absent or unreadable file reads as empty, so this alone cannot tell a missing file from an
// empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    // The QFile closes when it goes out of scope.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates so the file holds exactly @p bytes; an empty array leaves a zero-length file.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // On failure the QVERIFY2 returns from this helper only, and the calling test goes on.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    file.write(bytes);
}

// Tests compare inodes to tell a file rewritten in place from one replaced by a new file; 0 means
// stat failed.
ino_t inode(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// What both files of a data set hold, to show that a refused operation left them alone.
struct FilesState {
    // The existence flags keep a missing file apart from an empty one, which readAll cannot do.
    bool metaExists;
    QByteArray meta;
    bool dataExists;
    QByteArray data;

    // @p base is the data set path without extension.
    static FilesState of(const QString& base)
    {
        return { QFileInfo(base + ".vki").isFile(), readAll(base + ".vki"),
            QFileInfo(base + ".vkd").isFile(), readAll(base + ".vkd") };
    }
    // Equal only when each file exists in both states or in neither and holds the same bytes.
    bool operator==(const FilesState& other) const
    {
        return metaExists == other.metaExists && meta == other.meta
            && dataExists == other.dataExists && data == other.data;
    }
};

// Makes writes past @p bytes fail with EFBIG for the current process while it lives: an
// honest write failure even for a user that file permissions do not stop.
class FileSizeLimit
{
public:
    // Only the soft limit is lowered; the previous limits are kept so the destructor can put them
    // back.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        // The default action of SIGXFSZ ends the process; ignoring it makes the oversized write
        // fail with EFBIG instead.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    // Restores the limit and the handler so later tests write without a cap.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    // Both the soft and hard limits as they were before.
    rlimit m_previous;
    // Handler in place before SIG_IGN, restored on destruction.
    void (*m_previousHandler)(int);
};

// A 2 x 3 data set whose numbers file holds 0, 1, ... 8 (calibration row first).
Matrix makeTwoByThree(const QString& base)
{
    // ReadWrite on a missing path creates both files.
    Matrix matrix(base, DataFile::ReadWrite);
    // The numbers file then holds (2 + 1) rows of 3 floats: 9 numbers, 36 bytes.
    matrix->setWavelengths(3);
    matrix->setSamples(2);
    // Numbers 0 to 2 of the file.
    float* calibration = matrix->calibration();
    for (int i = 0; i < 3; ++i)
        calibration[i] = float(i);
    // Sample row r, column c holds 3 * (r + 1) + c, which is also its index in the file: row 1,
    // column 2 holds 8 at number 8.
    for (quint64 row = 0; row < 2; ++row) {
        // The Mapping gives its region back when it leaves scope.
        DataFile::Mapping region(*matrix, 0, row);
        for (int column = 0; column < 3; ++column)
            region.data()[column] = float(3 * (row + 1) + column);
    }
    // The returned handle keeps the set open; metadata edits made through it are written when the
    // last handle closes.
    return matrix;
}

} // namespace

// Each slot uses its own temporary directory, so no test sees another's files; each *_data slot
// supplies the rows of the slot with the same name.
class tst_DataFile : public QObject
{
    Q_OBJECT

private slots:
    void newDataSetIsEmptyAndStaysEmpty();
    void truncateEmptiesNumbersOnly();
    void readOnlyNeverWrites();
    void openErrors_data();
    void openErrors();
    void roundTrip();
    void sparseMetadataRows();
    void pathRules_data();
    void pathRules();
    void mapBounds_data();
    void mapBounds();
    void growthKeepsStoredBytes();
    void growthFailures();
    void unmapCountsHandOuts();
    void removeDeletesBothFiles();
    void saveWritesOnlyChanges();
    void failedSaveKeepsPreviousFile();
    void unchangedCloseLeavesFileAlone();
    void unusualTextsLoadThroughQJsonDocument_data();
    void unusualTextsLoadThroughQJsonDocument();
    void kernelRowCopyBounds();
    void rowsShareBlockMappings();
    void regionsOutliveTheirBlockGrowing();
    void concurrentMapAndSave();
    void metaTypesAndHeaders();
};

// A set created and closed with nothing in it leaves a zero-length metadata file, which a later
// read-only open refuses.
void tst_DataFile::newDataSetIsEmptyAndStaysEmpty()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("fresh"));
    {
        Matrix matrix(base, DataFile::ReadWrite);
        QVERIFY(matrix);
        QCOMPARE(matrix->samples(), quint64(0));
        QCOMPARE(matrix->wavelengths(), quint64(0));
        QCOMPARE(matrix->metadata().rowCount(), 0);
        QCOMPARE(matrix->metadata().columnCount(), 0);
        QVERIFY(matrix->properties().isEmpty());
        // No wavelengths, so there is no calibration row to map.
        QVERIFY(matrix->calibration() == nullptr);
        QVERIFY(QFile::exists(base + ".vki"));
        QVERIFY(QFile::exists(base + ".vkd"));
    }
    // Closing an empty set writes nothing into the metadata file.
    QCOMPARE(QFileInfo(base + ".vki").size(), qint64(0));
    // The temporary Matrix is built and destroyed inside the lambda; only the message it raises is
    // compared.
    QCOMPARE(errorOf([&] { Matrix(base, DataFile::ReadOnly); }),
        QStringLiteral("Document does not contain valid Object"));
}

// ReadWriteTruncate empties the numbers file but keeps the metadata, counts and properties
// included.
void tst_DataFile::truncateEmptiesNumbersOnly()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("t"));
    {
        Matrix matrix = makeTwoByThree(base);
        matrix->property(QStringLiteral("note")) = QStringLiteral("kept");
    }
    // 36 bytes is 3 rows of 3 floats of 4 bytes.
    QCOMPARE(QFileInfo(base + ".vkd").size(), qint64(36));
    Matrix matrix(base, DataFile::ReadWriteTruncate);
    QCOMPARE(QFileInfo(base + ".vkd").size(), qint64(0));
    QCOMPARE(matrix->property(QStringLiteral("note")), QVariant("kept"));
    // Sample row 0 ends at number 6 (3 calibration numbers plus 3), which the emptied file cannot
    // hold, hence the refused map below.
    QCOMPARE(matrix->samples(), quint64(2));
    // The emptied numbers are no longer there to map, and that is reported, not read.
    QCOMPARE(errorOf([&] { matrix->map(0, 0); }),
        QStringLiteral("Trying to map outside the matrix. There are only 0 numbers, but "
                       "requested for up to 6 numbers."));
    // Setting the count it already has grows the emptied file back to its full 36 bytes.
    matrix->setSamples(2);
    QCOMPARE(QFileInfo(base + ".vkd").size(), qint64(36));
}

// In read-only mode edits and even a forced save are accepted in memory, but neither file changes
// and the metadata file is not even replaced with the same text.
void tst_DataFile::readOnlyNeverWrites()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("ro"));
    makeTwoByThree(base);
    const FilesState before = FilesState::of(base);
    const ino_t metaInode = inode(base + ".vki");
    {
        Matrix matrix(base, DataFile::ReadOnly);
        matrix->property(QStringLiteral("changed")) = true;
        matrix->cell(0, QStringLiteral("new")) = 1;
        matrix->save(true);
        // Sample row 1 holds numbers 6, 7 and 8, so row[2] is 8.
        const float* row = matrix->map(0, 1);
        QVERIFY(row);
        QCOMPARE(row[2], 8.0f);
        matrix->unmap(row);
        QCOMPARE(matrix->calibration()[1], 1.0f);
        // Resizing is refused with a message and the count stays at 2.
        QCOMPARE(
            errorOf([&] { matrix->setSamples(5); }), QStringLiteral("File can not be resized"));
        QCOMPARE(matrix->samples(), quint64(2));
    }
    QVERIFY(FilesState::of(base) == before);
    // Same inode: the metadata file was neither rewritten nor replaced.
    QCOMPARE(inode(base + ".vki"), metaInode);
}

// A row gives a fixture name (empty for none), where to put an obstacle (".vki" or ".vkd" makes a
// directory at that path, "empty" writes a zero-length metadata file), the mode passed to Matrix
// and the exact message expected. Mode 0 is the read-only mode, as the row names show; 3 is
// outside the modes.
void tst_DataFile::openErrors_data()
{
    QTest::addColumn<QString>("fixtureName");
    QTest::addColumn<QString>("directoryAt");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");

    // Messages must match the reported text character for character.
    const QString notObject = QStringLiteral("Document does not contain valid Object");
    const QString noCounts = QStringLiteral("Can not read number of samples and wavelenghts");
    QTest::newRow("missing, read-only") << ""
                                        << "" << 0 << "File does not exists";
    QTest::newRow("unknown mode") << ""
                                  << "" << 3 << "Can not open meta file";
    QTest::newRow("metadata path is a directory") << ""
                                                  << ".vki" << 1 << "Can not open meta file";
    QTest::newRow("numbers path is a directory") << ""
                                                 << ".vkd" << 1 << "Cannot open data file";
    QTest::newRow("no numbers file, read-only") << "no_numbers_file"
                                                << "" << 0 << "Cannot open data file";
    for (int mode : { 0, 1, 2 }) {
        const QByteArray suffix = ", mode " + QByteArray::number(mode);
        QTest::newRow("not json" + suffix) << "not_json"
                                           << "" << mode << "Document is not valid";
        // A top-level array is refused as not an object only in mode 0; modes 1 and 2 reach the
        // count check instead.
        QTest::newRow("array" + suffix) << "array"
                                        << "" << mode << (mode == 0 ? notObject : noCounts);
        QTest::newRow("samples only" + suffix) << "samples_only"
                                               << "" << mode << noCounts;
        QTest::newRow("null wavelengths" + suffix) << "null_wavelengths"
                                                   << "" << mode << noCounts;
        QTest::newRow("negative samples" + suffix)
            << "negative_samples"
            << "" << mode << "Number of samples must be a non-negative integer, not -2";
        QTest::newRow("fractional samples" + suffix)
            << "fractional_samples"
            << "" << mode << "Number of samples must be a non-negative integer, not 1.5";
        QTest::newRow("text samples" + suffix)
            << "text_samples"
            << "" << mode << "Number of samples must be a non-negative integer, not \"2\"";
        // 1e+20 is larger than the largest 64-bit unsigned value, so it is not taken as an integer
        // count.
        QTest::newRow("wavelengths beyond 64 bits" + suffix)
            << "wavelengths_beyond_64_bits"
            << "" << mode << "Number of wavelengths must be a non-negative integer, not 1e+20";
        // The limit is DataFile::maxSamples, as growthFailures shows; it is checked before the
        // numbers file length.
        QTest::newRow("huge samples, tiny numbers file" + suffix)
            << "huge_samples"
            << "" << mode
            << "Number of samples 1000000000000000000 exceeds the limit of 2147483645";
        QTest::newRow("huge wavelengths" + suffix)
            << "huge_wavelengths"
            << "" << mode
            << "2 samples of 1000000000000000000 wavelengths do not fit in a data file";
        // Two samples plus the calibration row of 3 floats need 3 * 3 * 4 = 36 bytes; the
        // fixture's file has 20.
        QTest::newRow("truncated numbers file" + suffix)
            << "truncated"
            << "" << mode
            << "Data file is too short: 2 samples of 3 wavelengths need 36 bytes, but it holds 20 "
               "bytes";
        // With no wavelengths the numbers file cannot bound the sample count, so the metadata rows
        // do: 5 samples but only 1 row.
        QTest::newRow("samples without rows or numbers" + suffix)
            << "rows_missing"
            << "" << mode
            << "Number of samples 5 exceeds the 1 metadata rows of a data set without wavelengths";
    }
    // Only the mode 0 case of a zero-length metadata file; mode 1 accepts it, as the ".vkd" case
    // relies on.
    QTest::newRow("empty metadata file, read-only") << ""
                                                    << "empty" << 0 << notObject;
}

// Besides the message, a refused open must leave both files as they were, present or absent and
// byte for byte.
void tst_DataFile::openErrors()
{
    QFETCH(QString, fixtureName);
    QFETCH(QString, directoryAt);
    QFETCH(int, mode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QString base = dir.filePath(QStringLiteral("set"));
    // Without a fixture, base names files that do not exist yet.
    if (!fixtureName.isEmpty())
        base = copyFixture(fixtureName, dir);
    if (directoryAt == QLatin1String("empty"))
        writeFile(base + ".vki", QByteArray());
    else if (!directoryAt.isEmpty()) {
        // A directory where a file is expected makes that file impossible to open.
        QVERIFY(QDir().mkpath(base + directoryAt));
        // An empty metadata file is accepted by a writable open, so only the numbers path stands
        // in the way.
        if (directoryAt == QLatin1String(".vkd"))
            writeFile(base + ".vki", QByteArray());
    }
    const FilesState before = FilesState::of(base);

    // The int mode is passed as it stands, which lets the row with 3 reach a mode outside the
    // known ones.
    QCOMPARE(errorOf([&] { Matrix(base, mode); }), message);
    QVERIFY2(FilesState::of(base) == before, "a refused open changed the files");
}

// Writes properties and cells of several value types, checks the JSON the set leaves on disk, then
// reopens it and reads everything back.
void tst_DataFile::roundTrip()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("round"));
    QVariantMap map;
    map.insert(QStringLiteral("unit"), QStringLiteral("mg/l"));
    {
        Matrix matrix = makeTwoByThree(base);
        matrix->property(QStringLiteral("Interpolation equation")) = QStringLiteral("y = 2x + 1");
        matrix->property(QStringLiteral("cached")) = QVariantList { QStringLiteral("src"), 3 };
        matrix->cell(0, QStringLiteral("Sample")) = QStringLiteral("std 1");
        matrix->cell(1, QStringLiteral("Sample")) = QStringLiteral("std 2");
        matrix->cell(0, QStringLiteral("Concentration")) = 1.25;
        matrix->cell(1, QStringLiteral("Flag")) = true;
        matrix->cell(1, QStringLiteral("Info")) = map;
        matrix->cell(0, QStringLiteral("Replicates")) = QVariantList { 1.0, 2.0 };
    }

    // The metadata file is one JSON object with the counts and a "data" array of one object per
    // sample.
    const QJsonObject written = QJsonDocument::fromJson(readAll(base + ".vki")).object();
    QCOMPARE(written.value(QStringLiteral("samples")).toInt(), 2);
    QCOMPARE(written.value(QStringLiteral("wavelengths")).toInt(), 3);
    QCOMPARE(written.value(QStringLiteral("data")).toArray().size(), 2);
    // Every row carries every column; a missing cell is written as null.
    const QJsonObject secondRow = written.value(QStringLiteral("data")).toArray().at(1).toObject();
    // Five is the number of distinct column names used across both rows.
    QCOMPARE(secondRow.size(), 5);
    QVERIFY(secondRow.value(QStringLiteral("Concentration")).isNull());
    // Four-space indentation, the layout QJsonDocument::Indented writes, as
    // unchangedCloseLeavesFileAlone also shows.
    QVERIFY(readAll(base + ".vki").contains("\n    \"samples\": 2"));

    Matrix matrix(base, DataFile::ReadOnly);
    QCOMPARE(matrix->samples(), quint64(2));
    QCOMPARE(matrix->wavelengths(), quint64(3));
    QCOMPARE(matrix->property(QStringLiteral("Interpolation equation")), QVariant("y = 2x + 1"));
    QCOMPARE(matrix->property(QStringLiteral("cached")).toList(),
        (QVariantList { QStringLiteral("src"), 3 }));
    // The counts show among the properties while the rows do not; those come back through
    // metadata() instead.
    QCOMPARE(matrix->properties().value(QStringLiteral("samples")).toInt(), 2);
    QVERIFY(!matrix->properties().contains(QStringLiteral("data")));
    // Columns come back sorted by name: every row names every column.
    QCOMPARE(matrix->metadata().columnNames(),
        QStringList({ "Concentration", "Flag", "Info", "Replicates", "Sample" }));
    const MetadataTable& metadata = matrix->metadata();
    QCOMPARE(metadata.value(0, QStringLiteral("Concentration")), QVariant(1.25));
    // A cell written as null reads back as an invalid QVariant.
    QVERIFY(!metadata.value(1, QStringLiteral("Concentration")).isValid());
    QCOMPARE(metadata.value(1, QStringLiteral("Flag")), QVariant(true));
    QCOMPARE(metadata.value(1, QStringLiteral("Info")).toMap(), map);
    QCOMPARE(metadata.value(0, QStringLiteral("Replicates")).toList(), (QVariantList { 1, 2 }));
    QCOMPARE(metadata.value(1, QStringLiteral("Sample")), QVariant("std 2"));

    const float* calibration = matrix->calibration();
    QVERIFY(calibration);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(calibration[i], float(i));
    for (quint64 row = 0; row < 2; ++row) {
        DataFile::Mapping region(*matrix, 0, row);
        for (int column = 0; column < 3; ++column)
            QCOMPARE(region.data()[column], float(3 * (row + 1) + column));
    }
}

// The fixture holds more rows than its sample count; all load, but the close writes only as many
// rows as there are samples, here 2.
void tst_DataFile::sparseMetadataRows()
{
    QTemporaryDir dir;
    const QString base = copyFixture(QStringLiteral("sparse_rows"), dir);
    {
        Matrix matrix(base, DataFile::ReadWrite);
        const MetadataTable& metadata = matrix->metadata();
        // Columns in the order first met, ":" removed; elements beyond "samples" load too.
        QCOMPARE(metadata.columnNames(), QStringList({ "Concentration", "Sample", "Extracol" }));
        QCOMPARE(metadata.rowCount(), 3);
        QVERIFY(!metadata.value(1, QStringLiteral("Concentration")).isValid());
        QCOMPARE(
            metadata.value(2, QStringLiteral("Concentration")).toList(), (QVariantList { 1, 2 }));
        QCOMPARE(matrix->property(QStringLiteral("Operator")), QVariant("lab 2"));
    }
    const QJsonArray rows
        = QJsonDocument::fromJson(readAll(base + ".vki")).object().value("data").toArray();
    QCOMPARE(rows.size(), 2);
    // A cell missing from a row is written as an explicit null.
    QVERIFY(rows.at(1).toObject().contains(QStringLiteral("Concentration")));
    QVERIFY(rows.at(1).toObject().value(QStringLiteral("Concentration")).isNull());
    QCOMPARE(
        rows.at(1).toObject().value(QStringLiteral("Sample")).toString(), QStringLiteral("std 2"));
}

// Only a lowercase ".vki" counts as the extension; "a.VKI" gets ".vki" appended. Backslashes
// become slashes.
void tst_DataFile::pathRules_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("metaName");
    QTest::addColumn<QString>("dataName");
    QTest::newRow("plain") << "a"
                           << "a.vki"
                           << "a.vkd";
    QTest::newRow("with extension") << "a.vki"
                                    << "a.vki"
                                    << "a.vkd";
    QTest::newRow("extension in capitals") << "a.VKI"
                                           << "a.VKI.vki"
                                           << "a.VKI.vkd";
    QTest::newRow("dotted name") << "run.1"
                                 << "run.1.vki"
                                 << "run.1.vkd";
    QTest::newRow("backslashes") << "x\\y\\a"
                                 << "x/y/a.vki"
                                 << "x/y/a.vkd";
}

// The metadata name keeps the path as given apart from slashes, while the numbers name is
// absolute, hence absoluteFilePath here.
void tst_DataFile::pathRules()
{
    QFETCH(QString, given);
    QFETCH(QString, metaName);
    QFETCH(QString, dataName);
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    Matrix matrix(root + given, DataFile::ReadWrite);
    QCOMPARE(matrix->metaFileName(), root + metaName);
    QCOMPARE(matrix->dataFileName(), QFileInfo(root + dataName).absoluteFilePath());
    QVERIFY(QFileInfo(root + metaName).isFile());
    QVERIFY(QFileInfo(root + dataName).isFile());

    // A relative path stays relative for the metadata file; the numbers file is absolute.
    const QString previous = QDir::currentPath();
    // The current directory is process-wide; it is restored right after the relative handle is
    // made.
    QDir::setCurrent(dir.path());
    Matrix relative(QStringLiteral("rel\\b"), DataFile::ReadWrite);
    QDir::setCurrent(previous);
    QCOMPARE(relative->metaFileName(), QStringLiteral("rel/b.vki"));
    QCOMPARE(relative->dataFileName(), root + QStringLiteral("rel/b.vkd"));
}

// A row gives the first column, the sample row, the count, the value of the first number expected,
// and the end of the request reported when refused (empty when the map succeeds). Sample row r
// starts at number 3 * (r + 1), so the end is 3 * (row + 1) + firstColumn + count: "past row end"
// asks up to 6 + 2 + 2 = 10, "row 2 whole" up to 9 + 3 = 12.
void tst_DataFile::mapBounds_data()
{
    QTest::addColumn<quint64>("firstColumn");
    QTest::addColumn<quint64>("row");
    QTest::addColumn<quint64>("count");
    QTest::addColumn<int>("firstNumber");
    QTest::addColumn<QString>("requested");
    // DataFile::all maps to the end of the row, 3 numbers.
    QTest::newRow("row 0 whole") << quint64(0) << quint64(0) << DataFile::all << 3 << "";
    QTest::newRow("row 1 whole") << quint64(0) << quint64(1) << DataFile::all << 6 << "";
    // Sample row 1 starts at number 6; column 1 gives 7.
    QTest::newRow("row 1 tail") << quint64(1) << quint64(1) << quint64(2) << 7 << "";
    QTest::newRow("row 2 whole") << quint64(0) << quint64(2) << DataFile::all << 0 << "12";
    QTest::newRow("past row end") << quint64(2) << quint64(1) << quint64(2) << 0 << "10";
    // 3 + (2^64 - 1) + 1 = 18446744073709551619: the reported end is the exact sum, not wrapped to
    // 64 bits.
    QTest::newRow("huge column") << quint64(UINT64_MAX) << quint64(0) << quint64(1) << 0
                                 << "18446744073709551619";
    // (2^64) * 3 + 3 = 55340232221128654851, again without wrapping.
    QTest::newRow("huge row") << quint64(0) << quint64(UINT64_MAX) << DataFile::all << 0
                              << "55340232221128654851";
    // 3 + 0 + (2^64 - 2) = 18446744073709551617.
    QTest::newRow("huge count") << quint64(0) << quint64(0) << quint64(UINT64_MAX - 1) << 0
                                << "18446744073709551617";
}

void tst_DataFile::mapBounds()
{
    QFETCH(quint64, firstColumn);
    QFETCH(quint64, row);
    QFETCH(quint64, count);
    QFETCH(int, firstNumber);
    QFETCH(QString, requested);
    QTemporaryDir dir;
    Matrix matrix = makeTwoByThree(dir.filePath(QStringLiteral("m")));
    QCOMPARE(QFileInfo(matrix->dataFileName()).size(), qint64(36));

    // An empty expected end means the map must succeed.
    if (requested.isEmpty()) {
        float* region = matrix->map(firstColumn, row, count);
        QVERIFY(region);
        // A count of DataFile::all covers the whole row of 3.
        const int length = count == DataFile::all ? 3 : int(count);
        for (int i = 0; i < length; ++i)
            QCOMPARE(region[i], float(firstNumber + i));
        matrix->unmap(region);
    } else {
        QCOMPARE(errorOf([&] { matrix->map(firstColumn, row, count); }),
            QStringLiteral("Trying to map outside the matrix. There are only 9 numbers, but "
                           "requested for up to %1 numbers.")
                .arg(requested));
    }
    // Neither a given-back region nor a refused map stays counted.
    QCOMPARE(matrix->mappedRegionCount(), quint64(0));
}

// Widening the rows keeps every stored float at its byte offset and appends zeros; the same bytes
// are then read with the new row length.
void tst_DataFile::growthKeepsStoredBytes()
{
    QTemporaryDir dir;
    Matrix matrix = makeTwoByThree(dir.filePath(QStringLiteral("g")));
    const QByteArray before = readAll(matrix->dataFileName());

    matrix->setWavelengths(5);
    QCOMPARE(matrix->wavelengths(), quint64(5));
    // (2 + 1) rows of 5 floats of 4 bytes is 60 bytes.
    QCOMPARE(QFileInfo(matrix->dataFileName()).size(), qint64(60));
    const QByteArray after = readAll(matrix->dataFileName());
    QCOMPARE(after.left(36), before);
    QCOMPARE(after.mid(36), QByteArray(24, '\0'));
    // The same bytes read with the new row length.
    DataFile::Mapping first(*matrix, 0, 0);
    QCOMPARE(first.data()[0], 5.0f);
    QCOMPARE(first.data()[3], 8.0f);
    QCOMPARE(first.data()[4], 0.0f);
    // Number 4 was sample row 0, column 1, holding 4.
    QCOMPARE(matrix->calibration()[4], 4.0f);

    // Fewer rows never shrink the file.
    matrix->setSamples(1);
    // A smaller sample count keeps the 60 bytes.
    QCOMPARE(QFileInfo(matrix->dataFileName()).size(), qint64(60));
}

// Oversized requests are refused with a message and change nothing: counts, file length and stored
// numbers stay as they were.
void tst_DataFile::growthFailures()
{
    QTemporaryDir dir;
    Matrix matrix = makeTwoByThree(dir.filePath(QStringLiteral("f")));
    // 3 rows of 2^62 floats of 4 bytes do not fit in 64 bits.
    QCOMPARE(errorOf([&] { matrix->setWavelengths(quint64(1) << 62); }),
        QStringLiteral("File can not be resized"));
    QCOMPARE(errorOf([&] { matrix->setWavelengths(UINT64_MAX); }),
        QStringLiteral("File can not be resized"));
    // maxSamples + 1 is 2147483646, refused by the sample limit rather than by the resize.
    QCOMPARE(errorOf([&] { matrix->setSamples(DataFile::maxSamples + 1); }),
        QStringLiteral("Number of samples 2147483646 exceeds the limit of 2147483645"));
    QCOMPARE(matrix->samples(), quint64(2));
    QCOMPARE(matrix->wavelengths(), quint64(3));
    QCOMPARE(QFileInfo(matrix->dataFileName()).size(), qint64(36));
    QCOMPARE(matrix->calibration()[2], 2.0f);
}

// Each map of a region counts one hand-out, even when it returns the same address; each unmap
// gives one back, and the region stays usable until the last.
void tst_DataFile::unmapCountsHandOuts()
{
    QTemporaryDir dir;
    Matrix matrix = makeTwoByThree(dir.filePath(QStringLiteral("u")));
    float* first = matrix->map(0, 1);
    float* second = matrix->map(0, 1);
    // Mapping the same row twice returns the same address.
    QCOMPARE(second, first);
    QCOMPARE(matrix->mappedRegionCount(), quint64(2));

    matrix->unmap(first);
    QCOMPARE(matrix->mappedRegionCount(), quint64(1));
    // Still mapped: one hand-out is outstanding.
    second[0] = 42.0f;
    matrix->unmap(second);
    QCOMPARE(matrix->mappedRegionCount(), quint64(0));
    // Unmapping a region no longer out, an address that is not a region, the calibration row or
    // null leaves the count unchanged.
    matrix->unmap(second);
    float local = 0.0f;
    matrix->unmap(&local);
    matrix->unmap(matrix->calibration());
    matrix->unmap(nullptr);
    QCOMPARE(matrix->mappedRegionCount(), quint64(0));

    // Empty regions are null, counted, and given back like any other.
    float* empty = matrix->map(3, 0, 0);
    QVERIFY(empty == nullptr);
    QCOMPARE(matrix->mappedRegionCount(), quint64(1));
    matrix->unmap(empty);
    QCOMPARE(matrix->mappedRegionCount(), quint64(0));

    // A fresh mapping after the last give-back sees what was written through the old one.
    DataFile::Mapping again(*matrix, 0, 1);
    QCOMPARE(again.data()[0], 42.0f);
}

// remove() deletes both files and empties this handle; a copy of the handle stays usable, yet
// neither saving nor closing it recreates the files.
void tst_DataFile::removeDeletesBothFiles()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("r"));
    Matrix matrix = makeTwoByThree(base);
    // A copy of the handle, not a second open of the files.
    Matrix other = matrix;
    const QString meta = matrix->metaFileName();
    const QString data = matrix->dataFileName();

    matrix.remove();
    QVERIFY(!matrix);
    QVERIFY(!QFile::exists(meta));
    QVERIFY(!QFile::exists(data));
    // The other handle still reads its numbers, and closing it brings nothing back.
    QCOMPARE(other->calibration()[2], 2.0f);
    other->save(true);
    other = Matrix();
    QVERIFY(!QFile::exists(meta));
    QVERIFY(!QFile::exists(data));

    Matrix last = makeTwoByThree(base);
    last.remove();
    QVERIFY(!QFile::exists(base + ".vki"));
    QVERIFY(!QFile::exists(base + ".vkd"));
    // remove() on a null handle does nothing.
    Matrix none;
    none.remove();
    QVERIFY(!none);
}

// save(false) writes only when the metadata text differs from the file; save(true) replaces the
// file anyway, under a new inode, with the same text.
void tst_DataFile::saveWritesOnlyChanges()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("s"));
    Matrix matrix = makeTwoByThree(base);
    matrix->save(false);
    const QByteArray text = readAll(base + ".vki");
    // The file holds exactly the text metadataJson() produces.
    QCOMPARE(text, matrix->metadataJson());
    const ino_t written = inode(base + ".vki");

    matrix->save(false);
    // Unchanged text: the file is left alone.
    QCOMPARE(inode(base + ".vki"), written);
    matrix->save(true);
    // A forced save puts a new file in place, hence the new inode.
    QVERIFY(inode(base + ".vki") != written);
    QCOMPARE(readAll(base + ".vki"), text);

    matrix->cell(1, QStringLiteral("Sample")) = QStringLiteral("x");
    matrix->save(false);
    QVERIFY(readAll(base + ".vki").contains("\"Sample\": \"x\""));

    // The replacement keeps the permissions of the file it replaces.
    const QFile::Permissions restricted = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(base + ".vki", restricted));
    matrix->save(true);
    // Where the test's user owns the file, QFile also reports ReadUser and WriteUser, which mirror
    // the owner bits; they are masked out before comparing.
    QCOMPARE(QFile::permissions(base + ".vki") & ~(QFile::ReadUser | QFile::WriteUser), restricted);
}

// A save larger than the size limit fails with a message naming the file; the previous metadata
// file stays, and no temporary file is left beside it.
void tst_DataFile::failedSaveKeepsPreviousFile()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("crash"));
    Matrix matrix = makeTwoByThree(base);
    // The previous file is written before the limit is set.
    matrix->save(true);
    const QByteArray previous = readAll(base + ".vki");
    // 4096 characters make the new text far larger than the 64-byte limit.
    matrix->property(QStringLiteral("Notes")) = QString(4096, QLatin1Char('n'));

    QString error;
    QByteArray afterFailedSave;
    QByteArray afterFailedClose;
    {
        // Nothing is reported inside this block: the test's own output may be a file.
        FileSizeLimit limit(64);
        // errorOf catches the failure here, so nothing escapes the block while the limit is in
        // place.
        error = errorOf([&] { matrix->save(true); });
        afterFailedSave = readAll(base + ".vki");
        // Closing with the same failure keeps the previous file too; the close only warns.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Can not save metadata file"));
        // Dropping the last handle closes the set, which tries to save once more.
        matrix = Matrix();
        afterFailedClose = readAll(base + ".vki");
    }
    QVERIFY2(
        error.startsWith(
            QStringLiteral("Can not save metadata file %1: ").arg(base + QStringLiteral(".vki"))),
        qPrintable(error));
    QCOMPARE(afterFailedSave, previous);
    QCOMPARE(afterFailedClose, previous);
    // Only the two set files remain; no partial file from either failed save.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({ "crash.vkd", "crash.vki" }));
    // The kept file still opens.
    Matrix reopened(base, DataFile::ReadOnly);
    QCOMPARE(reopened->samples(), quint64(2));
}

void tst_DataFile::unchangedCloseLeavesFileAlone()
{
    // Rewriting a file with the text it holds would only move its modification time, and
    // the matrix cache takes that as a changed source.
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("k"));
    {
        Matrix matrix = makeTwoByThree(base);
        matrix->cell(0, QStringLiteral("Name")) = QStringLiteral("a");
    }
    const ino_t first = inode(base + ".vki");
    const QByteArray text = readAll(base + ".vki");
    {
        // Opening and closing without edits leaves inode and bytes alone.
        Matrix reopened(base, DataFile::ReadWrite);
        QCOMPARE(reopened->cell(0, QStringLiteral("Name")).toString(), QStringLiteral("a"));
    }
    QCOMPARE(inode(base + ".vki"), first);
    QCOMPARE(readAll(base + ".vki"), text);

    {
        Matrix reopened(base, DataFile::ReadWrite);
        // One change makes the close replace the file.
        reopened->cell(1, QStringLiteral("Name")) = QStringLiteral("b");
    }
    QVERIFY(inode(base + ".vki") != first);
    QVERIFY(readAll(base + ".vki").contains("\"Name\": \"b\""));

    // The same content in another layout is written back in this writer's layout.
    const QJsonDocument document = QJsonDocument::fromJson(readAll(base + ".vki"));
    // Same content, compact layout, written in place.
    writeFile(base + ".vki", document.toJson(QJsonDocument::Compact));
    const ino_t compact = inode(base + ".vki");
    {
        // No edits, but the text differs from this writer's layout, so the close rewrites it: the
        // write follows the text, not the content.
        Matrix reopened(base, DataFile::ReadWrite);
    }
    QVERIFY(inode(base + ".vki") != compact);
    // The rewritten file is exactly the Indented form of the same document.
    QCOMPARE(readAll(base + ".vki"), document.toJson(QJsonDocument::Indented));
}

void tst_DataFile::unusualTextsLoadThroughQJsonDocument_data()
{
    // Texts the quick reader leaves to QJsonDocument, which reads them its own way.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QVariant>("cell");
    QTest::addColumn<QVariant>("note");
    // QJsonDocument keeps the last value of a duplicated member, 2.
    QTest::newRow("duplicate member in a row")
        << QByteArray("{\"data\": [{\"a\": 1, \"a\": 2}], \"samples\": 1, \"wavelengths\": 0}")
        << QVariant(qlonglong(2)) << QVariant();
    QTest::newRow("raw control character")
        << QByteArray("{\"data\": [{\"a\": \"x\x01\"}], \"note\": 1., \"samples\": 1, "
                      "\"wavelengths\": 0}")
        << QVariant(QStringLiteral("x\x01")) << QVariant(qlonglong(1));
    // A lone surrogate escape stays as one QChar, while a paired escape becomes one code point.
    QTest::newRow("unpaired surrogate escape")
        << QByteArray("{\"data\": [{\"a\": \"\\ud800\"}], \"note\": \"\\ud83d\\ude00\", "
                      "\"samples\": 1, \"wavelengths\": 0}")
        << QVariant(QString(QChar(0xd800))) << QVariant(QString::fromUcs4(U"\U0001F600"));
}

void tst_DataFile::unusualTextsLoadThroughQJsonDocument()
{
    QFETCH(QByteArray, text);
    QFETCH(QVariant, cell);
    QFETCH(QVariant, note);
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("u"));
    writeFile(base + ".vki", text);
    // An empty numbers file fits a set with no wavelengths.
    writeFile(base + ".vkd", QByteArray());
    Matrix matrix(base, DataFile::ReadOnly);
    QCOMPARE(matrix->metadata().value(0, QStringLiteral("a")), cell);
    // The type is compared too, so an integer cell read back as a double would fail.
    QCOMPARE(matrix->metadata().value(0, QStringLiteral("a")).userType(), cell.userType());
    QCOMPARE(matrix->properties().value(QStringLiteral("note")), note);
}

// copyRowsFrom copies whole sample rows from another set with the same row length; it returns
// false, without an error, where it does not apply.
void tst_DataFile::kernelRowCopyBounds()
{
    QTemporaryDir dir;
    Matrix source = makeTwoByThree(dir.filePath(QStringLiteral("from")));
    Matrix target(dir.filePath(QStringLiteral("to")), DataFile::ReadWrite);
    target->setWavelengths(3);
    target->setSamples(2);
    QVERIFY2(target->copyRowsFrom(*source, 0, 2), "the kernel copy is not available here");
    // One region of 6 numbers spans both sample rows, holding the source's numbers 3 to 8.
    DataFile::Mapping copied(*target, 0, 0, 6);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(copied.data()[i], float(3 + i));
    // release() gives the region back before the Mapping leaves scope.
    copied.release();
    QCOMPARE(target->mappedRegionCount(), quint64(0));

    // Past the end of a numbers file: the message mapping the first missing row gives.
    QCOMPARE(errorOf([&] { target->copyRowsFrom(*source, 1, 2); }),
             QStringLiteral("Trying to map outside the matrix. There are only 9 numbers, but "
                            "requested for up to 12 numbers."));
    // Another row length, or the data set itself: not a kernel copy.
    Matrix wider(dir.filePath(QStringLiteral("wide")), DataFile::ReadWrite);
    wider->setWavelengths(4);
    wider->setSamples(2);
    // Row lengths differ (4 against 3): refused by returning false.
    QVERIFY(!wider->copyRowsFrom(*source, 0, 1));
    // Copying a set onto itself is refused the same way.
    QVERIFY(!source->copyRowsFrom(*source, 0, 1));
}

// Mappings of @p path in this process right now.
int mappingsOf(const QString& path)
{
    // Each mapped range of the file is one line in /proc/self/maps naming its path; -1 where the
    // file cannot be read.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    return maps.readAll().count(QFile::encodeName(path).constData());
}

// The numbers file is mapped in blocks of DataFile::blockBytes; rows of one block share a mapping,
// and a row across a block boundary must still read as one run of floats.
void tst_DataFile::rowsShareBlockMappings()
{
    // Rows of 1000 floats: 4000 bytes, so some rows cross a block boundary.
    QTemporaryDir dir;
    const quint64 rows = 3000;
    const quint64 columns = 1000;
    Matrix matrix(dir.filePath(QStringLiteral("blocks")), DataFile::ReadWrite);
    matrix->setWavelengths(columns);
    matrix->setSamples(rows);
    {
        // Written around the mappings, so that reading them back checks their addressing.
        QFile numbers(matrix->dataFileName());
        QVERIFY(numbers.open(QIODevice::ReadWrite));
        // All rows including the calibration row; number i holds i, so sample row r, column c
        // holds (r + 1) * 1000 + c.
        std::vector<float> all((rows + 1) * columns);
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = float(i);
        QCOMPARE(numbers.write(reinterpret_cast<const char*>(all.data()), qint64(all.size() * 4)),
                 qint64(all.size() * 4));
    }
    static_assert(DataFile::blockBytes == 4194304, "the crossing row below assumes 4 MiB blocks");
    // Sample row 1047 is file row 1048: 1048 * 4000 = 4,192,000 up to 4,196,000, across the
    // boundary at 4,194,304.
    const quint64 crossing = 1047; // bytes 4,192,000 to 4,196,000
    QVERIFY((crossing + 1) * columns * 4 < quint64(DataFile::blockBytes));
    QVERIFY((crossing + 2) * columns * 4 > quint64(DataFile::blockBytes));

    // Rows of one block come from one mapping: their addresses follow each other.
    float* row10 = matrix->map(0, 10);
    float* row11 = matrix->map(0, 11);
    // Adjacent rows of one block lie one row, 1000 floats, apart.
    QCOMPARE(row11 - row10, qptrdiff(columns));
    float* across = matrix->map(0, crossing);
    // First number of the crossing row is 1048 * 1000 = 1,048,000.
    QCOMPARE(across[0], float((crossing + 1) * columns));
    QCOMPARE(across[columns - 1], float((crossing + 2) * columns - 1));
    matrix->unmap(across);
    matrix->unmap(row10);
    matrix->unmap(row11);

    // Every row, one mapped and given back at a time, to check the block addressing throughout.
    for (quint64 row = 0; row < rows; ++row) {
        DataFile::Mapping region(*matrix, 0, row);
        if (region.data()[0] != float((row + 1) * columns)
            || region.data()[columns - 1] != float((row + 2) * columns - 1))
            QFAIL(qPrintable(QStringLiteral("row %1 reads wrong numbers").arg(row)));
    }
    QCOMPARE(matrix->mappedRegionCount(), quint64(0));
    // With nothing out, at most the idle blocks and the calibration row stay mapped.
    matrix->calibration();
    const int mappings = mappingsOf(matrix->dataFileName());
    QVERIFY2(mappings >= 1 && mappings <= DataFile::idleBlocks + 1,
             qPrintable(QString::number(mappings)));
}

void tst_DataFile::regionsOutliveTheirBlockGrowing()
{
    QTemporaryDir dir;
    Matrix matrix = makeTwoByThree(dir.filePath(QStringLiteral("grow")));
    float* before = matrix->map(0, 0); // its block's mapping ends with the file
    // 101 rows of 3 floats is 1212 bytes, still inside the first block, whose earlier mapping
    // ended at 36 bytes.
    matrix->setSamples(100);
    float* later = matrix->map(0, 90); // in the same block, past that end
    QVERIFY(later);
    // Rows added by growth read as zero.
    QCOMPARE(later[2], 0.0f);
    // The earlier region stays valid and shares the file with the new mapping.
    before[1] = 7.5f;
    float* again = matrix->map(0, 0);
    QCOMPARE(again[1], 7.5f);
    // Number 3, sample row 0 column 0, as makeTwoByThree wrote it.
    QCOMPARE(again[0], 3.0f);
    // Three hand-outs: before, later and again.
    QCOMPARE(matrix->mappedRegionCount(), quint64(3));
    matrix->unmap(before);
    matrix->unmap(later);
    matrix->unmap(again);
    QCOMPARE(matrix->mappedRegionCount(), quint64(0));
    DataFile::Mapping check(*matrix, 0, 0);
    // After every region is given back, the write through the first one is still in the file.
    QCOMPARE(check.data()[1], 7.5f);
}

// Three threads map and fill rows while a fourth edits metadata, maps the calibration row and
// forces saves; no map may fail or return two addresses for one row, and nothing may stay counted.
void tst_DataFile::concurrentMapAndSave()
{
    QTemporaryDir dir;
    const quint64 rows = 64;
    const quint64 columns = 16;
    Matrix matrix(dir.filePath(QStringLiteral("c")), DataFile::ReadWrite);
    matrix->setWavelengths(columns);
    matrix->setSamples(rows);

    // Threads record failures in this flag; it is checked on the main thread after join.
    std::atomic<bool> failed { false };
    std::vector<std::thread> workers;
    const int writers = 3;
    for (int worker = 0; worker < writers; ++worker) {
        workers.emplace_back([&, worker] {
            // Seeded with the worker number, so each run picks the same rows.
            std::mt19937 random { unsigned(worker) };
            for (int round = 0; round < 400; ++round) {
                // Each worker owns the rows congruent to its number.
                const quint64 row = quint64(worker) + writers * (random() % (rows / writers));
                float* region = matrix->map(0, row);
                float* again = matrix->map(0, row);
                if (!region || region != again)
                    failed = true;
                else
                    for (quint64 column = 0; column < columns; ++column)
                        region[column] = float(row * 1000 + column);
                matrix->unmap(again);
                matrix->unmap(region);
            }
        });
    }
    workers.emplace_back([&] {
        for (int round = 0; round < 40; ++round) {
            // round is below 64, so row round gets the value round, and row 39 ends with 39.
            matrix->metadata().setValue(round % int(rows), QStringLiteral("round"), round);
            if (!matrix->calibration())
                failed = true;
            matrix->save(true);
        }
    });
    for (std::thread& worker : workers)
        worker.join();

    QVERIFY(!failed.load());
    QCOMPARE(matrix->mappedRegionCount(), quint64(0));
    for (quint64 row = 0; row < rows; ++row) {
        DataFile::Mapping region(*matrix, 0, row);
        const float value = region.data()[columns - 1];
        // 0 for rows no worker picked, otherwise the one value the owning worker writes.
        QVERIFY(value == 0.0f || value == float(row * 1000 + columns - 1));
    }
    QCOMPARE(matrix->metadata().value(39, QStringLiteral("round")), QVariant(39));
}

void tst_DataFile::metaTypesAndHeaders()
{
    // Registering a second time must not fail.
    registerDataMetaTypes();
    registerDataMetaTypes();
    QVERIFY(QMetaType::type("Matrix") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("MatrixHeader") != QMetaType::UnknownType);
    QCOMPARE(QMetaType::type("Matrix"), qMetaTypeId<Matrix>());

    QTemporaryDir dir;
    Matrix matrix = makeTwoByThree(dir.filePath(QStringLiteral("h")));
    matrix->property(QStringLiteral("p")) = 1;
    matrix->cell(1, QStringLiteral("Intensity")) = 3.5;
    const QVariant carried = QVariant::fromValue(matrix);
    // A handle carried through QVariant compares equal to the original.
    QVERIFY(carried.value<Matrix>() == matrix);

    // A null handle or header yields a null header.
    QVERIFY(makeHeader(Matrix()).isNull());
    QVERIFY(cloneHeader(MatrixHeader()).isNull());
    // The header copies the set's properties and metadata.
    const MatrixHeader header = makeHeader(matrix);
    QVERIFY(header);
    QCOMPARE(header->properties.value(QStringLiteral("p")), QVariant(1));
    QCOMPARE(header.columnNames(), QStringList({ "Intensity" }));
    QCOMPARE(header->metadata.value(1, QStringLiteral("Intensity")), QVariant(3.5));

    const MatrixHeader clone = cloneHeader(header);
    // Asking the index of an unknown column adds it, as the next comparison shows.
    clone->metadata.columnIndex(QStringLiteral("Intensity_SD"));
    clone->properties.insert(QStringLiteral("q"), 2);
    QCOMPARE(clone.columnNames(), QStringList({ "Intensity", "Intensity_SD" }));
    // The clone is independent: its new column and property do not reach the header.
    QCOMPARE(header.columnNames(), QStringList({ "Intensity" }));
    QVERIFY(!header->properties.contains(QStringLiteral("q")));
    // Nor do they reach the set the header came from.
    QCOMPARE(matrix->metadata().columnCount(), 1);
    QCOMPARE(QVariant::fromValue(clone).value<MatrixHeader>(), clone);
}

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(tst_DataFile)
#include "tst_datafile.moc"

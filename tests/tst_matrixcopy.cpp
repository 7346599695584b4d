/*
 * Tests MatrixCopy, which copies chosen parts of one data set into another: row and column counts,
 * properties, calibration, metadata and numbers. It reports progress per block of rows and honours
 * a stop request between blocks. Numbers go through DataFilePrivate::rangeCopy, a function pointer
 * that RangeCopyStandIn swaps for scripted behaviour to force each fallback and failure path.
 * Helpers build filled and empty data sets in a QTemporaryDir and read numbers and calibration
 * back for comparison. RecordingCopy logs every progress value set, so tests can check the exact
 * sequence.
 */
#include "common/algorithmoperationstopped.h"
#include "common/algorithmoperationwrongparameters.h"
#include "data/datafile_p.h"
#include "data/matrixcopy.h"

#include "errortext.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace
{

// Records every progress value set, not only the changes that are announced.
class RecordingCopy : public MatrixCopy
{
public:
    // Filled in call order by the override below, including the 0 set when start resets the
    // operation.
    QList<double> progressSet;

protected:
    // Records p before calling the base, so values the base does not announce still appear.
    void setComputationProgress(double p) override
    {
        progressSet.append(p);
        MatrixCopy::setComputationProgress(p);
    }
};

// Gives each cell a distinct, nonzero value while column < 10; for example, row 2, column 3 gives
// 23.5. A copy into zeros or a shifted copy therefore shows up.
float sampleValue(quint64 row, quint64 column)
{
    return float(row) * 10.0f + float(column) + 0.5f;
}

// A data set of the given size with numbers, calibration, metadata and properties set.
Matrix makeSource(const QString& path, quint64 rows, quint64 columns)
{
    Matrix matrix(path, DataFile::ReadWrite);
    matrix->setWavelengths(columns);
    matrix->setSamples(rows);
    // One calibration float per column: 400 plus the column index.
    float* calibration = matrix->calibration();
    for (quint64 column = 0; column < columns; ++column)
        calibration[column] = 400.0f + float(column);
    for (quint64 row = 0; row < rows; ++row) {
        // Each Mapping maps one row, starting at column 0, and is released when it goes out of
        // scope at the end of the row.
        DataFile::Mapping region(*matrix, 0, row);
        for (quint64 column = 0; column < columns; ++column)
            region.data()[column] = sampleValue(row, column);
        // The two metadata columns, Sample and Concentration, are created by first use;
        // singleParts counts exactly these 2.
        matrix->cell(int(row), QStringLiteral("Sample")) = QStringLiteral("s%1").arg(row);
        matrix->cell(int(row), QStringLiteral("Concentration")) = double(row) / 2;
    }
    // cached is set here so that allPartsIntoFreshDataSet can show the destination's own value
    // surviving.
    matrix->property(QStringLiteral("Operator")) = QStringLiteral("lab 2");
    matrix->property(QStringLiteral("cached")) = QStringLiteral("from source");
    return matrix;
}

// Only the sizes are set; the tests treat its numbers as zeros and its metadata and properties as
// empty.
Matrix makeEmpty(const QString& path, quint64 rows, quint64 columns)
{
    Matrix matrix(path, DataFile::ReadWrite);
    matrix->setWavelengths(columns);
    matrix->setSamples(rows);
    return matrix;
}

// Reads all numbers row by row through one Mapping per row, so each region is released before the
// next is taken.
QVector<float> numbers(const Matrix& matrix)
{
    QVector<float> all;
    for (quint64 row = 0; row < matrix->samples(); ++row) {
        DataFile::Mapping region(*matrix, 0, row);
        for (quint64 column = 0; column < matrix->wavelengths(); ++column)
            all.append(region.data()[column]);
    }
    return all;
}

// Gives an empty vector when the data set has no calibration block.
QVector<float> calibrationOf(const Matrix& matrix)
{
    const float* calibration = matrix->calibration();
    QVector<float> row;
    for (quint64 column = 0; calibration && column < matrix->wavelengths(); ++column)
        row.append(calibration[column]);
    return row;
}

// Returns the message of the exception that start() throws, through the helper from errortext.h.
QString errorOf(MatrixCopy& copy)
{
    return ::errorOf([&] { copy.start(); });
}

// Stands in for the kernel's range copy while it lives, counting the calls.
class RangeCopyStandIn
{
public:
    // Kernel passes calls through to copy_file_range. Unsupported fails every call with EXDEV, and
    // DiskFull fails every call with ENOSPC. PartThenUnsupported copies at most 5 bytes on its
    // first call and fails with EOPNOTSUPP after that. ShortCopies never copies more than 3 bytes
    // per call.
    enum Behaviour { Kernel, Unsupported, PartThenUnsupported, ShortCopies, DiskFull };

    // Installs standIn in place of DataFilePrivate::rangeCopy until destruction and resets the
    // call count. The state is static because the hook is a plain function pointer that carries no
    // context.
    explicit RangeCopyStandIn(Behaviour behaviour)
    {
        s_behaviour = behaviour;
        s_calls = 0;
        m_previous = DataFilePrivate::rangeCopy;
        DataFilePrivate::rangeCopy = &standIn;
    }
    ~RangeCopyStandIn() { DataFilePrivate::rangeCopy = m_previous; }
    // Copies are deleted so that the old pointer is restored exactly once.
    RangeCopyStandIn(const RangeCopyStandIn&) = delete;
    RangeCopyStandIn& operator=(const RangeCopyStandIn&) = delete;

    static int calls() { return s_calls; }

private:
    // Behaves as copy_file_range does: -1 with errno set on failure, otherwise the bytes copied,
    // with both offsets advanced by the real call.
    static ssize_t standIn(int in, off_t* inOffset, int out, off_t* outOffset,
                           std::size_t length, unsigned flags)
    {
        ++s_calls;
        switch (s_behaviour) {
        case Unsupported:
            errno = EXDEV;
            return -1;
        case PartThenUnsupported:
            if (s_calls > 1) {
                errno = EOPNOTSUPP;
                return -1;
            }
            return ::copy_file_range(in, inOffset, out, outOffset, std::min<std::size_t>(length, 5), flags);
        case ShortCopies:
            return ::copy_file_range(in, inOffset, out, outOffset, std::min<std::size_t>(length, 3), flags);
        case DiskFull:
            errno = ENOSPC;
            return -1;
        case Kernel:
            break;
        }
        return ::copy_file_range(in, inOffset, out, outOffset, length, flags);
    }

    static Behaviour s_behaviour;
    static int s_calls;
    DataFilePrivate::RangeCopy m_previous;
};

RangeCopyStandIn::Behaviour RangeCopyStandIn::s_behaviour = RangeCopyStandIn::Kernel;
int RangeCopyStandIn::s_calls = 0;

} // namespace

class tst_MatrixCopy : public QObject
{
    Q_OBJECT

private slots:
    void partConstants();
    void allPartsIntoFreshDataSet();
    void noPartsChangesNothing();
    void singleParts_data();
    void singleParts();
    void sizeChecks_data();
    void sizeChecks();
    void readOnlyDestinationCannotGrow();
    void progressPerRow();
    void emptySourceOnlyFinishes();
    void stopBetweenRows();
    void blockSizes_data();
    void blockSizes();
    void kernelCopyAndFallbacks_data();
    void kernelCopyAndFallbacks();
    void kernelCopyFailureIsReported();
    void progressPerBlockAndStop();
    void copyOntoItself();
};

// The parts are single bits, so CopyAll is their sum: 1 + 2 + 4 + 8 + 16 + 32 = 63. A new copy has
// no parts and no data sets.
void tst_MatrixCopy::partConstants()
{
    QCOMPARE(int(MatrixCopy::CopyColumnCount), 1);
    QCOMPARE(int(MatrixCopy::CopyRowCount), 2);
    QCOMPARE(int(MatrixCopy::CopyProperties), 4);
    QCOMPARE(int(MatrixCopy::CopyCalibration), 8);
    QCOMPARE(int(MatrixCopy::CopyMetadata), 16);
    QCOMPARE(int(MatrixCopy::CopyData), 32);
    QCOMPARE(int(MatrixCopy::CopyAll), 63);
    MatrixCopy copy;
    QCOMPARE(copy.metaObject()->className(), "MatrixCopy");
    QCOMPARE(int(copy.parts), 0);
    QVERIFY(!copy.source && !copy.destination);
}

// The destination starts with no rows or columns and only a property, so CopyAll has to size it
// before copying. The two mappedRegionCount checks show that every mapping taken during the copy
// was released.
void tst_MatrixCopy::allPartsIntoFreshDataSet()
{
    QTemporaryDir dir;
    const Matrix source = makeSource(dir.filePath(QStringLiteral("src")), 5, 7);
    const Matrix destination(dir.filePath(QStringLiteral("dst")), DataFile::ReadWrite);
    destination->property(QStringLiteral("cached")) = QStringLiteral("own value");

    MatrixCopy copy;
    copy.source = source;
    copy.destination = destination;
    copy.parts = MatrixCopy::CopyAll;
    QSignalSpy finished(&copy, &AlgorithmOperation::finished);
    copy.start();

    QCOMPARE(finished.count(), 1);
    QCOMPARE(copy.progress(), 1.0);
    QCOMPARE(destination->samples(), quint64(5));
    QCOMPARE(destination->wavelengths(), quint64(7));
    QCOMPARE(calibrationOf(destination), calibrationOf(source));
    QCOMPARE(numbers(destination), numbers(source));
    QCOMPARE(destination->metadata().columnNames(), source->metadata().columnNames());
    for (int row = 0; row < 5; ++row)
        QCOMPARE(destination->metadata().rowValues(row), source->metadata().rowValues(row));
    // Source properties fill in what the destination lacks; its own keys win.
    QCOMPARE(destination->property(QStringLiteral("Operator")), QVariant("lab 2"));
    QCOMPARE(destination->property(QStringLiteral("cached")), QVariant("own value"));
    QCOMPARE(source->mappedRegionCount(), quint64(0));
    QCOMPARE(destination->mappedRegionCount(), quint64(0));
}

// With parts 0, start finishes at progress 1.0 without touching either data set, even when both
// are missing. With a part set, a missing data set is an error.
void tst_MatrixCopy::noPartsChangesNothing()
{
    QTemporaryDir dir;
    const Matrix source = makeSource(dir.filePath(QStringLiteral("src")), 2, 3);
    const Matrix destination(dir.filePath(QStringLiteral("dst")), DataFile::ReadWrite);
    MatrixCopy copy;
    copy.source = source;
    copy.destination = destination;
    copy.start();
    QCOMPARE(copy.progress(), 1.0);
    QCOMPARE(destination->samples(), quint64(0));
    QCOMPARE(destination->wavelengths(), quint64(0));
    QVERIFY(destination->properties().isEmpty());
    QCOMPARE(destination->metadata().columnCount(), 0);

    // Without parts, missing data sets are not an error either.
    MatrixCopy unset;
    unset.start();
    QCOMPARE(unset.progress(), 1.0);
    unset.parts = MatrixCopy::CopyProperties;
    QCOMPARE(errorOf(unset), QStringLiteral("Matrix copy needs both a source and a destination."));
}

// The column-count and row-count rows use sources of 4 x 6 and 9 x 3, so the destination takes
// over only that one count.
void tst_MatrixCopy::singleParts_data()
{
    QTest::addColumn<int>("parts");
    QTest::addColumn<quint64>("samples");
    QTest::addColumn<quint64>("wavelengths");
    QTest::addColumn<bool>("properties");
    QTest::addColumn<bool>("calibration");
    QTest::addColumn<bool>("metadata");
    QTest::addColumn<bool>("data");
    // The destination starts as 4 x 3 with zero numbers; the source is 4 x 3 or as listed.
    QTest::newRow("column count") << 1 << quint64(4) << quint64(6) << false << false << false
                                  << false;
    QTest::newRow("row count") << 2 << quint64(9) << quint64(3) << false << false << false << false;
    QTest::newRow("properties") << 4 << quint64(4) << quint64(3) << true << false << false << false;
    QTest::newRow("calibration") << 8 << quint64(4) << quint64(3) << false << true << false
                                 << false;
    QTest::newRow("metadata") << 16 << quint64(4) << quint64(3) << false << false << true << false;
    QTest::newRow("data") << 32 << quint64(4) << quint64(3) << false << false << false << true;
}

void tst_MatrixCopy::singleParts()
{
    QFETCH(int, parts);
    QFETCH(quint64, samples);
    QFETCH(quint64, wavelengths);
    QFETCH(bool, properties);
    QFETCH(bool, calibration);
    QFETCH(bool, metadata);
    QFETCH(bool, data);

    QTemporaryDir dir;
    const quint64 sourceRows = parts == MatrixCopy::CopyRowCount ? samples : 4;
    const quint64 sourceColumns = parts == MatrixCopy::CopyColumnCount ? wavelengths : 3;
    const Matrix source
        = makeSource(dir.filePath(QStringLiteral("src")), sourceRows, sourceColumns);
    const Matrix destination = makeEmpty(dir.filePath(QStringLiteral("dst")), 4, 3);

    MatrixCopy copy;
    copy.source = source;
    copy.destination = destination;
    copy.parts = quint8(parts);
    copy.start();

    QCOMPARE(destination->samples(), samples);
    QCOMPARE(destination->wavelengths(), wavelengths);
    QCOMPARE(destination->properties().contains(QStringLiteral("Operator")), properties);
    QCOMPARE(calibrationOf(destination) == calibrationOf(source), calibration);
    QCOMPARE(destination->metadata().columnCount(), metadata ? 2 : 0);
    // In the count rows the shapes differ, so numbers can only be compared when the sizes agree.
    if (destination->samples() == source->samples() && destination->wavelengths() == 3)
        QCOMPARE(numbers(destination) == numbers(source), data);
}

// Each row gives a part whose size rule the source breaks: calibration needs equal columns,
// metadata needs equal rows, and numbers need both.
void tst_MatrixCopy::sizeChecks_data()
{
    QTest::addColumn<quint64>("sourceRows");
    QTest::addColumn<quint64>("sourceColumns");
    QTest::addColumn<int>("parts");
    QTest::addColumn<QString>("message");
    // The destination is 4 x 4.
    QTest::newRow("calibration, 3 and 4 columns")
        << quint64(4) << quint64(3) << int(MatrixCopy::CopyCalibration)
        << "In order to copy calibration, number of columns in both matrices has to be equal.";
    QTest::newRow("metadata, 5 and 4 rows")
        << quint64(5) << quint64(4) << int(MatrixCopy::CopyMetadata)
        << "In order to copy metadata, number of rows in both matrices has to be equal.";
    QTest::newRow("data, columns differ")
        << quint64(4) << quint64(3) << int(MatrixCopy::CopyData)
        << "In order to copy data, matrices has to have the same size.";
    QTest::newRow("data, rows differ")
        << quint64(2) << quint64(4) << int(MatrixCopy::CopyData)
        << "In order to copy data, matrices has to have the same size.";
}

// A size error throws AlgorithmOperationWrongParameters but still emits finished once. Progress
// stays off 1.0, and the destination's calibration, numbers and metadata are left as they were.
void tst_MatrixCopy::sizeChecks()
{
    QFETCH(quint64, sourceRows);
    QFETCH(quint64, sourceColumns);
    QFETCH(int, parts);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const Matrix source
        = makeSource(dir.filePath(QStringLiteral("src")), sourceRows, sourceColumns);
    const Matrix destination = makeEmpty(dir.filePath(QStringLiteral("dst")), 4, 4);
    const QVector<float> calibrationBefore = calibrationOf(destination);
    const QVector<float> numbersBefore = numbers(destination);

    MatrixCopy copy;
    copy.source = source;
    copy.destination = destination;
    copy.parts = quint8(parts);
    QSignalSpy finished(&copy, &AlgorithmOperation::finished);
    try {
        copy.start();
        QFAIL("the copy accepted data sets of different sizes");
    } catch (const AlgorithmOperationWrongParameters& error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
    QCOMPARE(finished.count(), 1);
    QVERIFY(copy.progress() != 1.0);
    QCOMPARE(calibrationOf(destination), calibrationBefore);
    QCOMPARE(numbers(destination), numbersBefore);
    QCOMPARE(destination->metadata().columnCount(), 0);
}

void tst_MatrixCopy::readOnlyDestinationCannotGrow()
{
    QTemporaryDir dir;
    const Matrix source = makeSource(dir.filePath(QStringLiteral("src")), 3, 2);
    // Creates dst as a 1 x 1 data set and releases it at once, so it can be opened again
    // read-only.
    makeEmpty(dir.filePath(QStringLiteral("dst")), 1, 1);
    const Matrix destination(dir.filePath(QStringLiteral("dst")), DataFile::ReadOnly);
    MatrixCopy copy;
    copy.source = source;
    copy.destination = destination;
    copy.parts = MatrixCopy::CopyAll;
    // The 1 x 1 read-only destination cannot take the source's 3 x 2 shape, and its column count
    // stays 1.
    QCOMPARE(errorOf(copy), QStringLiteral("File can not be resized"));
    QCOMPARE(destination->wavelengths(), quint64(1));

    // Of the same size: nothing to grow, but numbers and calibration are refused rather
    // than written through read-only mappings.
    for (const quint8 parts : { quint8(MatrixCopy::CopyData), quint8(MatrixCopy::CopyCalibration) }) {
        makeEmpty(dir.filePath(QStringLiteral("same")), 3, 2);
        const Matrix readOnly(dir.filePath(QStringLiteral("same")), DataFile::ReadOnly);
        MatrixCopy refused;
        refused.source = source;
        refused.destination = readOnly;
        refused.parts = parts;
        QCOMPARE(errorOf(refused), QStringLiteral("The destination data set is opened read-only."));
    }
}

// 4 rows of 2 columns make one row per block, and each block reports its last row over the row
// count. Rows 0 to 3 give 0, 0.25, 0.5 and 0.75, then finishing sets 1.0.
void tst_MatrixCopy::progressPerRow()
{
    QTemporaryDir dir;
    RecordingCopy copy;
    copy.source = makeSource(dir.filePath(QStringLiteral("src")), 4, 2);
    copy.destination = makeEmpty(dir.filePath(QStringLiteral("dst")), 4, 2);
    copy.parts = MatrixCopy::CopyData;
    copy.start();
    // The first 0 comes from the reset when the operation starts.
    QCOMPARE(copy.progressSet, (QList<double> { 0.0, 0.0, 0.25, 0.5, 0.75, 1.0 }));
}

// With no rows there is no block to report, so only the reset 0 and the final 1.0 are set.
void tst_MatrixCopy::emptySourceOnlyFinishes()
{
    QTemporaryDir dir;
    RecordingCopy copy;
    copy.source = makeSource(dir.filePath(QStringLiteral("src")), 0, 3);
    copy.destination = makeEmpty(dir.filePath(QStringLiteral("dst")), 0, 3);
    copy.parts = MatrixCopy::CopyData;
    copy.start();
    QCOMPARE(copy.progressSet, (QList<double> { 0.0, 1.0 }));
}

// The stop is requested from the progress signal once 0.25 is reported, which happens after row 1,
// and it takes effect after that block. So start throws AlgorithmOperationStopped with progress
// left at 0.25 and finished still emitted. Rows 0 and 1, 6 floats, are copied, and all mappings
// are released.
void tst_MatrixCopy::stopBetweenRows()
{
    QTemporaryDir dir;
    MatrixCopy copy;
    copy.source = makeSource(dir.filePath(QStringLiteral("src")), 4, 3);
    copy.destination = makeEmpty(dir.filePath(QStringLiteral("dst")), 4, 3);
    copy.parts = MatrixCopy::CopyData;
    const QMetaObject::Connection stopper
        = connect(&copy, &AlgorithmOperation::progressChanged, &copy, [&](double progress) {
              if (progress >= 0.25)
                  copy.stop();
          });
    QSignalSpy finished(&copy, &AlgorithmOperation::finished);
    QVERIFY_EXCEPTION_THROWN(copy.start(), AlgorithmOperationStopped);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(copy.progress(), 0.25);

    // Rows 0 and 1 were copied before the stop took effect; rows 2 and 3 were not.
    const QVector<float> copied = numbers(copy.destination);
    const QVector<float> original = numbers(copy.source);
    QCOMPARE(copied.mid(0, 6), original.mid(0, 6));
    QCOMPARE(copied.mid(6), QVector<float>(6, 0.0f));
    QCOMPARE(copy.source->mappedRegionCount(), quint64(0));
    QCOMPARE(copy.destination->mappedRegionCount(), quint64(0));

    // A stopped copy runs again from the start.
    disconnect(stopper);
    copy.start();
    QCOMPARE(numbers(copy.destination), original);
}

// Rows per block for a data set of the given shape. A row wider than a block still gets one row
// per block, and zero rows or zero columns still give a positive count.
void tst_MatrixCopy::blockSizes_data()
{
    QTest::addColumn<quint64>("rows");
    QTest::addColumn<quint64>("columns");
    QTest::addColumn<quint64>("blockRows");
    QTest::newRow("a few rows, one each") << quint64(4) << quint64(2) << quint64(1);
    QTest::newRow("no rows") << quint64(0) << quint64(3) << quint64(1);
    QTest::newRow("no columns") << quint64(1000) << quint64(0) << quint64(4);
    QTest::newRow("at least 256 blocks") << quint64(1000) << quint64(256) << quint64(4);
    QTest::newRow("8 MiB of short rows") << quint64(1048576) << quint64(256) << quint64(4096);
    QTest::newRow("8 MiB of long rows") << quint64(65536) << quint64(4096) << quint64(256);
    QTest::newRow("rows longer than a block") << quint64(10000) << quint64(3000000) << quint64(1);
}

// Checks the bound for every row: a block fits in blockBytes unless it is a single row, and max
// with 1 makes zero columns count as one. For example, 4 rows of 256 floats take 4 x 256 x 4 =
// 4096 bytes.
void tst_MatrixCopy::blockSizes()
{
    QFETCH(quint64, rows);
    QFETCH(quint64, columns);
    QFETCH(quint64, blockRows);
    QCOMPARE(MatrixCopy::rowsPerBlock(rows, columns), blockRows);
    QVERIFY(blockRows * std::max<quint64>(columns, 1) * sizeof(float) <= MatrixCopy::blockBytes
            || blockRows == 1);
}

// 1000 rows of 3 columns go in 250 blocks of 4 rows. Kernel makes one call per block.
// PartThenUnsupported makes two calls, the second refused after 5 bytes went through. ShortCopies
// needs 48 / 3 = 16 calls per block.
void tst_MatrixCopy::kernelCopyAndFallbacks_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("calls"); // range copies attempted for 1000 rows in 250 blocks
    QTest::newRow("kernel") << int(RangeCopyStandIn::Kernel) << 250;
    // Once the kernel refuses, the rest goes through mappings without asking again.
    QTest::newRow("unsupported") << int(RangeCopyStandIn::Unsupported) << 1;
    QTest::newRow("part, then unsupported") << int(RangeCopyStandIn::PartThenUnsupported) << 2;
    // 48 bytes per block, 3 bytes per call: the copy goes on where each call stopped.
    QTest::newRow("short copies") << int(RangeCopyStandIn::ShortCopies) << 250 * 16;
}

// Every behaviour still has to yield the source's numbers and calibration, so the mapping path
// finishes a block the kernel left half done. Progress holds the reset 0, one value per block
// ending with row 999 / 1000 = 0.999, and the final 1.0. The standIn scope ends before these
// checks, so the original range copy is back in place.
void tst_MatrixCopy::kernelCopyAndFallbacks()
{
    QFETCH(int, behaviour);
    QFETCH(int, calls);
    QTemporaryDir dir;
    const Matrix source = makeSource(dir.filePath(QStringLiteral("src")), 1000, 3);
    RecordingCopy copy;
    copy.source = source;
    copy.destination = Matrix(dir.filePath(QStringLiteral("dst")), DataFile::ReadWrite);
    copy.parts = MatrixCopy::CopyAll;
    {
        const RangeCopyStandIn standIn { RangeCopyStandIn::Behaviour(behaviour) };
        copy.start();
        QCOMPARE(RangeCopyStandIn::calls(), calls);
    }
    QCOMPARE(numbers(copy.destination), numbers(source));
    QCOMPARE(calibrationOf(copy.destination), calibrationOf(source));
    QCOMPARE(copy.progressSet.size(), 2 + 250);
    QCOMPARE(copy.progressSet.at(copy.progressSet.size() - 2), 0.999);
    QCOMPARE(copy.progressSet.last(), 1.0);
    QCOMPARE(source->mappedRegionCount(), quint64(0));
    QCOMPARE(copy.destination->mappedRegionCount(), quint64(0));
}

void tst_MatrixCopy::kernelCopyFailureIsReported()
{
    // A real failure of the copy (not a missing feature) is not papered over by mapping:
    // writing through a mapping onto a full disk would kill the process instead.
    QTemporaryDir dir;
    MatrixCopy copy;
    copy.source = makeSource(dir.filePath(QStringLiteral("src")), 4, 3);
    copy.destination = makeEmpty(dir.filePath(QStringLiteral("dst")), 4, 3);
    copy.parts = MatrixCopy::CopyData;
    // ENOSPC comes on the first call. The error is "Can not copy numbers: " followed by the
    // system's text for the error, and progress stays below 1.0.
    const RangeCopyStandIn standIn(RangeCopyStandIn::DiskFull);
    QCOMPARE(errorOf(copy), QStringLiteral("Can not copy numbers: No space left on device"));
    QVERIFY(copy.progress() < 1.0);
}

void tst_MatrixCopy::progressPerBlockAndStop()
{
    // 2000 rows in blocks of 8: progress after each block is its last row / rows, rising
    // to 1.0; a stop takes effect after the block in hand.
    QTemporaryDir dir;
    RecordingCopy copy;
    copy.source = makeSource(dir.filePath(QStringLiteral("src")), 2000, 2);
    copy.destination = makeEmpty(dir.filePath(QStringLiteral("dst")), 2000, 2);
    copy.parts = MatrixCopy::CopyData;
    connect(&copy, &AlgorithmOperation::progressChanged, &copy, [&](double progress) {
        if (progress >= 0.5)
            copy.stop();
    });
    QVERIFY_EXCEPTION_THROWN(copy.start(), AlgorithmOperationStopped);
    // With 8 rows per block, block k reports (8k + 7) / 2000, so 7 / 2000 and 15 / 2000 follow the
    // reset 0. 999 / 2000 is below 0.5, and 1007 / 2000 is the first value at or above it. The
    // stop therefore lands after row 1007, and 1008 rows, 2016 floats, are copied.
    const QList<double> expected { 0.0, 7 / 2000.0, 15 / 2000.0 };
    QCOMPARE(copy.progressSet.mid(0, 3), expected);
    QCOMPARE(copy.progressSet.last(), 1007 / 2000.0);
    // Each value set is above the one before, so no report repeats or goes back.
    for (int i = 1; i < copy.progressSet.size(); ++i)
        QVERIFY(copy.progressSet[i] > copy.progressSet[i - 1]);

    // Whole blocks up to row 1007 were copied, nothing after.
    const QVector<float> copied = numbers(copy.destination);
    const QVector<float> original = numbers(copy.source);
    QCOMPARE(copied.mid(0, 1008 * 2), original.mid(0, 1008 * 2));
    QCOMPARE(copied.mid(1008 * 2), QVector<float>((2000 - 1008) * 2, 0.0f));
}

// Source and destination are one data set. Copying every part onto itself leaves the numbers and
// size unchanged and no mapping open.
void tst_MatrixCopy::copyOntoItself()
{
    QTemporaryDir dir;
    const Matrix matrix = makeSource(dir.filePath(QStringLiteral("self")), 600, 3);
    const QVector<float> before = numbers(matrix);
    MatrixCopy copy;
    copy.source = matrix;
    copy.destination = matrix;
    copy.parts = MatrixCopy::CopyAll;
    copy.start();
    QCOMPARE(numbers(matrix), before);
    QCOMPARE(matrix->samples(), quint64(600));
    QCOMPARE(matrix->mappedRegionCount(), quint64(0));
}

// Runs the slots under a QCoreApplication; the .moc include supplies the meta-object of the test
// class.
QTEST_GUILESS_MAIN(tst_MatrixCopy)
#include "tst_matrixcopy.moc"

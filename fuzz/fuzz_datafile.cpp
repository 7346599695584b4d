// Opens a data set from an arbitrary metadata file and an arbitrary numbers file.
//
// Input: one byte of options (bits 0-1 the mode, modulo 3; bit 2 grows the data set), the
// metadata file as a part with a 16-bit length, then the numbers file. Checks: nothing
// crashes or reads outside a mapping; a refused or read-only open changes neither file; a
// writable data set, once closed, reopens read-only with the counts and cells it had.

#include "fuzzinput.h"

#include "data/datafile.h"
#include "data/matrix.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdlib>
#include <exception>

namespace
{

constexpr quint64 rowsVisited = 32;
constexpr int columnsVisited = 16;
const QString marker = QStringLiteral("fuzz marker");

volatile float sink;

void readEverything(DataFile& file)
{
    const quint64 samples = file.samples();
    const quint64 wavelengths = file.wavelengths();
    if (const float* calibration = file.calibration()) {
        float sum = 0;
        for (quint64 c = 0; c < wavelengths; ++c)
            sum += calibration[c];
        sink = sum;
    }
    // A numbers file emptied by ReadWriteTruncate holds fewer rows than the counts say.
    const quint64 rowsHeld
        = wavelengths == 0 ? 0 : quint64(QFileInfo(file.dataFileName()).size()) / 4 / wavelengths;
    for (quint64 row = 0; row + 1 < rowsHeld && row < samples && row < rowsVisited; ++row) {
        DataFile::Mapping region(file, 0, row);
        if (!region.data())
            continue;
        float sum = 0;
        for (quint64 c = 0; c < wavelengths; ++c)
            sum += region.data()[c];
        sink = sum;
    }
    if (wavelengths > 0) {
        // The first row that the numbers file does not hold must be refused, not mapped.
        try {
            file.map(0, rowsHeld - 1);
            std::abort();
        } catch (const std::runtime_error&) {
        }
    }
    const MetadataTable& table = file.metadata();
    const int rows = std::min(table.rowCount(), int(rowsVisited));
    const int columns = std::min(table.columnCount(), columnsVisited);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            table.data(table.index(row, column), Qt::DisplayRole);
            table.data(table.index(row, column), Qt::EditRole);
        }
    }
    file.metadataJson();
    if (file.mappedRegionCount() != 0)
        std::abort();
}

struct Expected {
    quint64 samples = 0;
    quint64 wavelengths = 0;
    bool marked = false;
};

Expected changeAndSave(DataFile& file, bool grow)
{
    if (grow && file.samples() < 1000 && file.wavelengths() < 1000) {
        file.setWavelengths(file.wavelengths() + 1);
        file.setSamples(file.samples() + 1);
    }
    Expected expected { file.samples(), file.wavelengths(), false };
    if (expected.samples > 0) {
        file.metadata().setValue(0, marker, 1.5);
        expected.marked = true;
    }
    if (float* calibration = file.calibration())
        calibration[0] = 2.5f;
    file.save(true);
    return expected;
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
    const uint8_t options = input.byte();
    const int mode = (options & 3) % 3;
    const bool grow = options & 4;
    const QByteArray metadata = input.part();
    const QByteArray numbers = input.rest();

    const QDir directory = scratchDirectory();
    const QString base = directory.filePath(QStringLiteral("set"));
    const QString metaPath = base + QStringLiteral(".vki");
    const QString dataPath = base + QStringLiteral(".vkd");
    writeScratchFile(metaPath, metadata);
    writeScratchFile(dataPath, numbers);

    Matrix dataset;
    try {
        dataset = Matrix(base, mode);
    } catch (const std::exception&) {
    }
    const bool opened = !dataset.isNull();
    Expected expected;
    if (opened) {
        // Whatever opened must be readable, and a writable data set must take changes.
        try {
            readEverything(*dataset);
            if (mode != DataFile::ReadOnly)
                expected = changeAndSave(*dataset, grow);
        } catch (const std::exception& error) {
            qFatal("An open data set failed: %s", error.what());
        }
        dataset = Matrix();
    }

    const bool unchanged
        = readScratchFile(metaPath) == metadata && readScratchFile(dataPath) == numbers;
    if ((!opened || mode == DataFile::ReadOnly) && !unchanged)
        std::abort();
    if (opened && mode != DataFile::ReadOnly && !readScratchFile(metaPath).isEmpty()) {
        try {
            Matrix reopened(base, DataFile::ReadOnly);
            if (reopened->samples() != expected.samples
                || reopened->wavelengths() != expected.wavelengths)
                std::abort();
            if (expected.marked && reopened->metadata().value(0, marker) != QVariant(1.5))
                std::abort();
            readEverything(*reopened);
        } catch (const std::exception& error) {
            qFatal("A saved data set does not reopen: %s", error.what());
        }
    }
    QFile::remove(metaPath);
    QFile::remove(dataPath);
    return 0;
}

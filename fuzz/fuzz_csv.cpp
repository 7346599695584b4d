// Imports a CSV file of arbitrary bytes into a data set, as `calibrate import` does.
//
// Checks: nothing crashes; a refused import leaves no data set behind; an imported data
// set exports to CSV that parses and imports again to the same table (a round trip
// through the host's own files loses nothing).

#include "fuzzinput.h"

#include "csvtable.h"
#include "datasetcsv.h"

#include <QCoreApplication>

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    startApplication<QCoreApplication>(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    bool parsed = false;
    try {
        CsvTable::parse(bytes);
        parsed = true;
    } catch (const std::runtime_error&) {
    }

    QDir directory = scratchDirectory();
    const QString csvPath = directory.filePath(QStringLiteral("in.csv"));
    const QString base = directory.filePath(QStringLiteral("set"));
    const QString exportPath = directory.filePath(QStringLiteral("out.csv"));
    const QString againBase = directory.filePath(QStringLiteral("again"));
    writeScratchFile(csvPath, bytes);

    CsvTable first;
    bool imported = false;
    try {
        const Matrix dataset = DatasetCsv::importFile(csvPath, base);
        first = DatasetCsv::toTable(dataset);
        DatasetCsv::exportFile(dataset, exportPath);
        imported = true;
    } catch (const std::runtime_error&) {
    }
    if (imported && !parsed)
        std::abort();
    if (!imported && directory.entryList(QDir::Files) != QStringList { QStringLiteral("in.csv") })
        qFatal("A refused import left files behind");
    if (readScratchFile(csvPath) != bytes)
        std::abort();

    if (imported) {
        try {
            const Matrix again = DatasetCsv::importFile(exportPath, againBase);
            const CsvTable second = DatasetCsv::toTable(again);
            if (second.header != first.header || second.rows != first.rows)
                qFatal("Export and import changed the table:\n%s\n---\n%s",
                    first.toCsv().constData(), second.toCsv().constData());
        } catch (const std::runtime_error& error) {
            qFatal("An exported data set does not import again: %s", error.what());
        }
    }
    for (const QString& name : directory.entryList(QDir::Files))
        directory.remove(name);
    return 0;
}

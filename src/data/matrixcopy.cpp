#include "data/matrixcopy.h"

#include "common/algorithmoperationwrongparameters.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

MatrixCopy::MatrixCopy(QObject* parent)
    : AlgorithmOperation(parent)
{
    registerDataMetaTypes();
}

MatrixCopy::~MatrixCopy() = default;

quint64 MatrixCopy::rowsPerBlock(quint64 rows, quint64 columns)
{
    // Whole rows up to blockBytes, but at least minimumBlocks blocks so that progress and
    // the stop check stay frequent: a copy of a few rows reports every row.
    const quint64 rowBytes = std::max<quint64>(columns, 1) * sizeof(float);
    const quint64 bySize = std::max<quint64>(blockBytes / rowBytes, 1);
    const quint64 byCount = std::max<quint64>((rows + minimumBlocks - 1) / minimumBlocks, 1);
    return std::min(bySize, byCount);
}

void MatrixCopy::refuseReadOnly(const DataFile& destination)
{
    // Its regions are mapped read-only: writing through them would end the process.
    if (destination.mode() == DataFile::ReadOnly)
        throw std::runtime_error("The destination data set is opened read-only.");
}

void MatrixCopy::copyMapped(DataFile& from, DataFile& to, quint64 firstRow, quint64 rows)
{
    const quint64 columns = to.wavelengths();
    DataFile::Mapping origin(from, 0, firstRow, rows * columns);
    DataFile::Mapping target(to, 0, firstRow, rows * columns);
    if (!origin.data() || !target.data())
        throw std::runtime_error(QStringLiteral("Rows %1 to %2 of the matrix can not be mapped.")
                                     .arg(firstRow)
                                     .arg(firstRow + rows - 1)
                                     .toStdString());
    // memmove: source and destination may be the same data set.
    std::memmove(target.data(), origin.data(), rows * columns * sizeof(float));
    origin.release();
}

void MatrixCopy::run()
{
    processEvents();
    // Own handles for the whole run, so the data sets outlive a concurrent reassignment.
    const Matrix from = source;
    const Matrix to = destination;
    const quint8 requested = parts;
    if (requested != 0 && (!from || !to))
        throw std::runtime_error("Matrix copy needs both a source and a destination.");

    if (requested & CopyColumnCount)
        to->setWavelengths(from->wavelengths());
    if (requested & CopyRowCount)
        to->setSamples(from->samples());

    if (requested & CopyProperties) {
        QVariantMap& target = to->properties();
        const QVariantMap& origin = from->properties();
        for (auto it = origin.cbegin(); it != origin.cend(); ++it) {
            if (!target.contains(it.key()))
                target.insert(it.key(), it.value());
        }
    }

    if (requested & CopyCalibration) {
        if (from->wavelengths() != to->wavelengths())
            throw AlgorithmOperationWrongParameters(
                QStringLiteral("In order to copy calibration, number of columns in both matrices "
                               "has to be equal."));
        const quint64 columns = to->wavelengths();
        if (columns > 0) {
            refuseReadOnly(*to);
            const float* origin = from->calibration();
            float* target = to->calibration();
            if (!origin || !target)
                throw std::runtime_error("The calibration row can not be mapped.");
            // memmove: source and destination may be the same data set.
            std::memmove(target, origin, columns * sizeof(float));
        }
    }

    if (requested & CopyMetadata) {
        if (from->samples() != to->samples())
            throw AlgorithmOperationWrongParameters(QStringLiteral(
                "In order to copy metadata, number of rows in both matrices has to be equal."));
        to->metadata().assign(from->metadata());
    }

    if (requested & CopyData) {
        if (from->samples() != to->samples() || from->wavelengths() != to->wavelengths())
            throw AlgorithmOperationWrongParameters(
                QStringLiteral("In order to copy data, matrices has to have the same size."));
        const quint64 rows = to->samples();
        const quint64 columns = to->wavelengths();
        const quint64 blockRows = rowsPerBlock(rows, columns);
        // The kernel copies the rows file to file; where it cannot (another file system,
        // the same file) the rows go through two mappings of one block each.
        bool kernel = true;
        if (rows > 0 && columns > 0)
            refuseReadOnly(*to);
        for (quint64 first = 0; first < rows;) {
            const quint64 count = std::min(blockRows, rows - first);
            if (columns > 0) {
                if (kernel)
                    kernel = to->copyRowsFrom(*from, first, count);
                if (!kernel)
                    copyMapped(*from, *to, first, count);
            }
            first += count;
            setComputationProgress(double(first - 1) / double(rows));
            processEvents();
        }
    }

    setComputationProgress(1.0);
}

#include "data/matrixcopy.h"

#include "common/algorithmoperationwrongparameters.h"

#include <cstring>
#include <stdexcept>

MatrixCopy::MatrixCopy(QObject* parent)
    : AlgorithmOperation(parent)
{
    registerDataMetaTypes();
}

MatrixCopy::~MatrixCopy() = default;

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
        for (quint64 row = 0; row < rows; ++row) {
            if (columns > 0) {
                DataFile::Mapping origin(*from, 0, row);
                DataFile::Mapping target(*to, 0, row);
                if (!origin.data() || !target.data())
                    throw std::runtime_error(
                        QStringLiteral("Row %1 of the matrix can not be mapped.")
                            .arg(row)
                            .toStdString());
                std::memmove(target.data(), origin.data(), columns * sizeof(float));
                origin.release();
            }
            setComputationProgress(double(row) / double(rows));
            processEvents();
        }
    }

    setComputationProgress(1.0);
}

#pragma once

#include "common/algorithmoperation.h"
#include "data/matrix.h"

#include <QtGlobal>

/// Copies chosen parts of one data set into another: counts, properties, calibration row,
/// metadata table and numbers, in that order. Numbers go one row at a time through two
/// mappings, so memory stays at two rows whatever the data set's size; progress (row /
/// rows, then 1.0) and the stop check come once per row.
///
/// The owner sets source, destination (writable) and parts while the operation is idle,
/// then calls start(). Failures leave the parts handled before them done (no rollback):
///  - AlgorithmOperationWrongParameters "In order to copy calibration, number of columns in
///    both matrices has to be equal.", "In order to copy metadata, number of rows in both
///    matrices has to be equal." or "In order to copy data, matrices has to have the same
///    size.";
///  - std::runtime_error from the data sets ("File can not be resized", "Trying to map
///    outside the matrix. ..."), or when a row or the calibration cannot be mapped, or
///    when source or destination is null;
///  - AlgorithmOperationStopped after stop().
class MatrixCopy : public AlgorithmOperation
{
    Q_OBJECT
public:
    enum Part : quint8 {
        CopyColumnCount = 1,
        CopyRowCount = 2,
        CopyProperties = 4,
        CopyCalibration = 8,
        CopyMetadata = 16,
        CopyData = 32,
        CopyAll = 63,
    };

    explicit MatrixCopy(QObject* parent = nullptr);
    ~MatrixCopy() override;

    Matrix source;
    Matrix destination;
    /// Bit set of Part values.
    quint8 parts = 0;

protected:
    void run() override;
};

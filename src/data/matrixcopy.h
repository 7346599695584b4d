#pragma once

#include "common/algorithmoperation.h"
#include "data/matrix.h"

#include <QtGlobal>

/// Copies chosen parts of one data set into another: counts, properties, calibration row,
/// metadata table and numbers, in that order. Numbers go in blocks of whole rows (at most
/// blockBytes, and at least minimumBlocks blocks when there are that many rows), each
/// copied file to file by the kernel or, where the kernel cannot, through one mapping of
/// the block in each data set; memory stays bounded by two blocks whatever the data set's
/// size. After each block the progress is (last row of the block) / rows, so a copy of a
/// few rows reports every row (0, 0.25, 0.5, 0.75 for four), then 1.0 at the end; the stop
/// check comes after each block.
///
/// The owner sets source, destination (writable) and parts while the operation is idle,
/// then calls start(). Failures leave the parts handled before them done (no rollback):
///  - AlgorithmOperationWrongParameters "In order to copy calibration, number of columns in
///    both matrices has to be equal.", "In order to copy metadata, number of rows in both
///    matrices has to be equal." or "In order to copy data, matrices has to have the same
///    size.";
///  - std::runtime_error from the data sets ("File can not be resized", "Trying to map
///    outside the matrix. ...", "Can not copy numbers: <reason>"), or when a row or the
///    calibration cannot be mapped, when source or destination is null, or when numbers or
///    calibration would be written into a destination opened read-only ("The destination
///    data set is opened read-only.");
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

    /// Largest block of numbers copied at once, in bytes (a single longer row is one block).
    static constexpr quint64 blockBytes = quint64(8) << 20;
    /// Copies of at least this many rows report progress at least this many times.
    static constexpr quint64 minimumBlocks = 256;
    /// Rows per block for a copy of @p rows rows of @p columns numbers.
    static quint64 rowsPerBlock(quint64 rows, quint64 columns);

protected:
    void run() override;

private:
    static void refuseReadOnly(const DataFile& destination);
    static void copyMapped(DataFile& from, DataFile& to, quint64 firstRow, quint64 rows);
};

#pragma once

#include "data/matrix.h"

#include <QString>

#include <functional>

struct CsvTable;

/// Conversion between CSV files and data sets. Columns whose header is a finite number
/// are wavelengths: the header values form the calibration row and the cells the spectra
/// (an empty cell is NaN). Every other column is metadata: empty cells are null, numeric
/// text becomes a number, other text stays text.
namespace DatasetCsv {

/// Creates the data set @p datasetPath (".vki" added when missing) from @p csvPath,
/// replacing one that exists, and returns it opened read-only (see createDataSet()).
/// Throws std::runtime_error naming the file, line and column, also for two metadata
/// columns of one name.
Matrix importFile(const QString& csvPath, const QString& datasetPath);
/// Creates the data set @p datasetPath (".vki" added when missing), replacing one that
/// exists: @p fill receives it new and empty, writes it, and the data set is saved and
/// returned opened read-only. It is built under a temporary name beside the target and
/// moved into place when complete, so when @p fill throws (the exception propagates) or
/// the process ends early there is no data set at the target, or the old one as it was.
Matrix createDataSet(const QString& datasetPath, const std::function<void(const Matrix&)>& fill);
/// Writes @p dataset as CSV to @p csvPath: metadata columns, then one column per
/// wavelength. Written through a temporary file, so a failure leaves no partial file.
void exportFile(const Matrix& dataset, const QString& csvPath);
/// The same table as text.
CsvTable toTable(const Matrix& dataset);

} // namespace DatasetCsv

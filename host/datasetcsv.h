#pragma once

#include "data/matrix.h"

#include <QString>

struct CsvTable;

/// Conversion between CSV files and data sets. Columns whose header is a finite number
/// are wavelengths: the header values form the calibration row and the cells the spectra
/// (an empty cell is NaN). Every other column is metadata: empty cells are null, numeric
/// text becomes a number, other text stays text.
namespace DatasetCsv {

/// Creates the data set @p datasetPath (".vki" added when missing) from @p csvPath,
/// replacing one that exists, and returns it opened read-only. Throws std::runtime_error
/// naming the file, line and column. The data set is built under a temporary name beside
/// the target and moved into place when complete, so a refused import leaves no data set
/// behind and an existing one as it was.
Matrix importFile(const QString& csvPath, const QString& datasetPath);
/// Writes @p dataset as CSV to @p csvPath: metadata columns, then one column per
/// wavelength. Written through a temporary file, so a failure leaves no partial file.
void exportFile(const Matrix& dataset, const QString& csvPath);
/// The same table as text.
CsvTable toTable(const Matrix& dataset);

} // namespace DatasetCsv

#include "datasetcsv.h"

#include "csvtable.h"
#include "data/datafile.h"
#include "data/metadatatable.h"

#include <QFile>
#include <QSet>
#include <QJsonDocument>
#include <QSaveFile>

#include <cmath>
#include <cstdio>
#include <limits>

namespace DatasetCsv {

namespace {

struct Spectrum
{
    QVector<int> columns;
    QVector<float> wavelengths;
};

Spectrum spectralColumns(const CsvTable& table)
{
    Spectrum spectrum;
    for (int c = 0; c < table.header.size(); ++c) {
        double wavelength = 0.0;
        // Stored as a float: a header beyond its range would become an infinite wavelength.
        if (table.toNumber(table.header.at(c), &wavelength) && std::isfinite(float(wavelength))) {
            spectrum.columns.append(c);
            spectrum.wavelengths.append(float(wavelength));
        }
    }
    return spectrum;
}

QVariant metadataValue(const CsvTable& table, const QString& cell)
{
    if (cell.isEmpty())
        return QVariant();
    double number = 0.0;
    if (table.toNumber(cell, &number))
        return number;
    return cell;
}

/// The shortest text that reads back as the same float.
QString floatText(float value)
{
    for (int precision = 6; precision < 9; ++precision) {
        const QString text = QString::number(double(value), 'g', precision);
        if (text.toFloat() == value)
            return text;
    }
    return QString::number(double(value), 'g', 9);
}

QString cellText(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return QString();
    if (value.type() == QVariant::List || value.type() == QVariant::Map)
        return QString::fromUtf8(
            QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    if (value.userType() == QMetaType::Float)
        return floatText(value.toFloat());
    if (value.type() == QVariant::Double) {
        // Results are single precision but come back from a stored data set as doubles:
        // a value that is exactly a float is written as that float, so a result reads the
        // same fresh or reopened.
        const double number = value.toDouble();
        if (std::isfinite(number) && double(float(number)) == number)
            return floatText(float(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    return value.toString();
}

/// Fills the new, empty @p dataset from @p table; throws for a cell that is not a number.
void fill(const CsvTable& table, const Spectrum& spectrum, const QString& csvPath,
          const Matrix& dataset)
{
    const quint64 samples = quint64(table.rows.size());
    const quint64 wavelengths = quint64(spectrum.columns.size());
    const std::string base = dataset->metaFileName().toStdString();

    dataset->setWavelengths(wavelengths);
    dataset->setSamples(samples);
    if (wavelengths > 0) {
        float* calibration = dataset->calibration();
        if (!calibration)
            throw std::runtime_error("cannot map the calibration row of " + base);
        std::copy(spectrum.wavelengths.cbegin(), spectrum.wavelengths.cend(), calibration);
    }

    QVector<int> metadataColumns;
    for (int c = 0; c < table.header.size(); ++c)
        if (!spectrum.columns.contains(c))
            metadataColumns.append(c);

    for (quint64 row = 0; row < samples; ++row) {
        const QStringList& cells = table.rows.at(int(row));
        if (wavelengths > 0) {
            DataFile::Mapping values(*dataset, 0, row);
            if (!values.data())
                throw std::runtime_error("cannot map a row of " + base);
            for (int i = 0; i < spectrum.columns.size(); ++i) {
                const QString& cell = cells.at(spectrum.columns.at(i));
                double number = std::numeric_limits<double>::quiet_NaN();
                auto refuse = [&](const char* what) {
                    return std::runtime_error(QStringLiteral("%1: line %2: column %3 %4: %5")
                                                  .arg(csvPath)
                                                  .arg(table.rowLines.value(int(row)))
                                                  .arg(table.header.at(spectrum.columns.at(i)),
                                                      QLatin1String(what), cell)
                                                  .toStdString());
                };
                if (!cell.trimmed().isEmpty() && !table.toNumber(cell, &number))
                    throw refuse("is not a number");
                // Spectra are stored as floats; a finite value beyond them would turn infinite.
                if (std::isfinite(number) && !std::isfinite(float(number)))
                    throw refuse("is beyond the range of a stored number");
                values.data()[i] = float(number);
            }
        }
        for (int c : qAsConst(metadataColumns))
            dataset->cell(int(row), table.header.at(c)) = metadataValue(table, cells.at(c));
    }
    // Columns without any row still belong to the table.
    for (int c : qAsConst(metadataColumns))
        dataset->metadata().columnIndex(table.header.at(c));
}

/// Metadata columns are found by name: two of one name would silently become one. A name
/// the data set stores without some of its characters must not read as a wavelength either,
/// or the column would come back as a spectrum column from the data set's own export, nor
/// start with a byte order mark.
void requireStorableNames(const CsvTable& table, const Spectrum& spectrum, const QString& csvPath)
{
    QSet<QString> names;
    for (int c = 0; c < table.header.size(); ++c) {
        if (spectrum.columns.contains(c))
            continue;
        const QString& header = table.header.at(c);
        const QString name = MetadataTable::columnKey(header);
        if (names.contains(name))
            throw std::runtime_error(QStringLiteral("%1: column '%2' appears twice")
                                         .arg(csvPath, header)
                                         .toStdString());
        double number = 0.0;
        if (name != header && table.toNumber(name, &number))
            throw std::runtime_error(
                QStringLiteral("%1: column '%2' would be stored as '%3', which reads as a wavelength")
                    .arg(csvPath, header, name)
                    .toStdString());
        // JSON readers drop a byte order mark that starts a string: the name would change
        // when the data set is opened again.
        if (name.startsWith(QChar(0xFEFF)))
            throw std::runtime_error(
                QStringLiteral("%1: column '%2' would be stored starting with a byte order mark")
                    .arg(csvPath, header)
                    .toStdString());
        names.insert(name);
    }
}

} // namespace

Matrix importFile(const QString& csvPath, const QString& datasetPath)
{
    const CsvTable table = CsvTable::read(csvPath);
    // A data set keeps metadata column names only in its rows: with none, the columns
    // would be gone without a word.
    if (table.rows.isEmpty())
        throw std::runtime_error(
            QStringLiteral("%1: the file holds a header line but no samples").arg(csvPath).toStdString());
    const Spectrum spectrum = spectralColumns(table);
    requireStorableNames(table, spectrum, csvPath);
    return createDataSet(datasetPath, [&](const Matrix& dataset) {
        fill(table, spectrum, csvPath, dataset);
    });
}

Matrix createDataSet(const QString& datasetPath, const std::function<void(const Matrix&)>& fill)
{
    // Built beside the target under another name and moved over it when complete, so a
    // refused or interrupted write leaves no data set behind and an existing one whole.
    QString metaPath = datasetPath;
    metaPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!metaPath.endsWith(QLatin1String(".vki")))
        metaPath += QLatin1String(".vki");
    const QString base = metaPath.chopped(4);
    const QString partial = base + QStringLiteral(".incomplete");
    auto removePartial = [&] {
        QFile::remove(partial + QStringLiteral(".vki"));
        QFile::remove(partial + QStringLiteral(".vkd"));
    };
    removePartial();
    try {
        const Matrix dataset(partial, DataFile::ReadWriteTruncate);
        fill(dataset);
        dataset->save(true);
    } catch (...) {
        removePartial();
        throw;
    }
    // rename() replaces each file in one step (QFile::rename() refuses an existing target).
    // A reader opening the pair between the two steps sees the new numbers under the old
    // metadata; the counts check of the data set refuses them when they do not fit.
    auto replace = [](const QString& from, const QString& to) {
        return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData())
            == 0;
    };
    if (!replace(partial + QStringLiteral(".vkd"), base + QStringLiteral(".vkd"))
        || !replace(partial + QStringLiteral(".vki"), metaPath)) {
        removePartial();
        throw std::runtime_error(
            QStringLiteral("cannot store the data set %1").arg(metaPath).toStdString());
    }
    return Matrix(metaPath, DataFile::ReadOnly);
}

CsvTable toTable(const Matrix& dataset)
{
    CsvTable table;
    // Sorted by name, the order a stored data set loads in, so a result reads the same
    // whether it was just computed or reopened.
    const MetadataTable& metadata = dataset->metadata();
    QMap<QString, int> sortedColumns;
    for (int c = 0; c < metadata.columnCount(); ++c)
        sortedColumns.insert(metadata.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), c);
    const QVector<int> columnOrder = sortedColumns.values().toVector();
    table.header = sortedColumns.keys();
    const quint64 wavelengths = dataset->wavelengths();
    if (wavelengths > 0) {
        const float* calibration = dataset->calibration();
        if (!calibration)
            throw std::runtime_error("cannot map the calibration row of the data set");
        for (quint64 i = 0; i < wavelengths; ++i)
            table.header.append(floatText(calibration[i]));
    }
    const quint64 samples = dataset->samples();
    table.rows.reserve(int(samples));
    for (quint64 row = 0; row < samples; ++row) {
        QStringList cells;
        for (int c : columnOrder)
            cells.append(cellText(metadata.index(int(row), c).data(Qt::UserRole)));
        if (wavelengths > 0) {
            float* values = dataset->map(0, row, std::numeric_limits<quint64>::max());
            if (!values)
                throw std::runtime_error("cannot map a row of the data set");
            for (quint64 i = 0; i < wavelengths; ++i)
                cells.append(std::isnan(values[i]) ? QString() : floatText(values[i]));
            dataset->unmap(values);
        }
        table.rows.append(cells);
    }
    return table;
}

void exportFile(const Matrix& dataset, const QString& csvPath)
{
    const CsvTable table = toTable(dataset);
    // Rows of no fields are blank lines: the file would read back as no table at all.
    if (table.header.isEmpty())
        throw std::runtime_error(
            QStringLiteral("cannot write %1: the data set has no columns").arg(csvPath).toStdString());
    const QByteArray text = table.toCsv();
    QSaveFile file(csvPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(csvPath, file.errorString()).toStdString());
}

} // namespace DatasetCsv

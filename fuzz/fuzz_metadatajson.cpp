// Compares the metadata file's own reader and writer (MetadataJson) with the JSON classes
// they stand in for.
//
// Input: one byte choosing the mode, then the rest.
//   even: the rest is a metadata file's text. When MetadataJson::read() accepts it, its
//         properties, row count and cells must be what QJsonDocument reads; the text
//         written back for them must be what QJsonDocument writes.
//   odd:  the rest encodes cell and property values directly (see values()), which
//         reach the writer without passing through JSON: the written text must be what
//         QJsonDocument writes for them.

#include "fuzzinput.h"

#include "data/metadatajson.h"
#include "data/metadatatable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

// Types must agree first, so an int 1 and a double 1.0 differ; lists and maps are compared member
// by member, so nested doubles follow the same rule as top-level ones.
bool sameVariant(const QVariant& a, const QVariant& b)
{
    if (a.userType() != b.userType())
        return false;
    if (a.userType() == QMetaType::Double) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        // memcmp tells 0.0 from -0.0, which == would take as equal, and the isnan test lets two
        // NaNs with different payload bits match.
        return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
    }
    if (a.userType() == QMetaType::QVariantList) {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i) {
            if (!sameVariant(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    if (a.userType() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        // QVariantMap::keys() comes back sorted, so equal lists mean the same set of keys; only
        // then are the values looked up by key.
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            if (!sameVariant(it.value(), y.value(it.key())))
                return false;
        }
        return true;
    }
    return a == b;
}

bool sameMap(const QVariantMap& a, const QVariantMap& b)
{
    return sameVariant(QVariant(a), QVariant(b));
}

// What the JSON classes write for these properties, counts and rows.
QByteArray referenceText(
    const QVariantMap& properties, quint64 samples, quint64 wavelengths, const MetadataTable& table)
{
    // The counts go in after the properties, so a property named "samples" or "wavelengths" is
    // replaced by them, not written twice.
    QJsonObject object = QJsonObject::fromVariantMap(properties);
    object.insert(QStringLiteral("samples"), QJsonValue(qint64(samples)));
    object.insert(QStringLiteral("wavelengths"), QJsonValue(qint64(wavelengths)));
    const QStringList names = table.columnNames();
    QJsonArray rows;
    for (int row = 0; row < int(samples); ++row) {
        const QVector<QVariant> values = table.rowValues(row);
        QJsonObject cells;
        // Every row gets every column: QVector::value gives an invalid QVariant past the row's
        // end, which QJsonValue::fromVariant turns into null.
        for (int column = 0; column < names.size(); ++column)
            cells.insert(names[column], QJsonValue::fromVariant(values.value(column)));
        rows.append(cells);
    }
    object.insert(QStringLiteral("data"), rows);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void compareWriters(const QVariantMap& properties, quint64 wavelengths, const MetadataTable& table)
{
    const quint64 samples = quint64(table.rowCount());
    const QByteArray written = MetadataJson::write(properties, samples, wavelengths, table);
    const QByteArray expected = referenceText(properties, samples, wavelengths, table);
    if (written != expected)
        qFatal("The writer differs from QJsonDocument:\n%s\n--- expected:\n%s",
            written.left(2000).constData(), expected.left(2000).constData());
}

void compareReaders(const QByteArray& text)
{
    QVariantMap properties;
    MetadataTable table;
    // Starts at -1 so a reader that accepts the text but never sets the count fails the check
    // below, where the expected count is at least 0.
    int elements = -1;
    if (!MetadataJson::read(text, &properties, &table, &elements))
        return;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // Only accepted text reaches this point, so the reader may be stricter than QJsonDocument but
    // fails here when it is more lenient.
    if (!document.isObject())
        qFatal("The reader took what QJsonDocument refuses: %s", qPrintable(error.errorString()));
    QJsonObject object = document.object();
    const QJsonValue data = object.value(QStringLiteral("data"));
    // The properties must equal every other top-level member, "samples" and "wavelengths" included
    // when present; only the row array is taken out.
    object.remove(QStringLiteral("data"));
    if (!sameMap(properties, object.toVariantMap()))
        qFatal("The reader's properties differ from QJsonDocument's");

    MetadataTable expected;
    const QJsonArray rows = data.toArray();
    for (int row = 0; row < rows.size(); ++row) {
        const QJsonObject cells = rows.at(row).toObject();
        // A null member still names its column and reaches its row; the cell stays empty.
        for (auto it = cells.constBegin(); it != cells.constEnd(); ++it) {
            QVariant& cell = expected.cell(row, it.key());
            if (!it.value().isNull())
                cell = it.value().toVariant();
        }
    }
    // "data" that is absent or not an array counts 0; an array counts every element, e.g. [1, {},
    // {"a": 2}] gives 3 though only one element has cells.
    if (elements != (data.isArray() ? rows.size() : 0))
        qFatal("The reader counted %d rows, QJsonDocument %d", elements, rows.size());
    // Columns must come in the same order, the order in which expected.cell() first met them
    // above.
    if (table.columnNames() != expected.columnNames() || table.rowCount() != expected.rowCount())
        qFatal("The reader's table has another shape than QJsonDocument's");
    for (int row = 0; row < table.rowCount(); ++row) {
        const QVector<QVariant> got = table.rowValues(row);
        const QVector<QVariant> want = expected.rowValues(row);
        for (int column = 0; column < got.size(); ++column) {
            if (!sameVariant(got.at(column), want.at(column)))
                qFatal("Row %d, column %d: the reader's cell differs from QJsonDocument's", row,
                    column);
        }
    }
    // elements is at least 0 here, since -1 would have failed the count check; the modulo keeps
    // the wavelength count small, e.g. 1234 rows give 234.
    compareWriters(properties, quint64(elements) % 1000, table);
}

// A value from the input: a type byte, then its bytes.
QVariant value(InputReader& input, int depth)
{
    // An exhausted input reads as zero bytes, so the type byte picks case 0 and the value is an
    // invalid QVariant.
    switch (input.byte() % 12) {
    case 0:
        return QVariant();
    case 1:
        return bool(input.byte() & 1);
    case 2: {
        // Short tails are padded with zeros, e.g. 3 bytes left get 5 zeros; any bit pattern
        // becomes a double, NaNs and infinities included.
        const QByteArray bytes = input.bytes(8).leftJustified(8, '\0');
        double number;
        std::memcpy(&number, bytes.constData(), 8);
        return number;
    }
    case 3: {
        const QByteArray bytes = input.bytes(8).leftJustified(8, '\0');
        qlonglong number;
        std::memcpy(&number, bytes.constData(), 8);
        return number;
    }
    case 4: {
        const QByteArray bytes = input.bytes(4).leftJustified(4, '\0');
        int number;
        std::memcpy(&number, bytes.constData(), 4);
        return number;
    }
    case 5: {
        const QByteArray bytes = input.bytes(4).leftJustified(4, '\0');
        float number;
        std::memcpy(&number, bytes.constData(), 4);
        return number;
    }
    case 6: // UTF-16 code units as they come, unpaired surrogates included
    {
        // Clearing the low bit asks for an even count, but near the end bytes() may return an odd
        // number; size() / 2 then drops the last byte, so 5 bytes left give 2 code units.
        const QByteArray bytes = input.bytes(input.byte() & ~1);
        return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
    }
    case 7:
        return QString::fromUtf8(input.bytes(input.byte()));
    case 8: {
        QVariantList list;
        // A list or map made at depth 4 stays empty although its count byte was read, which bounds
        // the nesting.
        for (int count = input.byte() % 4; count > 0 && depth < 4; --count)
            list.append(value(input, depth + 1));
        return list;
    }
    case 9: {
        QVariantMap map;
        for (int count = input.byte() % 4; count > 0 && depth < 4; --count)
            map.insert(QString::fromUtf8(input.bytes(input.byte() % 8)), value(input, depth + 1));
        return map;
    }
    case 10:
        return QStringList { QString::fromUtf8(input.bytes(input.byte() % 8)) };
    default:
        return QVariant::fromValue(nullptr);
    }
}

// Builds up to 3 properties, up to 3 column names of up to 5 bytes and up to 7 rows from the
// input, filling a cell only when its own byte has the low bit set.
void compareWritersOnValues(InputReader& input)
{
    QVariantMap properties;
    for (int count = input.byte() % 4; count > 0; --count)
        properties.insert(QString::fromUtf8(input.bytes(input.byte() % 8)), value(input, 0));
    MetadataTable table;
    const int columns = input.byte() % 4;
    for (int column = 0; column < columns; ++column)
        table.columnIndex(QString::fromUtf8(input.bytes(input.byte() % 6)));
    const int rows = input.byte() % 8;
    table.ensureRowCount(rows);
    // Loops over the table's own column count, not the number of names read; with no columns, no
    // cell bytes are consumed.
    for (int row = 0; row < rows && table.columnCount() > 0; ++row) {
        for (int column = 0; column < table.columnCount(); ++column) {
            if (input.byte() & 1)
                table.cell(row, column) = value(input, 0);
        }
    }
    compareWriters(properties, input.byte(), table);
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
    // The first byte's low bit picks the mode; an empty input reads byte 0 and tests the reader on
    // empty text.
    if (input.byte() & 1)
        compareWritersOnValues(input);
    else
        compareReaders(input.rest());
    return 0;
}

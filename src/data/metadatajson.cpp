#include "data/metadatajson.h"

#include "data/metadatatable.h"

#include <QJsonArray>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

const char hexDigits[] = "0123456789abcdef";

void appendSpaces(QByteArray& text, int indent)
{
    static const char spaces[] = "                                                            "
                                 "                                                            ";
    int count = 4 * indent;
    while (count > 0) {
        const int chunk = std::min(count, int(sizeof(spaces) - 1));
        text.append(spaces, chunk);
        count -= chunk;
    }
}

// Whether the writer prints @p value in fixed notation: an integer whose magnitude fits
// in 64 unsigned bits.
bool fixedNotation(double value)
{
    const double magnitude = std::fabs(value);
    return magnitude < 18446744073709551616.0 && std::trunc(magnitude) == magnitude;
}

void appendQuoted(QByteArray& text, const QString& value)
{
    text.append('"');
    MetadataJson::appendEscaped(text, value);
    text.append('"');
}

// Order and values of a row object: the keys as QJsonObject keeps them (sorted, one
// member per name, the last column of a name winning) with the column each one reads.
struct RowLayout
{
    std::vector<QByteArray> prefixes; // indentation, quoted key, ": "
    std::vector<int> columns;
};

RowLayout rowLayout(const QStringList& names, int indent)
{
    QJsonObject order;
    for (int column = 0; column < names.size(); ++column)
        order.insert(names[column], column);
    RowLayout layout;
    for (auto it = order.constBegin(); it != order.constEnd(); ++it) {
        QByteArray prefix;
        appendSpaces(prefix, indent);
        appendQuoted(prefix, it.key());
        prefix.append(": ");
        layout.prefixes.push_back(prefix);
        layout.columns.push_back(it.value().toInt());
    }
    return layout;
}

} // namespace

void MetadataJson::appendNumber(QByteArray& text, double value)
{
    if (!std::isfinite(value)) {
        text.append("null");
        return;
    }
    if (value == 0.0) {
        text.append('0'); // a negative zero is stored as the integer 0
        return;
    }
    // The shortest digits that read back as the same double, laid out as the writer's
    // "shortest" formatting does: fixed for integers below 2^64, otherwise the shorter of
    // decimal and exponent form with at least two exponent digits.
    char scientific[40];
    const std::to_chars_result result = std::to_chars(
        scientific, scientific + sizeof(scientific), value, std::chars_format::scientific);
    const char* cursor = scientific;
    const bool negative = *cursor == '-';
    if (negative)
        ++cursor;
    char digits[24];
    int digitCount = 0;
    for (; cursor < result.ptr && *cursor != 'e'; ++cursor) {
        if (*cursor != '.')
            digits[digitCount++] = *cursor;
    }
    int exponent = 0;
    std::from_chars(cursor + 1 + (cursor[1] == '+' ? 1 : 0), result.ptr, exponent);
    const int point = exponent + 1; // digits are 0.d1d2... × 10^point

    bool exponentForm = false;
    if (!fixedNotation(value)) {
        int cutoff = 6;
        if (point > 0) {
            cutoff = digitCount + 4 + (point <= 10 ? 1 : (point > 100 ? 2 : 1));
            if (digitCount > point)
                ++cutoff;
        }
        exponentForm = point != digitCount && (point <= -4 || point > cutoff);
    }

    char out[400];
    int n = 0;
    if (negative)
        out[n++] = '-';
    if (exponentForm) {
        out[n++] = digits[0];
        if (digitCount > 1) {
            out[n++] = '.';
            std::memcpy(out + n, digits + 1, std::size_t(digitCount - 1));
            n += digitCount - 1;
        }
        out[n++] = 'e';
        const int shown = point - 1;
        out[n++] = shown < 0 ? '-' : '+';
        const int magnitude = shown < 0 ? -shown : shown;
        if (magnitude < 10)
            out[n++] = '0';
        n += int(std::to_chars(out + n, out + sizeof(out), magnitude).ptr - (out + n));
    } else if (point <= 0) {
        out[n++] = '0';
        out[n++] = '.';
        std::memset(out + n, '0', std::size_t(-point));
        n += -point;
        std::memcpy(out + n, digits, std::size_t(digitCount));
        n += digitCount;
    } else if (point >= digitCount) {
        std::memcpy(out + n, digits, std::size_t(digitCount));
        n += digitCount;
        std::memset(out + n, '0', std::size_t(point - digitCount));
        n += point - digitCount;
    } else {
        std::memcpy(out + n, digits, std::size_t(point));
        n += point;
        out[n++] = '.';
        std::memcpy(out + n, digits + point, std::size_t(digitCount - point));
        n += digitCount - point;
    }
    text.append(out, n);
}

void MetadataJson::appendEscaped(QByteArray& text, const QString& value)
{
    const ushort* source = reinterpret_cast<const ushort*>(value.constData());
    const ushort* const end = source + value.size();
    while (source != end) {
        // Runs of plain ASCII in one go.
        const ushort* run = source;
        while (run != end && *run < 0x80 && *run >= 0x20 && *run != '"' && *run != '\\')
            ++run;
        if (run != source) {
            const int count = int(run - source);
            const int at = text.size();
            text.resize(at + count);
            char* target = text.data() + at;
            for (int i = 0; i < count; ++i)
                target[i] = char(source[i]);
            source = run;
            continue;
        }
        const ushort u = *source++;
        if (u < 0x80) {
            text.append('\\');
            switch (u) {
            case '"':
                text.append('"');
                break;
            case '\\':
                text.append('\\');
                break;
            case 0x8:
                text.append('b');
                break;
            case 0xc:
                text.append('f');
                break;
            case 0xa:
                text.append('n');
                break;
            case 0xd:
                text.append('r');
                break;
            case 0x9:
                text.append('t');
                break;
            default: {
                const char escape[] = { 'u', '0', '0', hexDigits[u >> 4], hexDigits[u & 0xf] };
                text.append(escape, 5);
            }
            }
            continue;
        }
        char bytes[4];
        int count = 0;
        if (u < 0x800) {
            bytes[count++] = char(0xc0 | (u >> 6));
            bytes[count++] = char(0x80 | (u & 0x3f));
        } else if (u < 0xd800 || u > 0xdfff) {
            bytes[count++] = char(0xe0 | (u >> 12));
            bytes[count++] = char(0x80 | ((u >> 6) & 0x3f));
            bytes[count++] = char(0x80 | (u & 0x3f));
        } else if (u < 0xdc00 && source != end && *source >= 0xdc00 && *source <= 0xdfff) {
            const uint code = 0x10000 + ((uint(u) - 0xd800) << 10) + (uint(*source++) - 0xdc00);
            bytes[count++] = char(0xf0 | (code >> 18));
            bytes[count++] = char(0x80 | ((code >> 12) & 0x3f));
            bytes[count++] = char(0x80 | ((code >> 6) & 0x3f));
            bytes[count++] = char(0x80 | (code & 0x3f));
        } else {
            // A surrogate without its partner is not UTF-8: the writer escapes it.
            const char escape[] = { '\\', 'u', hexDigits[u >> 12], hexDigits[(u >> 8) & 0xf],
                                    hexDigits[(u >> 4) & 0xf], hexDigits[u & 0xf] };
            text.append(escape, 6);
            continue;
        }
        text.append(bytes, count);
    }
}

void MetadataJson::appendValue(QByteArray& text, const QJsonValue& value, int indent)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        text.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double:
        appendNumber(text, value.toDouble());
        break;
    case QJsonValue::String:
        appendQuoted(text, value.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        text.append("[\n");
        for (int i = 0; i < array.size(); ++i) {
            appendSpaces(text, indent + 1);
            appendValue(text, array.at(i), indent + 1);
            text.append(i + 1 < array.size() ? ",\n" : "\n");
        }
        appendSpaces(text, indent);
        text.append(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        text.append("{\n");
        for (auto it = object.constBegin(); it != object.constEnd();) {
            appendSpaces(text, indent + 1);
            appendQuoted(text, it.key());
            text.append(": ");
            appendValue(text, it.value(), indent + 1);
            ++it;
            text.append(it != object.constEnd() ? ",\n" : "\n");
        }
        appendSpaces(text, indent);
        text.append('}');
        break;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        text.append("null");
        break;
    }
}

void MetadataJson::appendVariant(QByteArray& text, const QVariant& value, int indent)
{
    // The usual cell types directly; the rest through the conversion the JSON classes use.
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        text.append("null");
        return;
    case QMetaType::Bool:
        text.append(*static_cast<const bool*>(value.constData()) ? "true" : "false");
        return;
    case QMetaType::Double:
        appendNumber(text, *static_cast<const double*>(value.constData()));
        return;
    case QMetaType::Float:
        appendNumber(text, double(*static_cast<const float*>(value.constData())));
        return;
    case QMetaType::Int:
        appendNumber(text, double(*static_cast<const int*>(value.constData())));
        return;
    case QMetaType::LongLong:
        appendNumber(text, double(*static_cast<const qlonglong*>(value.constData())));
        return;
    case QMetaType::QString:
        appendQuoted(text, *static_cast<const QString*>(value.constData()));
        return;
    default:
        appendValue(text, QJsonValue::fromVariant(value), indent);
    }
}

QByteArray MetadataJson::write(const QVariantMap& properties, quint64 samples,
                               quint64 wavelengths, const MetadataTable& table)
{
    // The top level is small: QJsonObject gives its order and its value conversions; the
    // rows stand in for the empty "data" array.
    QJsonObject top = QJsonObject::fromVariantMap(properties);
    top.insert(QStringLiteral("samples"), QJsonValue(qint64(samples)));
    top.insert(QStringLiteral("wavelengths"), QJsonValue(qint64(wavelengths)));
    top.insert(QStringLiteral("data"), QJsonArray());

    const RowLayout layout = rowLayout(table.columnNames(), 3);
    QByteArray text;
    text.reserve(int(std::min<quint64>(samples * (16 + 24 * layout.columns.size()) + 4096,
                                       quint64(1) << 30)));
    text.append("{\n");
    for (auto it = top.constBegin(); it != top.constEnd();) {
        appendSpaces(text, 1);
        appendQuoted(text, it.key());
        text.append(": ");
        if (it.key() == QLatin1String("data")) {
            text.append("[\n");
            const int rows = int(samples);
            table.visitRows(rows, [&](int row, const QVariant* const* cells) {
                text.append("        {\n");
                const std::size_t members = layout.columns.size();
                for (std::size_t m = 0; m < members; ++m) {
                    text.append(layout.prefixes[m]);
                    const QVariant* cell = cells[layout.columns[m]];
                    if (cell)
                        appendVariant(text, *cell, 3);
                    else
                        text.append("null");
                    text.append(m + 1 < members ? ",\n" : "\n");
                }
                text.append(row + 1 < rows ? "        },\n" : "        }\n");
            });
            text.append("    ]");
        } else {
            appendValue(text, it.value(), 1);
        }
        ++it;
        text.append(it != top.constEnd() ? ",\n" : "\n");
    }
    text.append("}\n");
    return text;
}

/*
 * Writes and reads the JSON metadata text of a data set: its properties, "samples", "wavelengths"
 * and a "data" array with one object per row of the metadata table. write() builds the text by
 * hand in the layout of Qt's JSON writer (four-space indents, keys in QJsonObject order, its
 * number and escape forms), streaming the rows straight from the table. read() runs a strict
 * hand-written parser that fills a new MetadataTable directly. Whenever the input holds something
 * whose treatment by QJsonDocument it does not reproduce, the parser gives up; read() then clears
 * every output and returns false.
 */
#include "data/metadatajson.h"

#include "data/metadatatable.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QHash>

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

const char hexDigits[] = "0123456789abcdef";

// Appends four spaces per indent level, copied from a fixed run of spaces in chunks no longer than
// the run. Indent 3 appends 12 spaces; zero or a negative indent appends nothing.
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
    // 18446744073709551616 is 2^64. For example, 1e19 is printed fixed, while 2e19, 0.5 and
    // infinities are not, because trunc leaves them unchanged only when they are integral and
    // below the bound.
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

// Inserting each name with its column into a QJsonObject leaves key order and duplicate handling
// to the JSON class. Names ["b", "a", "b"] give two members, "a" reading column 1 and "b" reading
// column 2. Each prefix is built once, so a row only appends the stored bytes.
RowLayout rowLayout(const QStringList& names, int indent)
{
    QJsonObject order;
    for (int column = 0; column < names.size(); ++column)
        order.insert(names[column], column);
    RowLayout layout;
    for (auto it = order.constBegin(); it != order.constEnd(); ++it) {
        QByteArray prefix;
        // Indent 3 (12 spaces) places the members inside a row object, which sits in the "data"
        // array inside the top object.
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
    // to_chars with a format but no precision yields the shortest digits that round-trip, for
    // example "1.2325e+02" for 123.25. The mantissa digits are collected below without the sign
    // and the point.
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
    // The character after 'e' may be '+', which from_chars for integers does not accept, so it is
    // skipped. A '-' is left in place and parsed as part of the exponent.
    std::from_chars(cursor + 1 + (cursor[1] == '+' ? 1 : 0), result.ptr, exponent);
    const int point = exponent + 1; // digits are 0.d1d2... × 10^point

    bool exponentForm = false;
    if (!fixedNotation(value)) {
        // The cutoff grows with the digit count and the exponent size. Decimal form is kept while
        // point stays within the cutoff, and exponent form is chosen past it or when point is -4
        // or less, which means four or more leading zeros after the point.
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
    // Exponent form: the first digit, then the remaining digits after a point, then a signed
    // exponent of at least two digits. For example, 1e-5 becomes "1e-05" and 1e300 becomes
    // "1e+300".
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
            // The buffer is grown once for the whole run and the units are stored as bytes; each
            // is below 0x80, so the char cast is exact.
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

// Recursive. The elements of an array or object go on their own lines at indent + 1, and the
// closing bracket goes at the caller's indent. An empty array therefore becomes "[", a newline,
// the indentation and "]".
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
        // The iterator is advanced before the separator is chosen, so only the last member ends
        // without a comma.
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

// Reads the usual cell types straight from the variant's storage instead of building a QJsonValue
// for each cell. An invalid variant and a nullptr both become null; Int and LongLong are printed
// as numbers through appendNumber.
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

// The top object sets the key order. Because "samples" and "wavelengths" are inserted after the
// properties, they replace properties of the same name. The row objects are written in place of
// the empty "data" array, 8 spaces deep with members at 12, and a missing cell pointer becomes
// null.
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
    // The reservation estimates 16 bytes per row plus 24 per cell, plus 4096 for the rest, capped
    // at 1 GiB so the int conversion stays in range. For 1000 rows of 3 columns it reserves 92096
    // bytes.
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
                // The last row, by the samples count passed to visitRows, ends without a comma;
                // with no rows the member comes out as "[", a newline, four spaces and "]".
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

namespace
{

// Bytes that end a run of plain ASCII inside a string: quote, backslash, control
// characters and every byte of a multi-byte UTF-8 sequence.
struct StringStops
{
    // The table is filled at compile time. The reader indexes it with an unsigned char, so every
    // byte value has an entry.
    bool stops[256] = {};
    constexpr StringStops()
    {
        for (int c = 0; c < 0x20; ++c)
            stops[c] = true;
        for (int c = 0x80; c < 0x100; ++c)
            stops[c] = true;
        stops[int('"')] = true;
        stops[int('\\')] = true;
    }
    constexpr bool operator[](unsigned char c) const { return stops[c]; }
};
constexpr StringStops stringStops;

// A strict JSON reader for the texts QJsonDocument reads without surprises. Every
// function answers false to give up; the caller then lets QJsonDocument decide.
class Reader
{
public:
    // Holds only a cursor and the end of the text. Each method advances the cursor past what it
    // reads, and the text must outlive the reader and any string views it returns.
    Reader(const char* begin, const char* end) : m_p(begin), m_end(end) { }

    // Each object or array one level deeper adds one to depth. Beyond this many levels the reader
    // gives up, so deeper texts are left to QJsonDocument.
    static constexpr int maximumDepth = 32;

    // Only space, newline, carriage return and tab count as whitespace. After one space, eight
    // bytes at a time are compared as one word; memcpy reads the word at any alignment.
    void skipSpace()
    {
        // Indentation comes in runs of spaces: skip them eight at a time.
        static constexpr quint64 eightSpaces = 0x2020202020202020ull;
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == ' ') {
                ++m_p;
                quint64 word;
                while (m_end - m_p >= 8 && (std::memcpy(&word, m_p, sizeof word), word == eightSpaces))
                    m_p += 8;
                while (m_p < m_end && *m_p == ' ')
                    ++m_p;
            } else if (c == '\n' || c == '\r' || c == '\t') {
                ++m_p;
            } else {
                return;
            }
        }
    }

    // Whitespace is skipped even when the character does not match, so a failed consume leaves the
    // cursor after the whitespace.
    bool consume(char c)
    {
        skipSpace();
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    bool atEnd()
    {
        skipSpace();
        return m_p == m_end;
    }

    // Returns '\0' at the end of the text. value() sends that to number(), which fails there.
    char peek()
    {
        skipSpace();
        return m_p < m_end ? *m_p : '\0';
    }

    // A string after its opening quote, as UTF-8 (escapes resolved) and as text. The
    // UTF-8 view points into the text when there were no escapes, else into @p storage.
    bool string(const char** utf8, int* utf8Size, QByteArray* storage, QString* text)
    {
        // The first pass stops at a quote, a backslash or a control byte. Bytes of 0x80 and above
        // do not stop it; they only mark the string as non-ASCII, which then needs UTF-8
        // validation.
        const char* start = m_p;
        bool ascii = true;
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (stringStops[c]) {
                if (c < 0x80)
                    break;
                ascii = false;
            }
            ++m_p;
        }
        // Giving up here covers an unterminated string and a raw control character, which JSON
        // forbids inside strings.
        if (m_p >= m_end || static_cast<unsigned char>(*m_p) < 0x20)
            return false;
        // Without escapes, ASCII text converts with fromLatin1, which is exact for ASCII. The
        // UTF-8 view can point straight into the input.
        if (*m_p == '"') {
            const int length = int(m_p - start);
            if (!ascii && !validUtf8(start, length))
                return false;
            if (utf8) {
                *utf8 = start;
                *utf8Size = length;
            }
            if (text)
                *text = ascii ? QString::fromLatin1(start, length) : QString::fromUtf8(start, length);
            ++m_p;
            return true;
        }
        // With escapes: collect the UTF-8 bytes, then convert once.
        QByteArray bytes(start, int(m_p - start));
        while (m_p < m_end && *m_p != '"') {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c < 0x20)
                return false;
            if (c != '\\') {
                bytes.append(char(c));
                ++m_p;
                continue;
            }
            // An escape needs the backslash and at least one more character.
            if (m_end - m_p < 2)
                return false;
            const char escaped = m_p[1];
            m_p += 2;
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                bytes.append(escaped);
                break;
            case 'b':
                bytes.append('\b');
                break;
            case 'f':
                bytes.append('\f');
                break;
            case 'n':
                bytes.append('\n');
                break;
            case 'r':
                bytes.append('\r');
                break;
            case 't':
                bytes.append('\t');
                break;
            case 'u': {
                // Exactly four hex digits must follow, in either case; a shorter or non-hex
                // sequence gives up.
                if (m_end - m_p < 4)
                    return false;
                uint code = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = m_p[i];
                    code <<= 4;
                    if (h >= '0' && h <= '9')
                        code |= uint(h - '0');
                    else if (h >= 'a' && h <= 'f')
                        code |= uint(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F')
                        code |= uint(h - 'A' + 10);
                    else
                        return false;
                }
                m_p += 4;
                if (code >= 0xd800 && code <= 0xdfff)
                    return false; // surrogates: QJsonDocument's own handling
                if (code < 0x80) {
                    bytes.append(char(code));
                } else if (code < 0x800) {
                    bytes.append(char(0xc0 | (code >> 6)));
                    bytes.append(char(0x80 | (code & 0x3f)));
                } else {
                    bytes.append(char(0xe0 | (code >> 12)));
                    bytes.append(char(0x80 | ((code >> 6) & 0x3f)));
                    bytes.append(char(0x80 | (code & 0x3f)));
                }
                break;
            }
            default:
                return false;
            }
        }
        if (m_p >= m_end)
            return false;
        ++m_p;
        // The escapes always produce valid UTF-8, but raw bytes copied from the input still need
        // the check.
        if (!validUtf8(bytes.constData(), bytes.size()))
            return false;
        if (text) // with the length: the array overload would stop at an escaped NUL
            *text = QString::fromUtf8(bytes.constData(), bytes.size());
        // The view points into storage, which the caller owns, so the key stays readable after
        // this call.
        if (utf8) {
            *storage = bytes;
            *utf8 = storage->constData();
            *utf8Size = storage->size();
        }
        return true;
    }

    // Follows the JSON grammar: an optional minus, then 0 or digits starting 1 to 9, an optional
    // fraction and an optional exponent. A fraction or exponent with no digits, such as "1." or
    // "1e", gives up, and so does "012".
    bool number(QVariant* value)
    {
        const char* start = m_p;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p >= m_end)
            return false;
        if (*m_p == '0') {
            ++m_p;
        } else if (*m_p >= '1' && *m_p <= '9') {
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        } else {
            return false;
        }
        bool integer = true;
        if (m_p < m_end && *m_p == '.') {
            integer = false;
            ++m_p;
            const char* digits = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            if (m_p == digits)
                return false;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            integer = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            const char* digits = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            if (m_p == digits)
                return false;
        }
        // QJsonDocument refuses a number that ends the text; digits right after a zero
        // are an error there too.
        if (m_p >= m_end || (*m_p >= '0' && *m_p <= '9') || m_p - start > 40)
            return false;
        // Integer text that fits in qint64 is kept exactly. 9223372036854775808 overflows and
        // falls through to the double parse.
        if (integer) {
            qint64 whole = 0;
            const std::from_chars_result parsed = std::from_chars(start, m_p, whole);
            if (parsed.ec == std::errc() && parsed.ptr == m_p) {
                *value = QVariant(qlonglong(whole));
                return true;
            }
        }
        double real = 0.0;
        const std::from_chars_result parsed = std::from_chars(start, m_p, real);
        if (parsed.ec != std::errc() || parsed.ptr != m_p || !std::isfinite(real))
            return false;
        // Underflow (to zero or into subnormals) is refused or kept differently there.
        if (real != 0.0 && std::fabs(real) < std::numeric_limits<double>::min())
            return false;
        // A zero result from a mantissa with a non-zero digit means the value underflowed, as in
        // 1e-400, so the reader gives up. "0.0e5" stays 0 because only the digits before the
        // exponent are checked.
        if (real == 0.0) {
            for (const char* c = start; c < m_p && *c != 'e' && *c != 'E'; ++c) {
                if (*c >= '1' && *c <= '9')
                    return false;
            }
        }
        // As QJsonValue keeps it: an integral value that fits 64 signed bits is an integer.
        if (real >= -9223372036854775808.0 && real < 9223372036854775808.0
            && std::trunc(real) == real)
            *value = QVariant(qlonglong(real));
        else
            *value = QVariant(real);
        return true;
    }

    // Matches the exact bytes. A truncated word such as "nul" at the end of the text gives up.
    bool literal(const char* word, int length)
    {
        if (m_end - m_p < length || std::memcmp(m_p, word, std::size_t(length)) != 0)
            return false;
        m_p += length;
        return true;
    }

    // Any value, converted as QJsonValue::toVariant() converts it.
    bool value(QVariant* out, int depth)
    {
        // On failure *out may already hold a value, but the whole parse is abandoned anyway. The
        // numbers "1.0" and "1e3" come back as qlonglong 1 and 1000.
        switch (peek()) {
        case '"': {
            ++m_p;
            QString text;
            if (!string(nullptr, nullptr, nullptr, &text))
                return false;
            *out = text;
            return true;
        }
        case '{': {
            ++m_p;
            QVariantMap map;
            if (!object(&map, depth + 1))
                return false;
            *out = map;
            return true;
        }
        case '[': {
            ++m_p;
            QVariantList list;
            if (!array(&list, depth + 1))
                return false;
            *out = list;
            return true;
        }
        case 't':
            *out = true;
            return literal("true", 4);
        case 'f':
            *out = false;
            return literal("false", 5);
        case 'n':
            *out = QVariant::fromValue(nullptr);
            return literal("null", 4);
        default:
            return number(out);
        }
    }

    // Members of an object after its opening brace; duplicate keys give up.
    bool object(QVariantMap* map, int depth)
    {
        // Duplicate keys are found by size: {"a":1,"a":2} puts two members into a map of size 1,
        // so the check at the closing brace fails.
        if (depth > maximumDepth)
            return false;
        if (consume('}'))
            return true;
        int members = 0;
        do {
            if (!consume('"'))
                return false;
            QString key;
            if (!string(nullptr, nullptr, nullptr, &key) || !consume(':'))
                return false;
            QVariant member;
            if (!value(&member, depth))
                return false;
            map->insert(key, member);
            ++members;
        } while (consume(','));
        // A trailing comma, as in {"a":1,}, fails at the next consume('"').
        return consume('}') && map->size() == members;
    }

    bool array(QVariantList* list, int depth)
    {
        if (depth > maximumDepth)
            return false;
        if (consume(']'))
            return true;
        do {
            QVariant element;
            if (!value(&element, depth))
                return false;
            list->append(element);
        } while (consume(','));
        return consume(']');
    }

    // position() and advance() let the caller step past a character already confirmed by peek()
    // without reading it again.
    const char* position() const { return m_p; }
    void advance() { ++m_p; }

private:
    // Strict UTF-8 without surrogates, overlong forms or code points past U+10FFFF.
    static bool validUtf8(const char* text, int length)
    {
        // Lead bytes C0, C1 and F5 to FF are refused outright. After decoding, a three-byte form
        // below 0x800 or in the surrogate range, or a four-byte form below 0x10000 or above
        // 0x10FFFF, is refused: E0 80 80 decodes to 0 and ED A0 80 decodes to D800.
        const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
        const unsigned char* const end = s + length;
        while (s < end) {
            const unsigned char c = *s;
            if (c < 0x80) {
                ++s;
                continue;
            }
            int trailing = 0;
            uint code = 0;
            if (c >= 0xc2 && c <= 0xdf) {
                trailing = 1;
                code = c & 0x1f;
            } else if (c >= 0xe0 && c <= 0xef) {
                trailing = 2;
                code = c & 0x0f;
            } else if (c >= 0xf0 && c <= 0xf4) {
                trailing = 3;
                code = c & 0x07;
            } else {
                return false;
            }
            // This refuses a lead byte without all of its continuation bytes before the end.
            if (end - s <= trailing)
                return false;
            for (int i = 1; i <= trailing; ++i) {
                if ((s[i] & 0xc0) != 0x80)
                    return false;
                code = (code << 6) | (s[i] & 0x3f);
            }
            if ((trailing == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff)))
                || (trailing == 3 && (code < 0x10000 || code > 0x10ffff)))
                return false;
            s += trailing + 1;
        }
        return true;
    }

    const char* m_p;
    const char* m_end;
};

// Keys compared as QJsonObject orders them: by code point, which for UTF-8 is byte order.
// Keys are short: a plain loop beats a call to memcmp.
bool sameBytes(const char* a, const char* b, int size)
{
    for (int i = 0; i < size; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// A view of a key's UTF-8 bytes, either in the input text or in a member's storage; it owns
// nothing.
struct Key
{
    const char* data = nullptr;
    int size = 0;

    bool operator==(const Key& other) const
    {
        return size == other.size && std::memcmp(data, other.data, std::size_t(size)) == 0;
    }
};

// memcmp compares unsigned bytes; when one key is a prefix of the other, the shorter comes first,
// so "a" sorts before "ab" and "ab" before "b". Zero means the keys are equal.
int compareKeys(const Key& a, const Key& b)
{
    const int common = std::min(a.size, b.size);
    const int order = std::memcmp(a.data, b.data, std::size_t(common));
    if (order != 0)
        return order;
    return a.size - b.size;
}

} // namespace

// When the fast parse gives up, every output is emptied, including the table's column names,
// positions, cells and row count. A false result therefore never leaves partial data.
bool MetadataJson::read(const QByteArray& text, QVariantMap* properties, MetadataTable* table,
                        int* dataElements)
{
    *dataElements = 0;
    if (readText(text, properties, table, dataElements))
        return true;
    properties->clear();
    table->m_columns.clear();
    table->m_columnPositions.clear();
    table->m_cells.clear();
    table->m_rowCount = 0;
    *dataElements = 0;
    return false;
}

// The text must be a single object with nothing after it. Every member except "data" goes into
// properties, including "samples" and "wavelengths". Rows are read straight into the table's
// columns, and the row count is set only on success.
bool MetadataJson::readText(const QByteArray& text, QVariantMap* properties,
                            MetadataTable* table, int* dataElements)
{
    Reader reader(text.constData(), text.constData() + text.size());
    if (!reader.consume('{'))
        return false;

    // The table is new and not shared yet: it is filled without locks or notifications.
    std::deque<MetadataTable::Column>& cells = table->m_cells;
    QVector<QString>& columns = table->m_columns;
    QHash<QString, int>& positions = table->m_columnPositions;
    int rowCount = 0;

    struct Member
    {
        Key key;
        QByteArray storage; // the key's bytes when it had escapes
        QVariant value;
        bool null = false;
    };
    // Member slots, with their storage and values, are kept across rows. The vector grows only
    // when a row has more members than any row before it.
    std::vector<Member> members;
    std::size_t memberCount = 0;
    std::vector<int> order;
    std::vector<QByteArray> previousKeys; // owned copies: the views die with their row
    std::vector<int> previousColumns;
    // Maps the raw UTF-8 bytes of a key to its column, so MetadataTable::columnKey and the name
    // lookup run once per distinct key.
    QHash<QByteArray, int> columnOfKey;
    const auto columnFor = [&](const Key& key) {
        const QByteArray utf8 = QByteArray::fromRawData(key.data, key.size);
        const auto known = columnOfKey.constFind(utf8);
        if (known != columnOfKey.cend())
            return known.value();
        // Keys that columnKey turns into the same name share one column. A new name appends a
        // column and an empty list of cells.
        const QString name = MetadataTable::columnKey(QString::fromUtf8(key.data, key.size));
        int column = positions.value(name, -1);
        if (column < 0) {
            column = columns.size();
            columns.append(name);
            positions.insert(name, column);
            cells.emplace_back();
        }
        // The cache stores an owned copy of the key. The lookup above only wraps the bytes, which
        // belong to the current row.
        columnOfKey.insert(QByteArray(key.data, key.size), column);
        return column;
    };

    // Called after the opening bracket. An element that is not an object is still parsed and
    // counted as a row without cells: in [1, {"a":2}] row 0 is empty and row 1 has a = 2.
    const auto readRows = [&]() -> bool {
        // "data": one object per row; anything else in the array is a row without cells.
        if (reader.consume(']'))
            return true;
        int row = 0;
        do {
            if (reader.peek() != '{') {
                QVariant ignored;
                if (!reader.value(&ignored, 1))
                    return false;
                ++row;
                // Stops before the row index can overflow int; beyond that the reader gives up.
                if (row >= std::numeric_limits<int>::max() - 2)
                    return false;
                continue;
            }
            reader.advance();
            // Member slots are reused from row to row: no allocation per member.
            memberCount = 0;
            if (!reader.consume('}')) {
                do {
                    if (!reader.consume('"'))
                        return false;
                    if (memberCount == members.size())
                        members.emplace_back();
                    Member& member = members[memberCount];
                    if (!reader.string(&member.key.data, &member.key.size, &member.storage,
                                       nullptr)
                        || !reader.consume(':'))
                        return false;
                    // Keys beyond the BMP are ordered differently by the JSON classes
                    // depending on how they stored them; let QJsonDocument decide.
                    for (int i = 0; i < member.key.size; ++i) {
                        // A byte of F0 or above starts a four-byte sequence, that is, a code point
                        // beyond the BMP.
                        if (static_cast<unsigned char>(member.key.data[i]) >= 0xf0)
                            return false;
                    }
                    // A null member only marks its slot. Its column is still resolved below, so a
                    // key whose values are all null still creates an empty column.
                    member.null = false;
                    if (reader.peek() == 'n') {
                        if (!reader.literal("null", 4))
                            return false;
                        member.null = true;
                    } else if (!reader.value(&member.value, 2)) {
                        return false;
                    }
                    ++memberCount;
                } while (reader.consume(','));
                if (!reader.consume('}'))
                    return false;
            }
            // Members in key order, as QJsonObject iterates them.
            const std::size_t count = memberCount;
            // Rows written by write() arrive in key order, so the check usually skips the sort.
            // Equal neighbours count as unsorted, which sends them to the sort and the duplicate
            // check.
            order.resize(count);
            bool sorted = true;
            for (std::size_t i = 0; i < count; ++i) {
                order[i] = int(i);
                if (i > 0 && compareKeys(members[i - 1].key, members[i].key) >= 0)
                    sorted = false;
            }
            if (!sorted) {
                std::sort(order.begin(), order.end(), [&](int a, int b) {
                    return compareKeys(members[std::size_t(a)].key, members[std::size_t(b)].key) < 0;
                });
                for (std::size_t i = 1; i < count; ++i) {
                    if (compareKeys(members[std::size_t(order[i - 1])].key,
                                    members[std::size_t(order[i])].key) == 0)
                        return false;
                }
            }
            // Keys are cached per position in key order. While rows have the same keys, each
            // position matches its previous key and skips the hash lookup; a change in member
            // count resets the cache.
            const bool sameKeys = previousKeys.size() == count;
            if (!sameKeys) {
                previousKeys.assign(count, QByteArray());
                previousColumns.assign(count, -1);
            }
            for (std::size_t i = 0; i < count; ++i) {
                Member& member = members[std::size_t(order[i])];
                int column;
                const QByteArray& previous = previousKeys[i];
                if (previousColumns[i] >= 0 && previous.size() == member.key.size
                    && sameBytes(previous.constData(), member.key.data, member.key.size)) {
                    column = previousColumns[i];
                } else {
                    column = columnFor(member.key);
                    previousKeys[i] = QByteArray(member.key.data, member.key.size);
                    previousColumns[i] = column;
                }
                if (member.null)
                    continue;
                MetadataTable::Column& values = cells[std::size_t(column)];
                // Cells are appended in row order. A column missing from earlier rows is padded
                // with default QVariants: cells at rows 0 and 3 give four entries. A cell already
                // present for this row, from another key mapped to the same column, is overwritten
                // by the later key in key order.
                if (values.size() == std::size_t(row)) {
                    values.emplace_back(std::move(member.value));
                } else {
                    if (values.size() < std::size_t(row))
                        values.resize(std::size_t(row) + 1);
                    values[std::size_t(row)] = std::move(member.value);
                }
                // The row count runs to the last row that holds a cell, so [{"a":1}, {}] gives a
                // row count of 1 while dataElements is 2.
                rowCount = std::max(rowCount, row + 1);
            }
            ++row;
            if (row >= std::numeric_limits<int>::max() - 2)
                return false;
        } while (reader.consume(','));
        *dataElements = row;
        // dataElements counts every element of the array, including elements without cells.
        return reader.consume(']');
    };

    bool sawData = false;
    int topMembers = 0;
    if (!reader.consume('}')) {
        do {
            if (!reader.consume('"'))
                return false;
            const char* key = nullptr;
            int keySize = 0;
            QByteArray keyStorage;
            QString name;
            if (!reader.string(&key, &keySize, &keyStorage, &name) || !reader.consume(':'))
                return false;
            ++topMembers;
            // The key is compared as raw UTF-8 bytes. A second "data" gives up, and a "data" that
            // is not an array is parsed and ignored, leaving the table empty.
            if (keySize == 4 && std::memcmp(key, "data", 4) == 0) {
                if (sawData)
                    return false;
                sawData = true;
                if (reader.peek() == '[') {
                    reader.advance();
                    if (!readRows())
                        return false;
                    continue;
                }
                QVariant ignored;
                if (!reader.value(&ignored, 1))
                    return false;
                continue;
            }
            QVariant member;
            if (!reader.value(&member, 1))
                return false;
            // A repeated property name overwrites the earlier value here; the size check after the
            // loop then finds the mismatch and gives up.
            properties->insert(name, member);
        } while (reader.consume(','));
        if (!reader.consume('}'))
            return false;
    }
    // Besides trailing text, this catches duplicate top-level keys: {"a":1,"a":2} counts two
    // members but holds one property.
    if (!reader.atEnd() || properties->size() + (sawData ? 1 : 0) != topMembers)
        return false;
    table->m_rowCount = rowCount;
    return true;
}

/*
 * Checks the MetadataJson writer and its quick reader against QJsonDocument, which serves as the
 * reference for both directions. For writing, single numbers and whole metadata texts must match
 * QJsonDocument's output byte for byte. For reading, each text is loaded both ways, and whatever
 * the quick reader accepts must give strictly equal properties, element count, columns and cells.
 * A refused text must leave its outputs empty. A seeded Generator supplies the random doubles,
 * strings and nested variants, so every failure repeats on the next run.
 */
#include "data/metadatajson.h"
#include "data/metadatatable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDirIterator>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{

// What the metadata file held when it was built through QJsonDocument.
QByteArray referenceText(const QVariantMap& properties, quint64 samples, quint64 wavelengths,
                         MetadataTable& table)
{
    // The counts are inserted after the properties, so they replace any same-named property: a
    // "samples" property of "replaced" ends up holding the row count.
    QJsonObject object = QJsonObject::fromVariantMap(properties);
    object.insert(QStringLiteral("samples"), QJsonValue(qint64(samples)));
    object.insert(QStringLiteral("wavelengths"), QJsonValue(qint64(wavelengths)));
    const QStringList names = table.columnNames();
    QJsonArray rows;
    // Rows run from 0 to samples, and every column name is written for each row. QJsonObject keeps
    // one member per key, so when two columns share a name, the later column's value is the one
    // written.
    for (int row = 0; row < int(samples); ++row) {
        QJsonObject cells;
        for (int column = 0; column < names.size(); ++column)
            cells.insert(names[column], QJsonValue::fromVariant(table.value(row, column)));
        rows.append(cells);
    }
    object.insert(QStringLiteral("data"), rows);
    // Indented output is the exact text MetadataJson::write must reproduce.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Comparing raw bits tells -0.0 apart from 0.0 and lets a NaN equal a NaN with the same pattern,
// which == on doubles cannot do.
quint64 bitsOf(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// QJsonDocument only writes whole documents, so the value is wrapped in a one-element array and
// the brackets are cut off: 0.5 gives "[0.5]" and then "0.5".
QByteArray referenceNumber(double value)
{
    const QByteArray text = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// Deterministic source of test values from a seed. Plain mode keeps to ordinary numbers and drops
// every surrogate code unit from strings.
class Generator
{
public:
    explicit Generator(unsigned seed, bool plain = false) : m_random(seed), m_plain(plain) { }

    // Modulo of a 32-bit draw; n must be positive, since zero would divide by zero.
    int below(int n) { return int(m_random() % unsigned(n)); }

    double number()
    {
        if (m_plain)
            return below(2) ? double(below(100000) - 50000)
                            : std::uniform_real_distribution<double>(-1e6, 1e6)(m_random);
        // Nine cases, with the default covering 7 and 8, so two draws in nine are uniform in ±1e4.
        switch (below(9)) {
        case 0: { // any bit pattern: subnormals, huge, tiny, NaN and infinities included
            // mt19937 yields 32 bits per call, so two calls are joined to fill all 64 bits of the
            // double.
            const quint64 bits = (quint64(m_random()) << 32) | m_random();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case 1:
            // A full-range 64-bit integer divided by 7 gives large values that are usually
            // non-integral.
            return double(qint64((quint64(m_random()) << 32) | m_random())) / 7.0;
        case 2:
            // Scales a 32-bit integer by a power of two from 2^-70 to 2^69, reaching very small
            // and very large magnitudes.
            return std::ldexp(double(m_random()), below(140) - 70);
        case 3:
            // Exact powers of ten from 1e-30 to 1e29 with a random sign.
            return std::pow(10.0, below(60) - 30) * (below(2) ? 1 : -1);
        case 4:
            return double(below(2000000) - 1000000);
        case 5:
            // Rounds through float first, so the double holds a float-precision value, much as a
            // float variant would.
            return double(float(m_random()) / 1e5f);
        case 6: {
            // Fixed values that random draws rarely hit: both signed zeros, exponent and
            // integer-range boundaries, the smallest subnormal and the largest double.
            const double special[] = { 0.0, -0.0, 1e21, 1e22, 123456789012345678.0, 0.1, 1e-5,
                1.5e-4, 9007199254740993.0, 18446744073709551616.0, 18446744073709549568.0,
                -9223372036854775808.0, 9223372036854775808.0, 1e100, 5e-324,
                std::numeric_limits<double>::max(), 0.000123, 1234567.5, 12345678901.25 };
            return special[below(int(sizeof special / sizeof special[0]))];
        }
        default:
            return std::uniform_real_distribution<double>(-1e4, 1e4)(m_random);
        }
    }

    QString text()
    {
        // ASCII letters, characters that JSON must escape, control characters, non-ASCII BMP
        // characters, noncharacters and lone surrogate halves.
        static const char16_t pieces[] = { u'a', u'Z', u'0', u' ', u'"', u'\\', u'/', 0x01, 0x08,
            0x09, 0x0a, 0x0c, 0x0d, 0x1f, 0x7f, 0xe9, 0x3b1, 0x20ac, 0xfffe, 0xffff, 0xd800,
            0xdbff, 0xdc00, 0xdfff, u':', u';' };
        QString s;
        // Length is the number of draws, from 0 to 11; plain mode skips surrogate pieces, so its
        // strings can come out shorter.
        const int length = below(12);
        for (int i = 0; i < length; ++i) {
            const char16_t piece = pieces[below(int(sizeof pieces / sizeof pieces[0]))];
            // Outside plain mode, one position in six becomes a full surrogate pair, two UTF-16
            // units, instead of the drawn piece.
            if (below(6) == 0 && !m_plain) // a proper surrogate pair (U+1F600)
                s += QString::fromUcs4(U"\U0001F600");
            else if (!m_plain || piece < 0xd800 || piece > 0xdfff)
                s += QChar(piece);
        }
        return s;
    }

    QVariant value(int depth = 0)
    {
        // Below depth 2, the draw includes container cases 12 to 15; at depth 2 only the twelve
        // scalar cases remain, so containers nest at most two levels.
        switch (below(depth < 2 ? 16 : 12)) {
        case 0:
            return QVariant();
        case 1:
            // A null pointer variant is kept apart from the invalid QVariant of case 0; both must
            // load the same way.
            return QVariant::fromValue(nullptr);
        case 2:
            return bool(below(2));
        case 3:
            return int(m_random());
        case 4:
            return qlonglong((quint64(m_random()) << 32) | m_random());
        case 5:
            return qulonglong((quint64(m_random()) << 32) | m_random());
        case 6:
            return float(number());
        case 7:
        case 8:
            return number();
        case 9:
            return text();
        case 10:
            // Either a null or an empty QString, two kinds of empty string.
            return below(2) ? QString() : QString(QLatin1String(""));
        case 11:
            return uint(m_random());
        case 12: {
            QVariantList list;
            for (int i = below(4); i > 0; --i)
                list.append(value(depth + 1));
            return list;
        }
        case 13: {
            QVariantMap map;
            for (int i = below(4); i > 0; --i)
                map.insert(text(), value(depth + 1));
            return map;
        }
        case 14:
            return QStringList { text(), text() };
        // Case 15: a hash with exactly one entry.
        default: {
            QVariantHash hash;
            hash.insert(text(), value(depth + 1));
            return hash;
        }
        }
    }

private:
    std::mt19937 m_random;
    bool m_plain;
};

// Strict equality: same types all the way down (QVariant's own == converts).
bool same(const QVariant& a, const QVariant& b)
{
    // A type match is required first, so an int never equals a double or a qlonglong holding the
    // same number.
    if (a.userType() != b.userType() || a.isValid() != b.isValid())
        return false;
    switch (a.userType()) {
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i) {
            if (!same(x[i], y[i]))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        // QVariantMap orders its keys, so equal key sets produce equal key lists.
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            if (!same(it.value(), y.value(it.key())))
                return false;
        }
        return true;
    }
    case QMetaType::Double:
        // Bitwise, for the reasons given at bitsOf.
        return bitsOf(a.toDouble()) == bitsOf(b.toDouble());
    case QMetaType::Nullptr:
    // Neither type carries a value, so matching types is enough.
    case QMetaType::UnknownType:
        return true;
    default:
        return a == b;
    }
}

// What the data file loaded through QJsonDocument: properties, rows as cell(row, key)
// in the object's key order with nulls left absent, and the number of "data" elements.
struct Loaded
{
    // False when QJsonDocument did not read the text as an object; the other fields then stay at
    // their defaults.
    bool object = false;
    QVariantMap properties;
    // Counts every element of "data", including those that are not objects.
    int elements = 0;
};

Loaded loadWithQJsonDocument(const QByteArray& text, MetadataTable* table)
{
    Loaded loaded;
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject())
        return loaded;
    loaded.object = true;
    QJsonObject object = document.object();
    // take removes "data" so it is missing from the properties. A "data" that is not an array
    // gives an empty array: {"data": 5} gives 0 elements.
    const QJsonArray rows = object.take(QStringLiteral("data")).toArray();
    loaded.properties = object.toVariantMap();
    loaded.elements = rows.size();
    for (int row = 0; row < rows.size(); ++row) {
        const QJsonObject cells = rows.at(row).toObject();
        for (auto it = cells.constBegin(); it != cells.constEnd(); ++it) {
            // The column is looked up, and created, for every key, even one whose value is null;
            // {"a": null} still yields column "a" with no cell.
            const int column = table->columnIndex(it.key());
            if (!it.value().isNull())
                table->cell(row, column) = it.value().toVariant();
        }
    }
    return loaded;
}

// Reads @p text with the quick reader; when it accepts, the result must equal
// QJsonDocument's. Returns whether it accepted, or fails the test with the difference.
bool readsLikeQJsonDocument(const QByteArray& text, QString* difference)
{
    QVariantMap properties;
    MetadataTable quick;
    // Starting at -1 exposes a reader that accepts without setting the count.
    int elements = -1;
    const bool accepted = MetadataJson::read(text, &properties, &quick, &elements);
    if (!accepted) {
        // A refusal must leave the properties and the table untouched.
        if (!properties.isEmpty() || quick.columnCount() != 0 || quick.rowCount() != 0)
            *difference = QStringLiteral("a refused text left data behind");
        return false;
    }
    MetadataTable reference;
    const Loaded loaded = loadWithQJsonDocument(text, &reference);
    if (!loaded.object) {
        *difference = QStringLiteral("accepted a text QJsonDocument does not read as an object");
        // Still returns true, because the reader did accept; the difference text is what makes the
        // caller fail.
        return true;
    }
    // Checks run in this order, and only the first mismatch is reported.
    if (!same(QVariant(properties), QVariant(loaded.properties)))
        *difference = QStringLiteral("properties differ");
    else if (elements != loaded.elements)
        *difference = QStringLiteral("%1 data elements, expected %2").arg(elements).arg(loaded.elements);
    else if (quick.columnNames() != reference.columnNames())
        *difference = QStringLiteral("columns %1, expected %2")
                          .arg(quick.columnNames().join('|'), reference.columnNames().join('|'));
    else if (quick.rowCount() != reference.rowCount())
        *difference = QStringLiteral("%1 rows, expected %2").arg(quick.rowCount()).arg(reference.rowCount());
    // The cell scan runs only when nothing has differed yet; the break ends the inner loop, and
    // the outer condition then stops.
    for (int row = 0; difference->isEmpty() && row < reference.rowCount(); ++row) {
        for (int column = 0; column < reference.columnCount(); ++column) {
            if (!same(quick.value(row, column), reference.value(row, column))) {
                *difference = QStringLiteral("cell %1, %2 differs").arg(row).arg(column);
                break;
            }
        }
    }
    return true;
}

QByteArray generatedText(unsigned seed, bool plain, int rows, bool compact)
{
    Generator generate(seed, plain);
    QJsonObject object;
    // Four random properties; "samples" and "wavelengths" are inserted afterwards, so they replace
    // any random key with the same name.
    for (int i = 0; i < 4; ++i)
        object.insert(generate.text(), QJsonValue::fromVariant(generate.value()));
    object.insert(QStringLiteral("samples"), rows);
    object.insert(QStringLiteral("wavelengths"), 3);
    // The fixed names include a colon, a near twin without it and a non-ASCII name. Three random
    // names follow, which may be empty or repeat.
    QStringList names { QStringLiteral("Conc"), QStringLiteral("Int"), QStringLiteral("a:b"),
                        QStringLiteral("ab"), QString::fromUtf8("\xc3\xa9") };
    for (int i = 0; i < 3; ++i)
        names << generate.text();
    QJsonArray data;
    for (int r = 0; r < rows; ++r) {
        // About one element in forty is a bare value rather than an object.
        if (generate.below(40) == 0) {
            data.append(QJsonValue::fromVariant(generate.value()));
            continue;
        }
        QJsonObject cells;
        for (const QString& name : names) {
            // Each column is present in a row with probability 4/5.
            if (generate.below(5) != 0)
                cells.insert(name, QJsonValue::fromVariant(generate.value()));
        }
        data.append(cells);
    }
    object.insert(QStringLiteral("data"), data);
    return QJsonDocument(object).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented);
}

} // namespace

// Each slot compares one side of MetadataJson with QJsonDocument on generated, hand-written,
// fixture or mutated input.
class tst_MetadataJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void numbersAsTheJsonWriterFormatsThem();
    void textEqualsQJsonDocument_data();
    void textEqualsQJsonDocument();
    void readsAsQJsonDocument_data();
    void readsAsQJsonDocument();
    void readsFixturesAsQJsonDocument();
    void mutatedTextsReadAsQJsonDocument();
};

void tst_MetadataJson::numbersAsTheJsonWriterFormatsThem()
{
    Generator generate(1);
    // 200000 draws from seed 1. The first mismatch fails with the value, its bits and both texts.
    for (int i = 0; i < 200000; ++i) {
        const double value = generate.number();
        QByteArray text;
        MetadataJson::appendNumber(text, value);
        const QByteArray expected = referenceNumber(value);
        if (text != expected)
            QFAIL(qPrintable(QStringLiteral("%1 (bits %2): wrote %3, QJsonDocument writes %4")
                                 .arg(value, 0, 'g', 17)
                                 .arg(QString::number(bitsOf(value), 16))
                                 .arg(QString::fromLatin1(text), QString::fromLatin1(expected))));
    }
}

void tst_MetadataJson::textEqualsQJsonDocument_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    // Rows and columns cover empty tables, rows without columns, a single cell, and both wide and
    // long tables.
    QTest::newRow("no rows, no columns") << 1u << 0 << 0;
    QTest::newRow("rows without columns") << 2u << 3 << 0;
    QTest::newRow("one cell") << 3u << 1 << 1;
    QTest::newRow("mixed cells") << 4u << 200 << 6;
    QTest::newRow("wide") << 5u << 20 << 40;
    QTest::newRow("more mixed cells") << 6u << 500 << 4;
}

void tst_MetadataJson::textEqualsQJsonDocument()
{
    QFETCH(unsigned, seed);
    QFETCH(int, rows);
    QFETCH(int, columns);
    Generator generate(seed);
    MetadataTable table;
    // Column names with escapes, unicode, pairs out of UTF-16 order and a duplicate made
    // by renaming: the file keeps one member per name.
    const QString specialNames[] = { QStringLiteral("Conc"), QStringLiteral("Int\"\\/"),
        QString::fromUcs4(U"\U0001F600"), QString(QChar(0xffff)), QStringLiteral("\t\x01"),
        QString::fromUtf8("\xc3\xa9t\xc3\xa9") };
    for (int c = 0; c < columns; ++c) {
        // The first six columns get the fixed names; later ones get random text plus the column
        // index.
        const QString name = c < 6 ? specialNames[c] : generate.text() + QString::number(c);
        table.columnIndex(name);
    }
    // Renaming column 3 to "Conc" duplicates column 0's name.
    if (columns > 3)
        table.setHeaderData(3, Qt::Horizontal, QStringLiteral("Conc"));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Each cell is filled with probability 7/8, so some cells stay empty.
            if (generate.below(8) != 0)
                table.cell(r, c) = generate.value();
        }
    }
    // Makes the table reach the row count that referenceText iterates over, including when no cell
    // was written.
    table.ensureRowCount(rows);

    QVariantMap properties;
    properties.insert(QStringLiteral("cached"),
                      QVariantMap { { QStringLiteral("op"), generate.text() },
                                    { QStringLiteral("sources"), QVariantList { generate.value() } } });
    // Must be overwritten by the row count in both texts.
    properties.insert(QStringLiteral("samples"), QStringLiteral("replaced"));
    for (int i = 0; i < 6; ++i)
        properties.insert(generate.text(), generate.value());

    // For example, seed 4 gives 12.
    const quint64 wavelengths = seed * 3;
    const QByteArray written = MetadataJson::write(properties, quint64(rows), wavelengths, table);
    const QByteArray expected = referenceText(properties, quint64(rows), wavelengths, table);
    if (written != expected) {
        // Finds the first differing byte and shows up to 40 bytes on each side of it in both
        // texts.
        int at = 0;
        while (at < written.size() && at < expected.size() && written[at] == expected[at])
            ++at;
        QFAIL(qPrintable(QStringLiteral("texts differ at byte %1: wrote '%2', expected '%3'")
                             .arg(at)
                             .arg(QString::fromUtf8(written.mid(std::max(0, at - 40), 80)))
                             .arg(QString::fromUtf8(expected.mid(std::max(0, at - 40), 80)))));
    }
}

void tst_MetadataJson::readsAsQJsonDocument_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("quick"); // whether the quick reader must take it
    for (unsigned seed = 1; seed <= 6; ++seed) {
        // Plain texts must be accepted; unrestricted ones are marked as ones the quick reader must
        // refuse.
        QTest::addRow("plain %u", seed) << generatedText(seed, true, 60, seed % 2) << true;
        QTest::addRow("any %u", seed) << generatedText(seed, false, 60, seed % 2) << false;
    }
    // Texts marked true must be accepted. Those marked false, with duplicate keys, escaped
    // surrogates, out-of-range numbers, malformed UTF-8, a byte order mark, deep nesting, trailing
    // or truncated input, must be refused.
    const QList<QPair<const char*, bool>> texts = {
        { "{}", true },
        { "{\"data\": 5, \"samples\": 0}", true },
        { "{\"data\": [null, 7, {\"a\": null}, {\"b\": 1}]}", true },
        { "{\"data\": [{\"b\": 1, \"a\": 2, \"a:\": 3}]}", true },
        { "{\"x\": [1, 1.0, 1.5, -0, -0.0, 1e2, 1E+2, 0.5e1, 9223372036854775807, "
          "9223372036854775808, -9223372036854775808, 123456789012345678901234567890]}", true },
        { "{\"s\": \"\\u00e9\\u0000\\/\\b\\f\\n\\r\\t\\\"\\\\\", "
          "\"\\u20ac\": \"\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf\"}", true },
        { " \t\r\n{\"a\" : [ ] , \"b\":{ } } \n", true },
        { "{\"a\": 1, \"a\": 2}", false },
        { "{\"data\": [{\"k\": 1, \"k\": 2}]}", false },
        { "{\"data\": [], \"data\": [{\"k\": 1}]}", false },
        { "{\"s\": \"\\ud83d\\ude00\"}", false },
        { "{\"s\": \"\\ud800\"}", false },
        { "{\"s\": \"\x01\"}", false },
        { "{\"s\": \"\\q\"}", false },
        { "{\"n\": 1.}", false },
        { "{\"n\": 01}", false },
        { "{\"n\": 1e400}", false },
        { "{\"n\": 1e-400}", false },
        { "{\"n\": 2.5e-310}", false },
        { "{\"n\": -}", false },
        { "{\"s\": \"\xc3\x28\"}", false },
        { "{\"s\": \"\xed\xa0\x80\"}", false },
        { "{\"s\": \"\xc0\xaf\"}", false },
        { "[1]", false },
        { "\xef\xbb\xbf{}", false },
        { "{} x", false },
        { "{\"a\": 1,}", false },
        { "{\"a\": tru}", false },
        { "{\"a\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}", false },
        { "{\"a\": 1", false },
    };
    for (const auto& text : texts)
        QTest::newRow(text.first) << QByteArray(text.first) << text.second;
}

void tst_MetadataJson::readsAsQJsonDocument()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, quick);
    QString difference;
    const bool accepted = readsLikeQJsonDocument(text, &difference);
    // Any disagreement with QJsonDocument fails first, whichever way the row is marked.
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    if (quick)
        QVERIFY2(accepted, "the quick reader gave up on a text it should read");
    // What it gives up on must be something QJsonDocument reads differently or refuses.
    if (!quick)
        QVERIFY(!accepted);
}

void tst_MetadataJson::readsFixturesAsQJsonDocument()
{
    // The project's data set files, and the metadata files inside the data set fuzzer's
    // corpus (an options byte, a 16-bit little-endian length, the metadata text).
    QList<QPair<QString, QByteArray>> texts;
    // Both directories are searched recursively for .vki and .json files.
    for (const QString& directory : { QStringLiteral(TOOLKIT_TEST_DATA), QStringLiteral(TOOLKIT_EXAMPLES) }) {
        QDirIterator it(directory, { QStringLiteral("*.vki"), QStringLiteral("*.json") },
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            texts.append({ file.fileName(), file.readAll() });
        }
    }
    QDirIterator corpus(QStringLiteral(TOOLKIT_EXAMPLES "/../fuzz/corpus/datafile"), QDir::Files);
    while (corpus.hasNext()) {
        QFile file(corpus.next());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray input = file.readAll();
        if (input.size() < 3)
            continue;
        // Bytes 1 and 2 form the length, low byte first: 0x34 then 0x12 gives 4660. mid returns
        // fewer bytes when the file is shorter.
        const int length = int(uchar(input[1])) | int(uchar(input[2])) << 8;
        texts.append({ file.fileName(), input.mid(3, length) });
    }
    // Guards against the directories not being found, which would make the loop pass trivially.
    QVERIFY(texts.size() > 10);
    int accepted = 0;
    for (const auto& text : texts) {
        QString difference;
        if (readsLikeQJsonDocument(text.second, &difference))
            ++accepted;
        QVERIFY2(difference.isEmpty(), qPrintable(text.first + QStringLiteral(": ") + difference));
    }
    // At least some fixtures must go through the accepting path.
    QVERIFY(accepted > 5);
}

void tst_MetadataJson::mutatedTextsReadAsQJsonDocument()
{
    // Byte-level mutations of valid files: whatever the quick reader accepts must load
    // exactly as QJsonDocument loads it.
    std::mt19937 random(99);
    // Structural characters, digits, letters from the literals, a control character, DEL, UTF-8
    // lead and continuation bytes, and 0xff. The sizeof minus 1 below leaves out the terminating
    // NUL.
    const char alphabet[] = "{}[],:\"\\ \n0123456789.-+eEtrufalsn\x01\x7f\xc3\xa9\xff";
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        // Forty seeds from 100 to 139, plain on every third round, four rows, compact on odd
        // rounds.
        QByteArray text = generatedText(unsigned(round % 40) + 100, round % 3 == 0, 4, round % 2);
        const int edits = 1 + int(random() % 3);
        for (int e = 0; e < edits && !text.isEmpty(); ++e) {
            const int at = int(random() % unsigned(text.size()));
            const char byte = alphabet[random() % (sizeof(alphabet) - 1)];
            switch (random() % 4) {
            case 0:
                text[at] = byte;
                break;
            case 1:
                text.insert(at, byte);
                break;
            case 2:
                // Removes 1 to 4 bytes; QByteArray clamps a count that runs past the end.
                text.remove(at, 1 + int(random() % 4));
                break;
            default:
                // Copies up to 8 bytes from a random position and inserts them at the chosen
                // point.
                text.insert(at, text.mid(int(random() % unsigned(text.size())), 8));
            }
        }
        QString difference;
        if (readsLikeQJsonDocument(text, &difference))
            ++accepted;
        QVERIFY2(difference.isEmpty(),
                 qPrintable(difference + QStringLiteral(" in: ") + QString::fromUtf8(text)));
    }
    QVERIFY(accepted > 100); // the mutations must reach the accepting paths, not only refusals
}

// Generates a main that runs the test class without a GUI application.
QTEST_GUILESS_MAIN(tst_MetadataJson)
#include "tst_metadatajson.moc"

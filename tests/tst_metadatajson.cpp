#include "data/metadatajson.h"
#include "data/metadatatable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    QJsonObject object = QJsonObject::fromVariantMap(properties);
    object.insert(QStringLiteral("samples"), QJsonValue(qint64(samples)));
    object.insert(QStringLiteral("wavelengths"), QJsonValue(qint64(wavelengths)));
    const QStringList names = table.columnNames();
    QJsonArray rows;
    for (int row = 0; row < int(samples); ++row) {
        QJsonObject cells;
        for (int column = 0; column < names.size(); ++column)
            cells.insert(names[column], QJsonValue::fromVariant(table.value(row, column)));
        rows.append(cells);
    }
    object.insert(QStringLiteral("data"), rows);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

quint64 bitsOf(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

QByteArray referenceNumber(double value)
{
    const QByteArray text = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

class Generator
{
public:
    explicit Generator(unsigned seed) : m_random(seed) { }

    int below(int n) { return int(m_random() % unsigned(n)); }

    double number()
    {
        switch (below(9)) {
        case 0: { // any bit pattern: subnormals, huge, tiny, NaN and infinities included
            const quint64 bits = (quint64(m_random()) << 32) | m_random();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case 1:
            return double(qint64((quint64(m_random()) << 32) | m_random())) / 7.0;
        case 2:
            return std::ldexp(double(m_random()), below(140) - 70);
        case 3:
            return std::pow(10.0, below(60) - 30) * (below(2) ? 1 : -1);
        case 4:
            return double(below(2000000) - 1000000);
        case 5:
            return double(float(m_random()) / 1e5f);
        case 6: {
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
        static const char16_t pieces[] = { u'a', u'Z', u'0', u' ', u'"', u'\\', u'/', 0x01, 0x08,
            0x09, 0x0a, 0x0c, 0x0d, 0x1f, 0x7f, 0xe9, 0x3b1, 0x20ac, 0xfffe, 0xffff, 0xd800,
            0xdbff, 0xdc00, 0xdfff, u':', u';' };
        QString s;
        const int length = below(12);
        for (int i = 0; i < length; ++i) {
            if (below(6) == 0) // a proper surrogate pair (U+1F600)
                s += QString::fromUcs4(U"\U0001F600");
            else
                s += QChar(pieces[below(int(sizeof pieces / sizeof pieces[0]))]);
        }
        return s;
    }

    QVariant value(int depth = 0)
    {
        switch (below(depth < 2 ? 16 : 12)) {
        case 0:
            return QVariant();
        case 1:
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
        default: {
            QVariantHash hash;
            hash.insert(text(), value(depth + 1));
            return hash;
        }
        }
    }

private:
    std::mt19937 m_random;
};

} // namespace

class tst_MetadataJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void numbersAsTheJsonWriterFormatsThem();
    void textEqualsQJsonDocument_data();
    void textEqualsQJsonDocument();
};

void tst_MetadataJson::numbersAsTheJsonWriterFormatsThem()
{
    Generator generate(1);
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
        const QString name = c < 6 ? specialNames[c] : generate.text() + QString::number(c);
        table.columnIndex(name);
    }
    if (columns > 3)
        table.setHeaderData(3, Qt::Horizontal, QStringLiteral("Conc"));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (generate.below(8) != 0)
                table.cell(r, c) = generate.value();
        }
    }
    table.ensureRowCount(rows);

    QVariantMap properties;
    properties.insert(QStringLiteral("cached"),
                      QVariantMap { { QStringLiteral("op"), generate.text() },
                                    { QStringLiteral("sources"), QVariantList { generate.value() } } });
    properties.insert(QStringLiteral("samples"), QStringLiteral("replaced"));
    for (int i = 0; i < 6; ++i)
        properties.insert(generate.text(), generate.value());

    const quint64 wavelengths = seed * 3;
    const QByteArray written = MetadataJson::write(properties, quint64(rows), wavelengths, table);
    const QByteArray expected = referenceText(properties, quint64(rows), wavelengths, table);
    if (written != expected) {
        int at = 0;
        while (at < written.size() && at < expected.size() && written[at] == expected[at])
            ++at;
        QFAIL(qPrintable(QStringLiteral("texts differ at byte %1: wrote '%2', expected '%3'")
                             .arg(at)
                             .arg(QString::fromUtf8(written.mid(std::max(0, at - 40), 80)))
                             .arg(QString::fromUtf8(expected.mid(std::max(0, at - 40), 80)))));
    }
}

QTEST_GUILESS_MAIN(tst_MetadataJson)
#include "tst_metadatajson.moc"

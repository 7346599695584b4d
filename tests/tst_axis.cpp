/*
 * Tests NumberGeneratorNice, which turns a bound pair and a requested count into evenly spaced
 * round tick values plus the spacing, rounded range and rounded bounds, and Charts::Axis, which
 * drives it. Each data row is traced through generate() and compared with a relative tolerance,
 * including empty, reversed, non-finite, overflowing and underflowing ranges. Another test checks
 * that the setters change nothing until generate() runs again, and at() past either end returns
 * the rounded bounds.
 */
#include "widgets/axis.h"
#include "widgets/numbergeneratornice.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace
{

// Relative tolerance for comparing generated doubles; see near().
constexpr double tolerance = 1e-12;

// Absolute below magnitude 1 and relative above: for 100 the allowed error is 1e-10, for 0.002 it
// is 1e-12.
bool near(double actual, double expected)
{
    return std::abs(actual - expected) <= tolerance * std::max(1.0, std::abs(expected));
}

// Seventeen significant digits print each double exactly, so a failure message shows the true
// values the generator produced.
QString describe(const QVector<double>& values)
{
    QStringList parts;
    for (double value : values)
        parts << QString::number(value, 'g', 17);
    return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
}

} // namespace

class TestAxis : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void generate_data();
    void generate();
    void settersWaitForGenerate();
    void axis();
};

// Columns are the inputs (minimum, maximum, count) and the expected ticks, spacing, rounded range
// and rounded bounds.
void TestAxis::generate_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<quint64>("count");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<double>("niceRange");
    QTest::addColumn<double>("niceMinimum");
    QTest::addColumn<double>("niceMaximum");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();

    QTest::newRow("0..100, 6") << 0.0 << 100.0 << quint64(6)
                               << QVector<double> { 0, 20, 40, 60, 80, 100 } << 20.0 << 100.0 << 0.0
                               << 100.0;
    // 9.4 rounds up to 10; the step 2.5 rounds to 2, so the ticks stop short of niceMaximum.
    QTest::newRow("0.3..9.7, 5") << 0.3 << 9.7 << quint64(5) << QVector<double> { 0, 2, 4, 6, 8 }
                                 << 2.0 << 10.0 << 0.0 << 10.0;
    // The range -7..23 rounds to 50 and the step to 20, so ticks run from -20 to 40.
    QTest::newRow("negative minimum")
        << -7.0 << 23.0 << quint64(4) << QVector<double> { -20, 0, 20, 40 } << 20.0 << 50.0 << -20.0
        << 40.0;
    QTest::newRow("small numbers")
        << 0.001 << 0.0042 << quint64(3) << QVector<double> { 0, 0.002, 0.004 } << 0.002 << 0.005
        << 0.0 << 0.006;
    // Swapped bounds give the same result as 0..100.
    QTest::newRow("reversed bounds")
        << 100.0 << 0.0 << quint64(6) << QVector<double> { 0, 20, 40, 60, 80, 100 } << 20.0 << 100.0
        << 0.0 << 100.0;

    // When minimum equals maximum there is one tick at that value, with zero spacing and range.
    QTest::newRow("empty range") << 5.0 << 5.0 << quint64(6) << QVector<double> { 5 } << 0.0 << 0.0
                                 << 5.0 << 5.0;
    QTest::newRow("empty range at zero")
        << 0.0 << 0.0 << quint64(100) << QVector<double> { 0 } << 0.0 << 0.0 << 0.0 << 0.0;
    // With count 0 no ticks are produced, yet spacing and the rounded bounds are still computed.
    QTest::newRow("count 0") << 0.0 << 100.0 << quint64(0) << QVector<double> {} << 100.0 << 100.0
                             << 0.0 << 100.0;
    QTest::newRow("count 1") << 0.3 << 9.7 << quint64(1) << QVector<double> { 0 } << 10.0 << 10.0
                             << 0.0 << 10.0;
    QTest::newRow("empty range, count 0")
        << 5.0 << 5.0 << quint64(0) << QVector<double> {} << 0.0 << 0.0 << 5.0 << 5.0;
    // Any non-finite bound yields no ticks and zero for every result.
    QTest::newRow("NaN minimum") << nan << 1.0 << quint64(5) << QVector<double> {} << 0.0 << 0.0
                                 << 0.0 << 0.0;
    QTest::newRow("infinite maximum")
        << 0.0 << inf << quint64(5) << QVector<double> {} << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("infinite bounds")
        << -inf << inf << quint64(5) << QVector<double> {} << 0.0 << 0.0 << 0.0 << 0.0;
    // The difference of -max and max overflows to infinity; the generator then gives a single tick
    // at the minimum.
    QTest::newRow("range overflows")
        << -big << big << quint64(5) << QVector<double> { -big } << 0.0 << 0.0 << -big << -big;
    // A range of one denormal gives a single tick at 0 and all results zero.
    QTest::newRow("range underflows")
        << 0.0 << std::numeric_limits<double>::denorm_min() << quint64(3) << QVector<double> { 0 }
        << 0.0 << 0.0 << 0.0 << 0.0;
}

void TestAxis::generate()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(quint64, count);
    QFETCH(QVector<double>, values);

    NumberGeneratorNice generator(minimum, maximum, count);
    generator.generate();

    QCOMPARE(generator.count(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        // Every tick is checked for being finite before its value, and the failure message lists
        // all generated values.
        QVERIFY2(std::isfinite(generator.at(i)), qPrintable(describe(generator.values())));
        QVERIFY2(near(generator.at(i), values.at(i)), qPrintable(describe(generator.values())));
    }

    QFETCH(double, spacing);
    QFETCH(double, niceRange);
    QFETCH(double, niceMinimum);
    QFETCH(double, niceMaximum);
    // A table of named results lets one loop report which of the four values differs and by how
    // much.
    const struct {
        const char* name;
        double actual;
        double expected;
    } results[] = { { "spacing", generator.spacing(), spacing },
        { "niceRange", generator.niceRange(), niceRange },
        { "niceMinimum", generator.niceMinimum(), niceMinimum },
        { "niceMaximum", generator.niceMaximum(), niceMaximum } };
    for (const auto& result : results) {
        QVERIFY2(std::isfinite(result.actual) && near(result.actual, result.expected),
            qPrintable(QStringLiteral("%1: %2 instead of %3")
                           .arg(QLatin1String(result.name))
                           .arg(result.actual, 0, 'g', 17)
                           .arg(result.expected, 0, 'g', 17)));
    }

    // Outside the generated values the generator answers with the nice bounds.
    QCOMPARE(generator.at(generator.count()), generator.niceMaximum());
    QCOMPARE(generator.at(generator.count() + 7), generator.niceMaximum());
    QCOMPARE(generator.at(-1), generator.niceMinimum());
}

// Bounds and count set through the ISequenceGenerator interface stay pending: the old six ticks
// remain until generate() runs, after which 0.3..9.7 with five ticks ends at 8 and at(5) returns
// the rounded maximum 10.
void TestAxis::settersWaitForGenerate()
{
    NumberGeneratorNice generator(0.0, 100.0, 6);
    generator.generate();
    ISequenceGenerator<double>& sequence = generator;
    sequence.setMinimum(0.3);
    sequence.setMaximum(9.7);
    generator.setRequestedCount(5);
    QCOMPARE(generator.count(), 6);
    QCOMPARE(generator.at(5), 100.0);

    sequence.generate();
    const IIterateableConst<double>& values = sequence.iterateable();
    QCOMPARE(values.count(), 5);
    QCOMPARE(values.at(4), 8.0);
    QCOMPARE(values.at(5), 10.0);
}

// A default Axis has range 0..0 and 100 requested ticks, which yields one tick at 0.
void TestAxis::axis()
{
    Charts::Axis axis;
    QCOMPARE(axis.minimum(), 0.0);
    QCOMPARE(axis.maximum(), 0.0);
    QCOMPARE(axis.tickCount(), quint64(100));
    QCOMPARE(axis.ticks(), QVector<double> { 0.0 });

    // setRange() regenerates the ticks at once: 0..100 with 100 requested ticks gives spacing 1.
    axis.setRange(0.0, 100.0);
    QCOMPARE(axis.ticks().size(), 100);
    QCOMPARE(axis.generator().spacing(), 1.0);

    // setTickCount() regenerates as well, unlike the generator's own setters.
    axis.setTickCount(6);
    QCOMPARE(axis.ticks(), (QVector<double> { 0, 20, 40, 60, 80, 100 }));
    QCOMPARE(axis.generator().niceMaximum(), 100.0);
}

QTEST_GUILESS_MAIN(TestAxis)
#include "tst_axis.moc"

/*
 * Tests the Student t quantile and the calibration statistics built on a fitted least-squares
 * line: critical value, detection and quantification limits, inverse prediction, and the
 * exceptions each one raises. Quantiles are checked four ways: against tabulated values, against a
 * closed-form CDF for integer degrees of freedom, against numerical integration of the density for
 * fractional ones, and against a large-ν series. Models come from two-column CSV files through
 * fromCsv and fitted. The limits are compared with published figures and with the equations they
 * must solve. Refusals compare exact messages caught by messageOf.
 */
#include "calibration/calibrationreport.h"
#include "calibration/mathmodel2dleastsquare.h"

#include <QDataStream>
#include <QFile>
#include <QTextStream>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

namespace
{

using Model = std::shared_ptr<MathModel2DLeastSquare>;

// Fits with one unit weight per point, so every point counts equally in the least-squares line.
Model fitted(const QVector<float>& x, const QVector<float>& y)
{
    auto model = std::make_shared<MathModel2DLeastSquare>();
    model->fit(x, y, QVector<float>(x.size(), 1.0f));
    return model;
}

// Reads from the TOOLKIT_TEST_DATA directory and aborts the whole run through qFatal if the file
// cannot be opened. intensitySign multiplies every y, so −1 mirrors the line about the x axis.
Model fromCsv(const QString& name, float intensitySign = 1.0f)
{
    QFile file(QStringLiteral(TOOLKIT_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("Cannot open %s", qPrintable(file.fileName()));
    QTextStream in(&file);
    // The first line is dropped unread as a header, whatever it holds.
    in.readLine();
    QVector<float> x;
    QVector<float> y;
    while (!in.atEnd()) {
        const QStringList cells = in.readLine().split(QLatin1Char(','));
        // Rows that do not split into exactly two cells, such as a blank last line, are skipped
        // rather than failing. A cell that does not parse becomes 0 through QString::toFloat.
        if (cells.size() != 2)
            continue;
        x.append(cells.at(0).toFloat());
        y.append(intensitySign * cells.at(1).toFloat());
    }
    return fitted(x, y);
}

Model din32645(float sign = 1.0f)
{
    return fromCsv(QStringLiteral("calibration_din32645.csv"), sign);
}

Model massart()
{
    return fromCsv(QStringLiteral("calibration_massart97ex3.csv"));
}

// Returns the what() text of an exception of type E. If nothing is thrown it returns a
// placeholder, so the comparison fails and shows it. Any other exception type escapes, and
// std::invalid_argument is not a std::runtime_error, so the caller must pick the right E.
template <class E> QString messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& error) {
        return QString::fromLocal8Bit(error.what());
    }
    return QStringLiteral("<nothing thrown>");
}

// Builds the failure text with 17 significant digits, enough to tell any two doubles apart. An
// expected value of 0 makes the relative error inf or nan.
QString relativeError(double actual, double expected)
{
    return QStringLiteral("%1 against %2 (relative error %3)")
        .arg(actual, 0, 'g', 17)
        .arg(expected, 0, 'g', 17)
        .arg(std::abs(actual - expected) / std::abs(expected), 0, 'g', 3);
}

// Passes when |a − e| ≤ tolerance·|e|, evaluating each argument once. A tolerance of 0 demands
// exact equality. An expected 0 accepts only an exact 0. The do/while(false) wrapper makes it one
// statement, usable under an unbraced if.
#define COMPARE_RELATIVE(actual, expected, tolerance)                                              \
    do {                                                                                           \
        const double a_ = (actual);                                                                \
        const double e_ = (expected);                                                              \
        QVERIFY2(                                                                                  \
            std::abs(a_ - e_) <= (tolerance)*std::abs(e_), qPrintable(relativeError(a_, e_)));     \
    } while (false)

// Rounds to the number of decimals a published value is given with.
double rounded(double value, int decimals)
{
    // Example: rounded(0.0698127, 4) scales to 698.127, rounds to 698 and divides back to 0.0698.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// P(|T| < t) for integer degrees of freedom in closed form (finite sums in θ = atan(t/√ν)),
// in long double: a check that shares nothing with the quantile's own evaluation.
long double centralClosedForm(long double t, int nu)
{
    // With θ = atan(t/√ν), even ν gives sin θ times a sum of ν/2 terms in cos²θ. Odd ν gives
    // 2/π·(θ + sin θ·sum). Example: ν = 2 runs no loop and returns sin θ = t/√(t² + 2).
    const long double theta = std::atan(t / std::sqrt((long double)nu));
    const long double s = std::sin(theta);
    const long double c2 = std::cos(theta) * std::cos(theta);
    if (nu % 2 == 0) {
        long double term = 1.0L;
        long double sum = 1.0L;
        // Each term is the previous one times cos²θ·(2k − 1)/(2k). For ν = 2 the bound is 0, so
        // only the leading 1 remains.
        for (int k = 1; k <= nu / 2 - 1; ++k) {
            term *= c2 * (2 * k - 1) / (2 * k);
            sum += term;
        }
        return s * sum;
    }
    const long double pi = 3.141592653589793238462643383279502884L;
    if (nu == 1)
        return 2.0L * theta / pi;
    // For ν = 3 the loop below is empty and the result is 2/π·(θ + sin θ cos θ).
    long double term = std::cos(theta);
    long double sum = term;
    for (int k = 1; k <= (nu - 3) / 2; ++k) {
        term *= c2 * (2 * k) / (2 * k + 1);
        sum += term;
    }
    return 2.0L / pi * (theta + s * sum);
}

// The density of Student's t in long double.
long double density(long double t, long double nu)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    // Works in logarithms, so the gamma ratio does not overflow for large ν. log1p keeps accuracy
    // when t²/ν is tiny.
    return std::exp(std::lgamma((nu + 1) / 2) - std::lgamma(nu / 2) - 0.5L * std::log(nu * pi)
        - (nu + 1) / 2 * std::log1p(t * t / nu));
}

// P(|T| < t) = 2∫₀ᵗ f by composite five-point Gauss–Legendre quadrature, for any ν.
long double centralByQuadrature(long double t, long double nu)
{
    // Only the non-negative nodes of the symmetric rule are stored. Each nonzero node is used at
    // both ±x with the same weight.
    static const long double nodes[] = { 0.0L, 0.538469310105683091036314420700208805L,
        0.906179845938663992797626878299392965L };
    static const long double weights[] = { 0.568888888888888888888888888888888889L,
        0.478628670499366468041291514835638192L, 0.236926885056189087514264040719917363L };
    // Splits [0, t] into 2000 equal panels. In each panel the rule's interval [−1, 1] is mapped
    // onto the panel's midpoint ± half its width.
    const int panels = 2000;
    const long double width = t / panels;
    long double sum = 0.0L;
    for (int i = 0; i < panels; ++i) {
        const long double mid = (i + 0.5L) * width;
        sum += weights[0] * density(mid, nu);
        for (int j = 1; j < 3; ++j)
            sum += weights[j]
                * (density(mid - nodes[j] * width / 2, nu)
                    + density(mid + nodes[j] * width / 2, nu));
    }
    // The factor 2 turns the integral over [0, t] into P(|T| < t). width/2 is the scale factor of
    // the mapping from [−1, 1] to each panel.
    return 2.0L * sum * width / 2;
}

// The relative error in t implied by a CDF that misses its target: ΔP / (t · dP/dt).
double impliedRelativeError(double t, long double nu, long double central, long double target)
{
    // dP/dt of P(|T| < t) is 2f(t), hence the 2 in the denominator.
    return double(std::abs(central - target) / (2.0L * t * density(t, nu)));
}

// Serialises the model, overwrites eight bytes at a fixed offset with the given slope and reads
// the result into a fresh model. This builds a model holding a slope that fit() would not produce.
// The offset only hits the slope while the layout matches the one in the comment below.
Model withSlope(const Model& source, double slope)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        source->write(out);
    }
    // Null names: the slope is the fourth double, at 8 + 24.
    QByteArray patched;
    // A default-constructed QDataStream writes with the same default settings as the stream above.
    QDataStream(&patched, QIODevice::WriteOnly) << slope;
    bytes.replace(32, 8, patched);
    auto model = std::make_shared<MathModel2DLeastSquare>();
    QDataStream in(bytes);
    model->read(in);
    return model;
}

} // namespace

// Registers Model so it can be a column of a QtTest data table.
Q_DECLARE_METATYPE(Model)

class tst_CalibrationReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs each _data slot first and then its test slot once per row it added.
    void quantileReferenceValues_data();
    void quantileReferenceValues();
    void quantileMatchesClosedFormCdf_data();
    void quantileMatchesClosedFormCdf();
    void quantileMatchesIntegratedCdf_data();
    void quantileMatchesIntegratedCdf();
    void quantileApproachesNormalExpansion_data();
    void quantileApproachesNormalExpansion();
    void quantileEdges();
    void quantileRefusals_data();
    void quantileRefusals();

    void dinPublishedValues();
    void massartInversePrediction();
    void exactDetectionLimitSolvesItsEquation();
    void quantificationLimitSolvesItsEquation();
    void fallingLineMirrorsRisingLine();
    void modelRefusals_data();
    void modelRefusals();
};

void tst_CalibrationReport::quantileReferenceValues_data()
{
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("dof");
    QTest::addColumn<double>("t");

    QTest::newRow("0.975, 1") << 0.975 << 1.0 << 12.706204736174698;
    QTest::newRow("0.975, 2") << 0.975 << 2.0 << 4.302652729749464;
    QTest::newRow("0.975, 10") << 0.975 << 10.0 << 2.228138851986274;
    // Confirmed by the closed-form CDF for even ν: 2.896459447709622 (not ...756149).
    QTest::newRow("0.99, 8") << 0.99 << 8.0 << 2.896459447709622;
    QTest::newRow("0.95, 28") << 0.95 << 28.0 << 1.701130934265931;
    QTest::newRow("0.975, 28") << 0.975 << 28.0 << 2.048407141795244;
    // The lower tail at the same ν must give exactly the negated upper value.
    QTest::newRow("0.025, 28") << 0.025 << 28.0 << -2.048407141795244;
    // ν = 1 and ν = 2 have closed forms: cot(π(1 − p)) and (2p − 1)/√(2p(1 − p)).
    QTest::newRow("Cauchy 0.9") << 0.9 << 1.0 << 1.0 / std::tan(M_PI * 0.1);
    // For p = 1e-12 the formula reduces to −cot(πp), about −3.2e11, deep in the lower tail.
    QTest::newRow("Cauchy 1e-12") << 1e-12 << 1.0 << -1.0 / std::tan(M_PI * 1e-12);
    QTest::newRow("two dof 0.999999")
        << 0.999999 << 2.0 << (2 * 0.999999 - 1) / std::sqrt(2 * 0.999999 * (1 - 0.999999));
    // Here 2p − 1 ≈ −1 and 1 − p ≈ 1, so t ≈ −1/√(2e-200) ≈ −7.07e99.
    QTest::newRow("two dof 1e-200") << 1e-200 << 2.0 << -1.0 / std::sqrt(2e-200);
}

void tst_CalibrationReport::quantileReferenceValues()
{
    QFETCH(double, p);
    QFETCH(double, dof);
    QFETCH(double, t);
    COMPARE_RELATIVE(studentQuantile(p, dof), t, 1e-12);
}

void tst_CalibrationReport::quantileMatchesClosedFormCdf_data()
{
    QTest::addColumn<double>("p");
    QTest::addColumn<int>("dof");

    // 11 integer ν times 7 probabilities make 77 rows, from just off the centre to the far tail.
    for (int dof : { 1, 2, 3, 4, 5, 7, 8, 13, 28, 51, 200 })
        for (double p : { 0.5000001, 0.6, 0.75, 0.9, 0.975, 0.995, 0.999999 })
            QTest::addRow("p=%g, dof=%d", p, dof) << p << dof;
}

void tst_CalibrationReport::quantileMatchesClosedFormCdf()
{
    QFETCH(double, p);
    QFETCH(int, dof);
    const double t = studentQuantile(p, dof);
    const long double central = centralClosedForm(t, dof);
    // For p > ½, P(|T| < t) = 2p − 1; for example p = 0.975 targets 0.95. The miss in probability
    // is converted to a relative error in t.
    const double error = impliedRelativeError(t, dof, central, 2.0L * p - 1.0L);
    QVERIFY2(error <= 1e-12,
        qPrintable(QStringLiteral("t = %1, relative error %2").arg(t, 0, 'g', 17).arg(error)));
    // The lower quantile is the mirror image.
    QCOMPARE(studentQuantile(1.0 - p, dof), -t);
}

void tst_CalibrationReport::quantileMatchesIntegratedCdf_data()
{
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("dof");

    // Fractional ν, where the closed form does not apply, are checked by quadrature instead.
    for (double dof : { 0.7, 2.5, 7.3, 33.3 })
        for (double p : { 0.55, 0.8, 0.975, 0.99 })
            QTest::addRow("p=%g, dof=%g", p, dof) << p << dof;
}

void tst_CalibrationReport::quantileMatchesIntegratedCdf()
{
    QFETCH(double, p);
    QFETCH(double, dof);
    const double t = studentQuantile(p, dof);
    const long double central = centralByQuadrature(t, dof);
    const double error = impliedRelativeError(t, dof, central, 2.0L * p - 1.0L);
    QVERIFY2(error <= 1e-12,
        qPrintable(QStringLiteral("t = %1, relative error %2").arg(t, 0, 'g', 17).arg(error)));
}

void tst_CalibrationReport::quantileApproachesNormalExpansion_data()
{
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("z");
    QTest::addColumn<double>("dof");

    // At these ν the quantile is within a small correction of the normal quantile z for the same
    // p.
    for (double dof : { 1e5, 1e8, 1e15 }) {
        QTest::addRow("0.975, %g", dof) << 0.975 << 1.959963984540054 << dof;
        QTest::addRow("0.995, %g", dof) << 0.995 << 2.5758293035489004 << dof;
    }
}

void tst_CalibrationReport::quantileApproachesNormalExpansion()
{
    QFETCH(double, p);
    QFETCH(double, z);
    QFETCH(double, dof);
    // Fisher's expansion of t in powers of 1/ν around the normal quantile; the next term
    // is below 1e-18 here.
    const double z3 = std::pow(z, 3);
    const double z5 = std::pow(z, 5);
    const double z7 = std::pow(z, 7);
    // Keeps terms up to 1/ν³. Example: ν = 1e5 and z ≈ 1.96 give a first correction (z³ + z)/(4ν)
    // ≈ 9.49/4e5 ≈ 2.37e-5.
    const double expected = z + (z3 + z) / (4 * dof) + (5 * z5 + 16 * z3 + 3 * z) / (96 * dof * dof)
        + (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * dof * dof * dof);
    COMPARE_RELATIVE(studentQuantile(p, dof), expected, 1e-13);
}

void tst_CalibrationReport::quantileEdges()
{
    // The centre is exactly 0. p = 1 and p = 0 return ±infinity instead of throwing.
    QCOMPARE(studentQuantile(0.5, 3.0), 0.0);
    QCOMPARE(studentQuantile(1.0, 3.0), std::numeric_limits<double>::infinity());
    QCOMPARE(studentQuantile(0.0, 3.0), -std::numeric_limits<double>::infinity());
    // Beyond the double range: t(1e-300, ν = 0.5) is about 1e599.
    QCOMPARE(studentQuantile(1e-300, 0.5), -std::numeric_limits<double>::infinity());
    // Just off the centre the quantile is (p − ½)/f(0), f(0) = 1/π for ν = 1.
    COMPARE_RELATIVE(studentQuantile(0.5 + 1e-12, 1.0), M_PI * (0.5 + 1e-12 - 0.5), 1e-12);
}

void tst_CalibrationReport::quantileRefusals_data()
{
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("dof");
    QTest::addColumn<QString>("message");

    // A NaN p must be rejected, and its message spells it "nan".
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("p below 0") << -0.1 << 3.0
                               << "A quantile needs a probability between 0 and 1, not -0.1.";
    QTest::newRow("p above 1") << 1.5 << 3.0
                               << "A quantile needs a probability between 0 and 1, not 1.5.";
    QTest::newRow("p NaN") << nan << 3.0
                           << "A quantile needs a probability between 0 and 1, not nan.";
    QTest::newRow("no dof") << 0.9 << 0.0
                            << "A t quantile needs finite, positive degrees of freedom, not 0.";
    QTest::newRow("infinite dof")
        << 0.9 << std::numeric_limits<double>::infinity()
        << "A t quantile needs finite, positive degrees of freedom, not inf.";
}

void tst_CalibrationReport::quantileRefusals()
{
    QFETCH(double, p);
    QFETCH(double, dof);
    QFETCH(QString, message);
    // The quantile's result is discarded; only the message of the thrown exception is compared.
    QCOMPARE(messageOf<std::invalid_argument>([&] { studentQuantile(p, dof); }), message);
}

void tst_CalibrationReport::dinPublishedValues()
{
    const Model model = din32645();
    // Published to the decimals shown; the second figure was computed in 40-digit arithmetic
    // from the exact data (the float inputs move results by about 1e-7 relative).
    const CalibrationLimit critical = criticalValue(*model, 0.01);
    // Each figure is checked twice: rounded to its published decimals, and relative to the
    // high-precision value with a tolerance that allows for the float inputs.
    QCOMPARE(rounded(critical.concentration, 4), 0.0698);
    COMPARE_RELATIVE(critical.concentration, 0.069812696875428959, 1e-6);
    COMPARE_RELATIVE(critical.intensity, 3155.3927128045234, 1e-7);

    const CalibrationLimit din
        = limitOfDetection(*model, DetectionLimitMethod::Din32645, 0.01, 0.01);
    QCOMPARE(rounded(din.concentration, 2), 0.14);
    // With α = β the shortcut is exactly twice the critical value.
    COMPARE_RELATIVE(din.concentration, 2 * critical.concentration, 1e-14);

    const CalibrationLimit exact
        = limitOfDetection(*model, DetectionLimitMethod::Exact, 0.01, 0.01);
    COMPARE_RELATIVE(exact.concentration, 0.13290525610804063, 1e-6);
    // Called with its default method and probabilities, which give a different value from the
    // exact limit above.
    COMPARE_RELATIVE(limitOfDetection(*model).concentration, 0.086562904615931165, 1e-6);

    const CalibrationLimit quantification = limitOfQuantification(*model, 3.0, 1, 0.01);
    QCOMPARE(rounded(quantification.concentration, 3), 0.212);
    COMPARE_RELATIVE(quantification.concentration, 0.21194999607575730, 1e-6);

    const InversePrediction at3500 = inversePrediction(*model, 3500.0, 1, 0.01);
    QCOMPARE(rounded(at3500.halfWidth, 5), 0.07434);
    COMPARE_RELATIVE(at3500.halfWidth, 0.074342612413245448, 1e-6);
    // The half-width is the two-sided quantile at 1 − 0.01/2 = 0.995 times the standard error.
    COMPARE_RELATIVE(at3500.halfWidth, studentQuantile(0.995, 8) * at3500.standardError, 1e-15);
}

void tst_CalibrationReport::massartInversePrediction()
{
    const Model model = massart();
    const InversePrediction single = inversePrediction(*model, 90.0, 1, 0.05);
    COMPARE_RELATIVE(single.concentration, 43.93983, 1e-6);
    COMPARE_RELATIVE(single.standardError, 1.576985, 1e-6);
    COMPARE_RELATIVE(single.halfWidth, 3.230307, 1e-6);

    const InversePrediction five = inversePrediction(*model, 90.0, 5, 0.05);
    // With tolerance 0 the concentration must be identical: the number of determinations changes
    // only the interval width.
    COMPARE_RELATIVE(five.concentration, single.concentration, 0.0);
    COMPARE_RELATIVE(five.halfWidth, 1.632343, 1e-6);
}

void tst_CalibrationReport::exactDetectionLimitSolvesItsEquation()
{
    const Model model = din32645();
    const int n = model->inputCount();
    const double sy = model->residualSd();
    for (double beta : { 0.01, 0.05, 0.2 }) {
        const double alpha = 0.05;
        const double yc = criticalValue(*model, alpha).intensity;
        const CalibrationLimit lod
            = limitOfDetection(*model, DetectionLimitMethod::Exact, alpha, beta);
        const double x = lod.concentration;
        // The lower one-sided prediction bound of a single reading at x, using the 1 − β quantile
        // with n − 2 degrees of freedom. The exact limit is the x where this bound equals the
        // critical intensity yc.
        const double lowerBound = model->b0() + model->b1() * x
            - studentQuantile(1 - beta, n - 2) * sy
                * std::sqrt(1 + 1.0 / n
                    + std::pow(x - model->meanConcentration(), 2)
                        / model->concentrationSumOfSquares());
        COMPARE_RELATIVE(lowerBound, yc, 1e-13);
        COMPARE_RELATIVE(lod.intensity, model->b0() + model->b1() * x, 1e-15);
        // The same root from the equation squared into a quadratic in u = x − x̄.
        const double t = studentQuantile(1 - beta, n - 2) * sy;
        const double b1 = model->b1();
        const double sxx = model->concentrationSumOfSquares();
        const double a0 = model->b0() + b1 * model->meanConcentration() - yc; // value at x̄
        // (a0 + b1 u)² = t² (1 + 1/n + u²/Sxx), taking the root with a0 + b1 u ≥ 0.
        const double qa = b1 * b1 - t * t / sxx;
        const double qb = 2 * a0 * b1;
        const double qc = a0 * a0 - t * t * (1 + 1.0 / n);
        // Only the + root is taken, the one with a0 + b1u ≥ 0. The looser 1e-10 tolerance allows
        // for cancellation in the quadratic formula.
        const double root = (-qb + std::sqrt(qb * qb - 4 * qa * qc)) / (2 * qa);
        COMPARE_RELATIVE(x, model->meanConcentration() + root, 1e-10);
    }

    // With β = ½ the bound is the line itself: the limit is the critical value.
    COMPARE_RELATIVE(limitOfDetection(*model, DetectionLimitMethod::Exact, 0.05, 0.5).concentration,
        criticalValue(*model, 0.05).concentration, 1e-13);
}

void tst_CalibrationReport::quantificationLimitSolvesItsEquation()
{
    const Model model = massart();
    for (int m : { 1, 4 }) {
        for (double k : { 3.0, 10.0 }) {
            const CalibrationLimit loq = limitOfQuantification(*model, k, m, 0.05);
            // Feeding the limit's intensity back must recover the same concentration, with a
            // half-width of concentration/k. Example: for k = 3 the half-width is one third of the
            // limit.
            const InversePrediction there = inversePrediction(*model, loq.intensity, m, 0.05);
            COMPARE_RELATIVE(there.concentration, loq.concentration, 1e-13);
            COMPARE_RELATIVE(k * there.halfWidth, loq.concentration, 1e-13);
        }
    }
    // More determinations narrow the interval, so the limit drops.
    QVERIFY(limitOfQuantification(*model, 3.0, 4).concentration
        < limitOfQuantification(*model, 3.0, 1).concentration);
}

void tst_CalibrationReport::fallingLineMirrorsRisingLine()
{
    const Model rising = din32645();
    // Negating every y negates the fitted slope exactly, which the exact comparison below
    // requires.
    const Model falling = din32645(-1.0f);
    QCOMPARE(falling->b1(), -rising->b1());

    const CalibrationLimit criticalUp = criticalValue(*rising, 0.01);
    const CalibrationLimit criticalDown = criticalValue(*falling, 0.01);
    COMPARE_RELATIVE(criticalDown.concentration, criticalUp.concentration, 1e-14);
    // Only the intensity changes sign; the concentration is the same on both lines.
    COMPARE_RELATIVE(criticalDown.intensity, -criticalUp.intensity, 1e-14);
    for (DetectionLimitMethod method :
        { DetectionLimitMethod::Din32645, DetectionLimitMethod::Exact })
        COMPARE_RELATIVE(limitOfDetection(*falling, method).concentration,
            limitOfDetection(*rising, method).concentration, 1e-14);
    COMPARE_RELATIVE(limitOfQuantification(*falling).concentration,
        limitOfQuantification(*rising).concentration, 1e-14);
    // −3500 on the falling line is the mirror of 3500 on the rising one. The half-width must come
    // out positive despite the negative slope.
    const InversePrediction down = inversePrediction(*falling, -3500.0);
    COMPARE_RELATIVE(down.halfWidth, inversePrediction(*rising, 3500.0).halfWidth, 1e-14);
    QVERIFY(down.halfWidth > 0.0);
}

void tst_CalibrationReport::modelRefusals_data()
{
    QTest::addColumn<Model>("model");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");

    const QString runtime = QStringLiteral("runtime");
    const QString argument = QStringLiteral("argument");
    // Two points are one short of the three the statistics require. The unfitted model reports 0
    // points.
    const Model two = fitted({ 1, 3 }, { 2, 6 });
    const Model unread = std::make_shared<MathModel2DLeastSquare>();
    const Model flat = fitted({ 1, 2, 3 }, { 5, 5, 5 });
    const Model good = din32645();
    // Scatter that swamps the slope (b1 0.5, s_y √20.9): no detection limit exists.
    const Model noisy = fitted({ 1, 2, 3, 4, 5 }, { 1, 9, 0, 8, 4 });

    QTest::newRow("two points") << two << "critical" << runtime
                                << "Calibration statistics need a model fitted from at least three "
                                   "points, but it has 2.";
    QTest::newRow("without statistics")
        << unread << "inverse" << runtime
        << "Calibration statistics need a model fitted from at least three points, but it "
           "has 0.";
    QTest::newRow("zero slope") << flat << "loq" << runtime
                                << "Calibration statistics need a finite, non-zero slope, not 0.";
    // A NaN slope cannot come from fitting, so it is patched in with withSlope.
    QTest::newRow("NaN slope") << withSlope(good, std::numeric_limits<double>::quiet_NaN()) << "lod"
                               << runtime
                               << "Calibration statistics need a finite, non-zero slope, not nan.";
    QTest::newRow("detection not reached")
        << noisy << "lod" << runtime
        << "The limit of detection is not reached: the slope 0.5 is not significant against "
           "the residual deviation 4.57165 at beta 0.05.";
    QTest::newRow("quantification not reached")
        << good << "loq k=1000" << runtime
        << "The limit of quantification is not reached: a relative uncertainty of 1/1000 "
           "needs a steeper or less scattered line.";
    QTest::newRow("alpha 0") << good << "critical alpha=0" << argument
                             << "The error probability alpha must lie between 0 and 1 exclusive, "
                                "not 0.";
    QTest::newRow("beta 1") << good << "lod beta=1" << argument
                            << "The error probability beta must lie between 0 and 1 exclusive, "
                               "not 1.";
    QTest::newRow("no determinations") << good << "inverse m=0" << argument
                                       << "The number of determinations must be at least 1, not 0.";
    QTest::newRow("k not positive")
        << good << "loq k=0" << argument
        << "The factor k of the limit of quantification must be positive, not 0.";
}

void tst_CalibrationReport::modelRefusals()
{
    QFETCH(Model, model);
    QFETCH(QString, call);
    QFETCH(QString, type);
    QFETCH(QString, message);

    // Dispatches on the call column. An unknown name makes QFAIL record a failure and return from
    // the lambda only, so messageOf then yields its placeholder.
    const std::function<void()> action = [&] {
        if (call == QLatin1String("critical"))
            criticalValue(*model);
        else if (call == QLatin1String("critical alpha=0"))
            criticalValue(*model, 0.0);
        else if (call == QLatin1String("inverse"))
            inversePrediction(*model, 1.0);
        else if (call == QLatin1String("inverse m=0"))
            inversePrediction(*model, 1.0, 0);
        else if (call == QLatin1String("lod"))
            limitOfDetection(*model);
        else if (call == QLatin1String("lod beta=1"))
            limitOfDetection(*model, DetectionLimitMethod::Exact, 0.05, 1.0);
        else if (call == QLatin1String("loq"))
            limitOfQuantification(*model);
        else if (call == QLatin1String("loq k=1000"))
            limitOfQuantification(*model, 1000.0);
        else if (call == QLatin1String("loq k=0"))
            limitOfQuantification(*model, 0.0);
        else
            QFAIL("unknown call");
    };
    // The type column chooses the exception type to catch. Catching the wrong one lets the
    // exception escape the test.
    if (type == QLatin1String("runtime"))
        QCOMPARE(messageOf<std::runtime_error>(action), message);
    else
        QCOMPARE(messageOf<std::invalid_argument>(action), message);
}

// QTEST_GUILESS_MAIN provides main() with a QCoreApplication.
QTEST_GUILESS_MAIN(tst_CalibrationReport)
#include "tst_calibrationreport.moc"

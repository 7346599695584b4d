/*
 * Fits a calibration line intensity = b1 · concentration + b0 with 1/s² weights. Beside it the fit
 * keeps the plain means, sums of squares and residual deviation, which predict() uses to turn an
 * intensity back into a concentration with a t-based 95 % half-width. Either fit() or read() fills
 * the state that predict() depends on, and setDeterminationCount() changes only its 1/m term.
 * write() and read() pair up: first the basic fields in the caller's precision, then a tagged
 * double-precision trailer that read() takes only when its tag and version match.
 */
#include "calibration/mathmodel2dleastsquare.h"

#include "calibration/mathmodel2d.h"
#include "calibration/modelcreationerror.h"
#include "calibration/modelpredictionerror.h"

#include <QDataStream>
#include <QIODevice>

#include <cmath>
#include <cstring>

namespace
{

// Two-sided 95 % quantiles for 1 to 30 degrees of freedom, to two decimals.
constexpr double tTable[30] = { 12.71, 4.30, 3.18, 2.78, 2.57, 2.45, 2.37, 2.31, 2.26, 2.23, 2.20,
    2.18, 2.16, 2.15, 2.13, 2.12, 2.11, 2.10, 2.09, 2.09, 2.08, 2.07, 2.07, 2.06, 2.06, 2.06, 2.05,
    2.05, 2.05, 2.04 };

// One step of the t table beyond 30 degrees of freedom: t applies to every count below `below`
// that earlier steps do not cover, so tSteps must stay in ascending order.
struct TStep {
    int below;
    double t;
};

constexpr TStep tSteps[] = { { 40, 2.03 }, { 45, 2.02 }, { 55, 2.01 }, { 70, 2.00 }, { 100, 1.99 },
    { 200, 1.98 }, { 500, 1.97 } };

double square(double value)
{
    return std::pow(value, 2);
}

// The trailer is always written in double precision, whatever the caller set on the stream.
class DoublePrecisionScope
{
public:
    // Saves the stream's precision and forces double precision; the destructor restores the saved
    // setting on every exit from the enclosing scope.
    explicit DoublePrecisionScope(QDataStream& stream)
        : m_stream(stream)
        , m_saved(stream.floatingPointPrecision())
    {
        m_stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
    }
    ~DoublePrecisionScope() { m_stream.setFloatingPointPrecision(m_saved); }
    DoublePrecisionScope(const DoublePrecisionScope&) = delete;
    DoublePrecisionScope& operator=(const DoublePrecisionScope&) = delete;

private:
    QDataStream& m_stream;
    QDataStream::FloatingPointPrecision m_saved;
};

} // namespace

MathModel2DLeastSquare::MathModel2DLeastSquare()
{
    registerCalibrationMetaTypes();
}

MathModel2DLeastSquare::~MathModel2DLeastSquare() = default;

void MathModel2DLeastSquare::fit(QVector<float> x, QVector<float> y, QVector<float> s)
{
    const int n = x.size();
    // Recorded before any check, so a fit that throws still changes inputCount() while the other
    // fields keep their previous values.
    m_inputCount = n;
    if (n < 2)
        throw ModelCreationError(
            QStringLiteral("Unable to create model with less than two inputs."));
    // Callers build the three together; a mismatch would read past the shorter one.
    if (y.size() != n || s.size() != n)
        throw ModelCreationError(
            QStringLiteral("Unable to create model from %1 concentrations, %2 intensities "
                           "and %3 standard deviations: the counts must be equal.")
                .arg(n)
                .arg(y.size())
                .arg(s.size()));

    // Three passes over the data, each sum still accumulated in input order from 0.0, and
    // no copy of it: the weights are recomputed where they are needed rather than stored.
    // Pass 1 needs nothing, pass 2 the plain and weighted means, pass 3 the line.
    const float* const px = x.constData();
    const float* const py = y.constData();
    const float* const ps = s.constData();
    // Seeding both extremes from the first intensity is valid because n ≥ 2 and the lengths match
    // at this point.
    double minIntensity = py[0];
    double maxIntensity = py[0];
    double weightSum = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;
    double sumWX = 0.0;
    double sumWY = 0.0;
    double sumXX = 0.0;
    for (int i = 0; i < n; ++i) {
        const double xi = px[i];
        const double yi = py[i];
        // A zero deviation gives an infinite weight, which turns the weighted means and slope into
        // NaN; the finiteness check after the slope catches it.
        const double wi = 1.0 / square(ps[i]);
        minIntensity = std::min(minIntensity, yi);
        maxIntensity = std::max(maxIntensity, yi);
        weightSum += wi;
        sumX += xi;
        sumY += yi;
        sumWX += wi * xi;
        sumWY += wi * yi;
        sumXX += square(xi);
    }
    m_minIntensity = minIntensity;
    m_maxIntensity = maxIntensity;
    m_meanConcentration = sumX / n;
    m_meanIntensity = sumY / n;
    // The weighted means centre the weighted slope, while the plain means above serve predict()
    // and rSquared().
    const double xw = sumWX / weightSum;
    const double yw = sumWY / weightSum;

    double sxx = 0.0;
    double totalSquares = 0.0;
    double sumWXY = 0.0;
    double sumWXX = 0.0;
    double sxxAboutWeightedMean = 0.0;
    for (int i = 0; i < n; ++i) {
        const double xi = px[i];
        const double yi = py[i];
        const double wi = 1.0 / square(ps[i]);
        // sxx is taken about the plain mean and is what predict() uses; sxxAboutWeightedMean is
        // unweighted but taken about the weighted mean, and it feeds the coefficient deviations.
        sxx += square(xi - m_meanConcentration);
        totalSquares += square(yi - m_meanIntensity);
        sumWXY += wi * (xi - xw) * (yi - yw);
        sumWXX += wi * square(xi - xw);
        sxxAboutWeightedMean += square(xi - xw);
    }
    m_concentrationSumOfSquares = sxx;
    // Tested before the slope because equal concentrations also make sumWXX zero when the weights
    // are finite; checking here first gives the singular message instead of the non-finite one.
    if (sxx == 0.0)
        throw ModelCreationError(
            QStringLiteral("Singular values for input concentration variance."));

    // Example: x = {1, 2, 3}, y = {2, 4, 6} and s = {1, 1, 1} give xw = 2, yw = 4, sumWXY = 4 and
    // sumWXX = 2, so b1 = 2 and b0 = 4 − 2·2 = 0.
    const double b1 = sumWXY / sumWXX;
    const double b0 = yw - b1 * xw;
    // A zero deviation (infinite weight) or a value that is not finite leaves no line; a
    // model that carried it on would predict NaN for every sample without complaint.
    if (!std::isfinite(b1) || !std::isfinite(b0))
        throw ModelCreationError(
            QStringLiteral("Unable to create model: the fitted line is not finite. Every standard "
                           "deviation must be non-zero and every value finite."));
    m_b1 = b1;
    m_b0 = b0;

    double residualSum = 0.0;
    double residualSquares = 0.0;
    for (int i = 0; i < n; ++i) {
        // Residuals are unweighted and measured against the stored line; each term is divided by n
        // − 2, so residualSum ends as the residual variance.
        const double residual = square(py[i] - (px[i] * m_b1 + m_b0));
        residualSum += residual / (n - 2);
        residualSquares += residual;
    }
    m_residualSd = std::sqrt(residualSum);
    m_b1Sd = m_residualSd / std::sqrt(sxxAboutWeightedMean);
    // The intercept deviation is residualSd · √(Σx² / (n · Σ(x − xw)²)); in the example every
    // residual is 0, so both deviations are 0 and rSquared() is 1.
    m_b0Sd = std::sqrt(sumXX / (n * sxxAboutWeightedMean)) * m_residualSd;
    m_rSquared = 1.0 - residualSquares / totalSquares;
}

std::pair<float, float> MathModel2DLeastSquare::predict(double intensity) const
{
    if (m_b1 == 0.0)
        throw ModelPredictionError(QStringLiteral("Cannot predict from zero slope."));
    // Inverts the fitted line: for b1 = 2 and b0 = 0, an intensity of 5 gives 2.5.
    const double concentration = (intensity - m_b0) / m_b1;
    if (m_determinationCount == 0)
        throw ModelPredictionError(QStringLiteral("Zero determination count is not possible."));
    if (m_inputCount <= 2)
        throw ModelPredictionError(
            QStringLiteral("Unable to predict from model with less than three inputs."));
    if (m_concentrationSumOfSquares == 0.0)
        throw ModelPredictionError(
            QStringLiteral("Singular value of model input concentration variance."));

    // q combines the distance of the intensity from the plain mean with 1/n + 1/m; with n = 3, m =
    // 1 and an intensity at the mean, q = √(4/3) ≈ 1.155.
    const double q = std::sqrt(
        square(intensity - m_meanIntensity) / (m_b1 * m_b1 * m_concentrationSumOfSquares)
        + (1.0 / m_inputCount + 1.0 / m_determinationCount));
    // Uses n − 2 degrees of freedom, the same n − 2 as residualSd; n = 3 gives t = 12.71.
    const double t = tValue(m_inputCount - 2);
    const double deviation = t * m_residualSd / m_b1 * q;
    return { float(concentration), float(deviation) };
}

double MathModel2DLeastSquare::tValue(int degreesOfFreedom)
{
    if (degreesOfFreedom < 1)
        throw ModelPredictionError(QStringLiteral("Invalid t-value requested."));
    // Degrees 1 to 30 index the table directly, so 30 reads tTable[29] = 2.04; 35 falls to the
    // first step, below 40, giving 2.03, and 500 or more reach 1.96.
    if (degreesOfFreedom <= 30)
        return tTable[degreesOfFreedom - 1];
    for (const TStep& step : tSteps) {
        if (degreesOfFreedom < step.below)
            return step.t;
    }
    return 1.96;
}

QDataStream& MathModel2DLeastSquare::write(QDataStream& stream) const
{
    // These seven values use the stream's own precision; only the trailer below is forced to
    // double.
    stream << intensityColumn << concentrationColumn << minIntensity() << maxIntensity() << m_b0
           << m_b1 << rSquared();

    const DoublePrecisionScope precision(stream);
    stream.writeRawData(trailerTag, sizeof trailerTag);
    stream << trailerVersion << m_b1Sd << m_b0Sd << m_meanConcentration << m_meanIntensity
           << m_concentrationSumOfSquares << m_residualSd << m_inputCount;
    return stream;
}

QDataStream& MathModel2DLeastSquare::read(QDataStream& stream)
{
    stream >> intensityColumn >> concentrationColumn >> m_minIntensity >> m_maxIntensity >> m_b0
        >> m_b1 >> m_rSquared;
    // Cleared before the trailer is sought, so every early return below leaves a model without
    // statistics and with a determination count of 1.
    resetUnstoredFields();

    // Peek first: a stream without a trailer may carry someone else's data after the model.
    QIODevice* device = stream.device();
    if (stream.status() != QDataStream::Ok || !device)
        return stream;
    // peek() leaves the device position unchanged; the 60 bytes are parsed from a copy and
    // consumed by skipRawData only once the tag and version match.
    const QByteArray trailer = device->peek(trailerSize);
    if (trailer.size() != trailerSize
        || std::memcmp(trailer.constData(), trailerTag, sizeof trailerTag) != 0)
        return stream;

    QDataStream in(trailer);
    // The copy must share the main stream's byte order to decode the version and numbers as
    // write() stored them.
    in.setByteOrder(stream.byteOrder());
    in.setFloatingPointPrecision(QDataStream::DoublePrecision);
    in.skipRawData(sizeof trailerTag);
    quint32 version = 0;
    in >> version;
    if (version != trailerVersion)
        return stream;
    in >> m_b1Sd >> m_b0Sd >> m_meanConcentration >> m_meanIntensity >> m_concentrationSumOfSquares
        >> m_residualSd >> m_inputCount;
    stream.skipRawData(trailerSize);
    return stream;
}

QString MathModel2DLeastSquare::equation() const
{
    return QStringLiteral("intensity = ") + QString::number(m_b1, 'g', 6)
        + QStringLiteral(" * concentration + ") + QString::number(m_b0, 'g', 6);
}

QString MathModel2DLeastSquare::b0SdText() const
{
    return QStringLiteral("b0_sd ") + QString::number(m_b0Sd, 'g', 6);
}

QString MathModel2DLeastSquare::b1SdText() const
{
    return QStringLiteral("b1_sd ") + QString::number(m_b1Sd, 'g', 6);
}

ICalibrationModel2D* MathModel2DLeastSquare::clone() const
{
    // Copies every field, the determination count included, through the private copy constructor
    // into a new heap object.
    return new MathModel2DLeastSquare(*this);
}

void MathModel2DLeastSquare::resetUnstoredFields()
{
    m_b1Sd = 0.0;
    m_b0Sd = 0.0;
    m_meanConcentration = 0.0;
    m_meanIntensity = 0.0;
    m_concentrationSumOfSquares = 0.0;
    m_residualSd = 0.0;
    m_inputCount = 0;
    // Set to 1, not 0: a determination count of 0 makes predict() refuse, and 1 matches a fresh
    // model.
    m_determinationCount = 1;
}

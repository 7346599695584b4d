#include "calibration/calibrationreport.h"

#include "calibration/mathmodel2dleastsquare.h"

#include <QString>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace
{

constexpr double epsilon = std::numeric_limits<double>::epsilon();
constexpr double pi = 3.14159265358979323846;

std::string text(const QString& message)
{
    return message.toLocal8Bit().toStdString();
}

// Σ B₂ₖ / (2k(2k − 1) z^(2k − 1)), the tail of Stirling's series for ln Γ(z); below 1e-17
// relative truncation error for z ≥ 8.
double stirlingTail(double z)
{
    static constexpr double coefficients[] = { 1.0 / 12, -1.0 / 360, 1.0 / 1260, -1.0 / 1680,
        1.0 / 1188, -691.0 / 360360, 1.0 / 156, -3617.0 / 122400 };
    const double w = 1.0 / (z * z);
    double series = 0.0;
    for (int i = int(std::size(coefficients)) - 1; i >= 0; --i)
        series = coefficients[i] + w * series;
    return series / z;
}

// ln Γ(a + ½) − ln Γ(a). For large a the two lgamma values are huge and nearly equal, so
// their difference would lose most of its digits; the Stirling form keeps them.
double logGammaRatioHalf(double a)
{
    if (a < 8.0)
        return std::lgamma(a + 0.5) - std::lgamma(a);
    return a * std::log1p(0.5 / a) + 0.5 * std::log(a) - 0.5
        + (stirlingTail(a + 0.5) - stirlingTail(a));
}

// Continued fraction of the regularized incomplete beta function (modified Lentz); converges
// quickly for x < (a + 1) / (a + b + 2).
double betaContinuedFraction(double a, double b, double x)
{
    constexpr double tiny = 1e-300;
    const double qab = a + b;
    const double qap = a + 1.0;
    const double qam = a - 1.0;
    double c = 1.0;
    double d = 1.0 - qab * x / qap;
    if (std::abs(d) < tiny)
        d = tiny;
    d = 1.0 / d;
    double h = d;
    // Large a needs about √a terms; the cap only stops a runaway on broken input.
    for (int m = 1; m <= 1000000; ++m) {
        const int m2 = 2 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1.0 + aa * d;
        if (std::abs(d) < tiny)
            d = tiny;
        c = 1.0 + aa / c;
        if (std::abs(c) < tiny)
            c = tiny;
        d = 1.0 / d;
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1.0 + aa * d;
        if (std::abs(d) < tiny)
            d = tiny;
        c = 1.0 + aa / c;
        if (std::abs(c) < tiny)
            c = tiny;
        d = 1.0 / d;
        const double step = d * c;
        h *= step;
        if (std::abs(step - 1.0) <= epsilon)
            break;
    }
    return h;
}

// ∫₀^∞ ρ(v) dv for a smooth ρ that decays at least like e^(−v): trapezoid sums after the
// substitution v = exp(π/2 · sinh τ), halving the step until two levels agree.
double expSinhIntegral(const std::function<double(double)>& rho)
{
    const double halfPi = 0.5 * pi;
    const auto term = [&](double tau) {
        const double v = std::exp(halfPi * std::sinh(tau));
        return v == 0.0 || !std::isfinite(v) ? 0.0 : rho(v) * v * halfPi * std::cosh(tau);
    };
    // Beyond |τ| = 6.5 the nodes are below 1e-200 or above 1e200: nothing left to add.
    constexpr double reach = 6.5;
    double step = 0.5;
    double sum = 0.0;
    for (double tau = -reach; tau <= reach; tau += step)
        sum += term(tau);
    double estimate = step * sum;
    for (int level = 1; level <= 8; ++level) {
        for (double tau = -reach + step / 2; tau < reach; tau += step)
            sum += term(tau);
        step /= 2;
        const double refined = step * sum;
        if (std::abs(refined - estimate) <= 1e-15 * refined)
            return refined;
        estimate = refined;
    }
    return estimate;
}

// Student's t distribution with ν degrees of freedom, evaluated in log space so that tail
// probabilities down to the smallest doubles keep their relative precision.
class StudentT
{
public:
    // Above this many degrees of freedom tail probabilities come from quadrature.
    static constexpr double quadratureDegrees = 1e3;

    explicit StudentT(double degreesOfFreedom)
        : m_nu(degreesOfFreedom)
        , m_a(0.5 * degreesOfFreedom)
        , m_logBeta(0.5 * std::log(pi) - logGammaRatioHalf(m_a))
        , m_logDensityAtZero(logGammaRatioHalf(m_a) - 0.5 * std::log(m_nu * pi))
    {
    }

    // ln P(|T| > t) for t > 0.
    double logTail(double t) const
    {
        const Split s = split(t);
        if (!(s.x < (m_a + 1.0) / (m_a + 2.5)))
            return std::log1p(-std::exp(logDirect(0.5, m_a, s.y, s.logY, s.logX)));
        // With many degrees of freedom x lies so close to 1 that the continued fraction
        // cancels away its digits (1e-9 relative at 1e8 degrees); the tail integral of the
        // density, whose logarithm needs no difference of large numbers, keeps them.
        if (m_nu > quadratureDegrees)
            return logTailByQuadrature(t, s);
        return logDirect(m_a, 0.5, s.x, s.logX, s.logY);
    }

    // ln P(|T| < t) for t > 0.
    double logCentral(double t) const
    {
        const Split s = split(t);
        if (s.y < 1.5 / (m_a + 2.5))
            return logDirect(0.5, m_a, s.y, s.logY, s.logX);
        return std::log1p(-std::exp(logTail(t)));
    }

    // ln of the density at t.
    double logDensity(double t) const { return m_logDensityAtZero - (m_a + 0.5) * split(t).l; }

    // Rough starting points for the solver: the power-law tail and the slope at zero.
    double tailGuess(double probability) const
    {
        return std::sqrt(m_nu)
            * std::exp(-(std::log(probability) + std::log(m_a) + m_logBeta) / m_nu);
    }
    double centralGuess(double probability) const
    {
        return probability / (2.0 * std::exp(m_logDensityAtZero));
    }

private:
    // x = ν / (ν + t²), y = 1 − x and l = ln(1 + t²/ν), each without cancellation or overflow.
    struct Split {
        double l, x, y, logX, logY;
    };

    Split split(double t) const
    {
        const double logS = std::log(t) - 0.5 * std::log(m_nu);
        double l = 0.0;
        if (logS < 300.0) {
            const double s = t / std::sqrt(m_nu);
            l = std::log1p(s * s);
        } else {
            l = 2.0 * logS + std::log1p(std::exp(-2.0 * logS));
        }
        return { l, std::exp(-l), -std::expm1(-l), -l, 2.0 * logS - l };
    }

    // ln I_x(a, b) through the continued fraction.
    double logDirect(double a, double b, double x, double logX, double logY) const
    {
        return a * logX + b * logY - m_logBeta - std::log(a)
            + std::log(betaContinuedFraction(a, b, x));
    }

    // ln P(|T| > t) = ln(2 f(t) σ ∫₀^∞ ρ(v) dv) with ρ(v) = f(t + σv) / f(t), where σ makes
    // ρ'(0) = −1. The density ratio is formed from log1p(w(2t + w)/(ν + t²)), which holds
    // no difference of nearly equal numbers.
    double logTailByQuadrature(double t, const Split& s) const
    {
        const double spread = m_nu + t * t;
        const double sigma = std::isfinite(spread) ? spread / ((m_nu + 1.0) * t) : t / (m_nu + 1.0);
        const double power = m_a + 0.5;
        const double integral = expSinhIntegral([&](double v) {
            const double w = sigma * v;
            const double ratio
                = std::isfinite(spread) ? w * (2.0 * t + w) / spread : (w / t) * (2.0 + w / t);
            return std::exp(-power * std::log1p(ratio));
        });
        return std::log(2.0) + m_logDensityAtZero - power * s.l + std::log(sigma)
            + std::log(integral);
    }

    double m_nu;
    double m_a;
    double m_logBeta;
    double m_logDensityAtZero;
};

// Solves φ(t) = 0 for t > 0, φ increasing in ln t, with φ' its derivative with respect to
// ln t: bracket geometrically from the guess, then Newton in ln t, falling back to the
// geometric midpoint whenever a step leaves the bracket. Returns +∞ when the root lies
// beyond the double range.
double solveInLogT(const std::function<double(double)>& phi,
    const std::function<double(double)>& phiSlope, double guess)
{
    const double largest = std::numeric_limits<double>::max();
    double t = std::isfinite(guess) && guess > 0.0 ? std::min(guess, largest / 4) : 1.0;
    double lo = t;
    double hi = t;
    if (phi(t) < 0.0) {
        for (double factor = 2.0;; factor = std::min(factor * factor, 1e16)) {
            hi = lo > largest / factor ? largest : lo * factor;
            if (phi(hi) >= 0.0)
                break;
            if (hi == largest)
                return std::numeric_limits<double>::infinity();
            lo = hi;
        }
    } else {
        for (double factor = 2.0;; factor = std::min(factor * factor, 1e16)) {
            lo = hi / factor;
            if (lo < std::numeric_limits<double>::min())
                return 0.0;
            if (phi(lo) <= 0.0)
                break;
            hi = lo;
        }
    }

    t = std::sqrt(lo) * std::sqrt(hi);
    for (int iteration = 0; iteration < 400; ++iteration) {
        const double value = phi(t);
        if (value == 0.0)
            return t;
        if (value < 0.0)
            lo = t;
        else
            hi = t;
        const double step = value / phiSlope(t);
        double next = t * std::exp(-step);
        if (!(next > lo && next < hi))
            next = std::sqrt(lo) * std::sqrt(hi);
        else if (std::abs(step) <= 2.0 * epsilon)
            return next;
        if (next == t || hi - lo <= 2.0 * epsilon * lo)
            return next;
        t = next;
    }
    return t;
}

struct LineFigures {
    double n;
    double b0;
    double b1;
    double slope; // |b1|: a falling line is handled as its mirror image
    double sign;
    double sy;
    double meanX;
    double meanY;
    double sxx;
};

LineFigures checkedFigures(const MathModel2DLeastSquare& model)
{
    if (model.inputCount() < 3)
        throw std::runtime_error(text(QStringLiteral(
            "Calibration statistics need a model fitted from at least three points, but it "
            "has %1.")
                                          .arg(model.inputCount())));
    const double b1 = model.b1();
    if (b1 == 0.0 || !std::isfinite(b1))
        throw std::runtime_error(
            text(QStringLiteral("Calibration statistics need a finite, non-zero slope, not %1.")
                     .arg(b1)));
    if (!std::isfinite(model.b0()))
        throw std::runtime_error(
            text(QStringLiteral("Calibration statistics need a finite intercept, not %1.")
                     .arg(model.b0())));
    if (!(model.residualSd() >= 0.0) || !std::isfinite(model.residualSd()))
        throw std::runtime_error(text(QStringLiteral("Calibration statistics need a finite "
                                                     "residual standard deviation, not %1.")
                                          .arg(model.residualSd())));
    if (!(model.concentrationSumOfSquares() > 0.0)
        || !std::isfinite(model.concentrationSumOfSquares()))
        throw std::runtime_error(
            text(QStringLiteral("Calibration statistics need concentrations that vary: "
                                "their sum of squares is %1.")
                     .arg(model.concentrationSumOfSquares())));
    return { double(model.inputCount()), model.b0(), b1, std::abs(b1), b1 > 0.0 ? 1.0 : -1.0,
        model.residualSd(), model.meanConcentration(), model.meanIntensity(),
        model.concentrationSumOfSquares() };
}

void checkProbability(double value, const char* name)
{
    if (!(value > 0.0 && value < 1.0))
        throw std::invalid_argument(text(QStringLiteral("The error probability %1 must lie "
                                                        "between 0 and 1 exclusive, not %2.")
                                             .arg(QLatin1String(name))
                                             .arg(value)));
}

void checkDeterminations(int determinations)
{
    if (determinations < 1)
        throw std::invalid_argument(
            text(QStringLiteral("The number of determinations must be at least 1, not %1.")
                     .arg(determinations)));
}

double tQuantile(double p, const LineFigures& line)
{
    return studentQuantile(p, line.n - 2.0);
}

// √(1 + 1/n + (x − x̄)²/Sxx): the relative standard deviation of a new single measurement
// predicted from the line at concentration x.
double predictionFactor(const LineFigures& line, double x)
{
    return std::sqrt(1.0 + 1.0 / line.n + std::pow(x - line.meanX, 2) / line.sxx);
}

InversePrediction inverse(const LineFigures& line, double intensity, int determinations, double t)
{
    InversePrediction result;
    result.concentration = (intensity - line.b0) / line.b1;
    result.standardError = line.sy / line.slope
        * std::sqrt(1.0 / determinations + 1.0 / line.n
            + std::pow(intensity - line.meanY, 2) / (line.b1 * line.b1 * line.sxx));
    result.halfWidth = t * result.standardError;
    return result;
}

// Finds the x ≥ 0 where the increasing function f crosses zero, to the last bit: doubles an
// upper bound from @p start, then bisects until the bracket holds adjacent doubles.
double increasingRoot(const std::function<double(double)>& f, double start, const char* limit)
{
    if (f(0.0) >= 0.0)
        return 0.0;
    double lo = 0.0;
    double hi = start > 0.0 && std::isfinite(start) ? start : 1.0;
    while (f(hi) < 0.0) {
        lo = hi;
        hi *= 2.0;
        if (!std::isfinite(hi))
            throw std::runtime_error(
                text(QStringLiteral("The %1 is not reached within the range of numbers.")
                         .arg(QLatin1String(limit))));
    }
    for (;;) {
        const double mid = lo + 0.5 * (hi - lo);
        if (mid <= lo || mid >= hi)
            break;
        if (f(mid) < 0.0)
            lo = mid;
        else
            hi = mid;
    }
    return std::abs(f(lo)) < std::abs(f(hi)) ? lo : hi;
}

} // namespace

double studentQuantile(double p, double degreesOfFreedom)
{
    if (!(p >= 0.0 && p <= 1.0))
        throw std::invalid_argument(
            text(QStringLiteral("A quantile needs a probability between 0 and 1, not %1.").arg(p)));
    if (!(degreesOfFreedom > 0.0) || !std::isfinite(degreesOfFreedom))
        throw std::invalid_argument(text(QStringLiteral("A t quantile needs finite, positive "
                                                        "degrees of freedom, not %1.")
                                             .arg(degreesOfFreedom)));
    if (p == 0.5)
        return 0.0;
    if (p == 0.0)
        return -std::numeric_limits<double>::infinity();
    if (p == 1.0)
        return std::numeric_limits<double>::infinity();

    // Both tail = 1 − p (p > ½) and central = 2p − 1 are exact in double arithmetic on the
    // side where they are used, so the target carries no rounding of its own.
    const double sign = p > 0.5 ? 1.0 : -1.0;
    const double tail = 2.0 * (p > 0.5 ? 1.0 - p : p);
    const StudentT distribution(degreesOfFreedom);
    double t = 0.0;
    if (tail < 0.5) {
        const double logTarget = std::log(tail);
        t = solveInLogT([&](double x) { return logTarget - distribution.logTail(x); },
            [&](double x) {
                return 2.0 * x * std::exp(distribution.logDensity(x) - distribution.logTail(x));
            },
            distribution.tailGuess(tail));
    } else {
        const double central = p > 0.5 ? 2.0 * p - 1.0 : 1.0 - 2.0 * p;
        const double logTarget = std::log(central);
        t = solveInLogT([&](double x) { return distribution.logCentral(x) - logTarget; },
            [&](double x) {
                return 2.0 * x * std::exp(distribution.logDensity(x) - distribution.logCentral(x));
            },
            distribution.centralGuess(central));
    }
    return sign * t;
}

InversePrediction inversePrediction(
    const MathModel2DLeastSquare& model, double intensity, int determinations, double alpha)
{
    const LineFigures line = checkedFigures(model);
    checkDeterminations(determinations);
    checkProbability(alpha, "alpha");
    return inverse(line, intensity, determinations, tQuantile(1.0 - alpha / 2.0, line));
}

CalibrationLimit criticalValue(const MathModel2DLeastSquare& model, double alpha)
{
    const LineFigures line = checkedFigures(model);
    checkProbability(alpha, "alpha");
    const double t = tQuantile(1.0 - alpha, line);
    CalibrationLimit result;
    result.intensity = line.b0 + line.sign * t * line.sy * predictionFactor(line, 0.0);
    result.concentration = (result.intensity - line.b0) / line.b1;
    return result;
}

CalibrationLimit limitOfDetection(
    const MathModel2DLeastSquare& model, DetectionLimitMethod method, double alpha, double beta)
{
    const LineFigures line = checkedFigures(model);
    checkProbability(beta, "beta");
    const CalibrationLimit critical = criticalValue(model, alpha);
    const double t = tQuantile(1.0 - beta, line);

    CalibrationLimit result;
    if (method == DetectionLimitMethod::Din32645) {
        result.intensity
            = critical.intensity + line.sign * t * line.sy * predictionFactor(line, 0.0);
        result.concentration = (result.intensity - line.b0) / line.b1;
        return result;
    }

    // The lower prediction bound rises with x as long as the slope outgrows the widening of
    // the band, t·s_y/√Sxx; otherwise the bound may never reach y_c.
    if (!(line.slope * std::sqrt(line.sxx) > t * line.sy))
        throw std::runtime_error(
            text(QStringLiteral("The limit of detection is not reached: the slope %1 is not "
                                "significant against the residual deviation %2 at beta %3.")
                     .arg(line.b1)
                     .arg(line.sy)
                     .arg(beta)));
    const auto bound = [&](double x) {
        return line.sign * (line.b0 + line.b1 * x - critical.intensity)
            - t * line.sy * predictionFactor(line, x);
    };
    result.concentration
        = increasingRoot(bound, 2.0 * critical.concentration, "limit of detection");
    result.intensity = line.b0 + line.b1 * result.concentration;
    return result;
}

CalibrationLimit limitOfQuantification(
    const MathModel2DLeastSquare& model, double k, int determinations, double alpha)
{
    const LineFigures line = checkedFigures(model);
    checkDeterminations(determinations);
    checkProbability(alpha, "alpha");
    if (!(k > 0.0) || !std::isfinite(k))
        throw std::invalid_argument(
            text(QStringLiteral("The factor k of the limit of quantification must be positive, "
                                "not %1.")
                     .arg(k)));
    const double t = tQuantile(1.0 - alpha / 2.0, line);

    // x − k·halfWidth grows as long as k·t·s_y/(|b1|·√Sxx) stays below 1.
    if (!(line.slope * std::sqrt(line.sxx) > k * t * line.sy))
        throw std::runtime_error(
            text(QStringLiteral("The limit of quantification is not reached: a relative "
                                "uncertainty of 1/%1 needs a steeper or less scattered line.")
                     .arg(k)));
    const auto excess = [&](double x) {
        return x - k * inverse(line, line.b0 + line.b1 * x, determinations, t).halfWidth;
    };
    const double start = k * inverse(line, line.b0, determinations, t).halfWidth;
    CalibrationLimit result;
    result.concentration = increasingRoot(excess, start, "limit of quantification");
    result.intensity = line.b0 + line.b1 * result.concentration;
    return result;
}

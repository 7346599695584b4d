#pragma once

class MathModel2DLeastSquare;

/// Statistics of a fitted calibration line beyond the fixed-table prediction of the model:
/// exact Student t quantiles, inverse prediction for any confidence level, the critical
/// value (decision limit), the limit of detection and the limit of quantification.
///
/// Every model function reads b0, b1, residualSd, inputCount (n), meanConcentration,
/// meanIntensity and concentrationSumOfSquares (Sxx) of a fitted model; for a weighted fit
/// these are the plain (unweighted) quantities the model keeps. A falling line is handled
/// as the mirror image of a rising one: limits are concentrations above zero and half-widths
/// are positive. All functions are pure and thread-safe.
///
/// Failures: a model fitted from fewer than three points (or read without its statistics),
/// a slope that is zero or not finite, a residual deviation or Sxx that is not usable, and
/// a limit that the line cannot reach throw std::runtime_error with a sentence naming the
/// cause. Arguments out of range (probabilities outside (0, 1), determinations below 1,
/// k not above 0) throw std::invalid_argument.

/// The p quantile of Student's t distribution with @p degreesOfFreedom (any finite value
/// above 0, not only integers), accurate to about 1e-13 relative. p = 0 and p = 1 give
/// −∞ and +∞, as does a quantile beyond the double range. Throws std::invalid_argument
/// for p outside [0, 1] or degrees of freedom that are not finite and positive.
double studentQuantile(double p, double degreesOfFreedom);

/// A concentration read off the line with its uncertainty.
struct InversePrediction {
    /// x0 = (y0 − b0) / b1
    double concentration = 0.0;
    /// s(x0) = (s_y / |b1|) · √(1/m + 1/n + (y0 − ȳ)² / (b1² · Sxx))
    double standardError = 0.0;
    /// t(1 − α/2, n − 2) · s(x0): half-width of the two-sided (1 − α) confidence interval
    double halfWidth = 0.0;
};

/// A limit as a signal and as the concentration it corresponds to.
struct CalibrationLimit {
    double intensity = 0.0;
    double concentration = 0.0;
};

/// How limitOfDetection() finds the limit.
enum class DetectionLimitMethod {
    /// The shortcut of DIN 32645: y_D = y_c + t(1 − β, n − 2) · s_y · √(1 + 1/n + x̄²/Sxx).
    Din32645,
    /// The x ≥ 0 whose lower prediction bound ŷ(x) − t(1 − β, n − 2) · s_y ·
    /// √(1 + 1/n + (x − x̄)²/Sxx) equals y_c, solved to machine precision.
    Exact,
};

/// Concentration, standard error and confidence half-width for the mean @p intensity of
/// @p determinations repeated measurements, two-sided at level 1 − @p alpha.
InversePrediction inversePrediction(const MathModel2DLeastSquare& model, double intensity,
    int determinations = 1, double alpha = 0.05);

/// Critical value (decision limit): y_c = ŷ(0) + t(1 − α, n − 2) · s_y · √(1 + 1/n + x̄²/Sxx)
/// and x_c = (y_c − b0) / b1. A signal above y_c means "detected" at error probability α.
CalibrationLimit criticalValue(const MathModel2DLeastSquare& model, double alpha = 0.05);

/// Limit of detection for a first-kind error @p alpha (through y_c) and a second-kind error
/// @p beta. The intensity of the exact limit is ŷ(x_D).
CalibrationLimit limitOfDetection(const MathModel2DLeastSquare& model,
    DetectionLimitMethod method = DetectionLimitMethod::Exact, double alpha = 0.05,
    double beta = 0.05);

/// Limit of quantification: the x > 0 whose two-sided (1 − @p alpha) confidence half-width
/// for the mean of @p determinations measurements at ŷ(x) is x / @p k, i.e. whose relative
/// uncertainty is 1/k. Its intensity is ŷ(x).
CalibrationLimit limitOfQuantification(const MathModel2DLeastSquare& model, double k = 3.0,
    int determinations = 1, double alpha = 0.05);

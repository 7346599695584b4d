#pragma once

#include "calibration/icalibrationmodel2d.h"

/// Weighted least-squares calibration line.
///
/// fit() weights the line itself by 1/s² of the given standard deviations; the residual
/// deviation, the coefficient deviations and rSquared() are unweighted, and predict() uses
/// the plain means and concentrationSumOfSquares(). All arithmetic is in double precision.
///
/// Serialised form (write()/read(), byte order and version set by the caller): intensity
/// column and concentration column (QString), minIntensity, maxIntensity, b0, b1, rSquared
/// (double, in the stream's precision); then a trailer holding what predict() needs: the
/// 4 bytes "T2DM", quint32 version 1, b1Sd, b0Sd, meanConcentration, meanIntensity,
/// concentrationSumOfSquares, residualSd (always 8-byte doubles) and inputCount (qint32).
/// Streams without a valid trailer read as models that cannot predict (inputCount 0).
class MathModel2DLeastSquare : public ICalibrationModel2D
{
public:
    /// Tag and version that open the trailer of the serialised form.
    static constexpr char trailerTag[4] = { 'T', '2', 'D', 'M' };
    static constexpr quint32 trailerVersion = 1;
    /// Bytes of the trailer: tag, version, six doubles, one qint32.
    static constexpr int trailerSize = 4 + 4 + 6 * 8 + 4;

    /// A fresh model: empty column names, every value 0, determinationCount() 1.
    MathModel2DLeastSquare();
    ~MathModel2DLeastSquare() override;

    /// Throws ModelCreationError "Unable to create model with less than two inputs." for
    /// fewer than two points, "Singular values for input concentration variance." when all
    /// concentrations are equal, and a message naming the lengths when the three sequences
    /// differ in length or naming the cause when the weighted line is not finite (a standard
    /// deviation of 0, or a value that is not finite). Two points give an exact line whose
    /// deviations are not finite; such a model refuses predictions.
    void fit(QVector<float> concentrations, QVector<float> intensities,
        QVector<float> standardDeviations) override;

    /// Concentration (intensity − b0) / b1 and the half-width of its two-sided 95 %
    /// confidence interval for the mean of determinationCount() determinations:
    /// t(n − 2) · residualSd / b1 · √((y − meanIntensity)² / (b1² · Sxx) + 1/n + 1/m).
    /// A falling line gives a negative half-width. Refusals (ModelPredictionError), checked
    /// in this order: "Cannot predict from zero slope.", "Zero determination count is not
    /// possible.", "Unable to predict from model with less than three inputs.", "Singular
    /// value of model input concentration variance.".
    std::pair<float, float> predict(double intensity) const override;

    double minIntensity() const override { return m_minIntensity; }
    double maxIntensity() const override { return m_maxIntensity; }
    /// Stored as given; 0 makes predict() refuse.
    void setDeterminationCount(int count) override { m_determinationCount = count; }
    double rSquared() const override { return m_rSquared; }

    QDataStream& write(QDataStream& stream) const override;
    QDataStream& read(QDataStream& stream) override;

    /// "intensity = <b1> * concentration + <b0>", numbers with 6 significant digits; a
    /// negative intercept keeps its own sign after the "+".
    QString equation() const override;
    QString b0SdText() const override;
    QString b1SdText() const override;

    ICalibrationModel2D* clone() const override;

    double b1() const { return m_b1; }
    double b0() const { return m_b0; }
    double b1Sd() const { return m_b1Sd; }
    double b0Sd() const { return m_b0Sd; }
    /// Sum of squared deviations of the concentrations from their plain mean.
    double concentrationSumOfSquares() const { return m_concentrationSumOfSquares; }
    /// Plain (unweighted) mean of the fitted concentrations.
    double meanConcentration() const { return m_meanConcentration; }
    /// Plain (unweighted) mean of the fitted intensities.
    double meanIntensity() const { return m_meanIntensity; }
    /// Unweighted residual standard deviation of the intensities about the line.
    double residualSd() const { return m_residualSd; }
    /// Number of points fitted; 0 for a fresh model or one read without statistics.
    int inputCount() const { return m_inputCount; }
    int determinationCount() const { return m_determinationCount; }

    /// Two-sided 95 % Student t value for @p degreesOfFreedom, to two decimals, from a fixed
    /// table (1.96 from 500 on). Throws ModelPredictionError "Invalid t-value requested."
    /// below 1.
    static double tValue(int degreesOfFreedom);

private:
    MathModel2DLeastSquare(const MathModel2DLeastSquare&) = default;

    // Fields the serialised form may lack take their fresh values.
    void resetUnstoredFields();

    double m_b1 = 0.0;
    double m_b0 = 0.0;
    double m_b1Sd = 0.0;
    double m_b0Sd = 0.0;
    double m_minIntensity = 0.0;
    double m_maxIntensity = 0.0;
    double m_rSquared = 0.0;
    double m_concentrationSumOfSquares = 0.0;
    double m_meanConcentration = 0.0;
    double m_meanIntensity = 0.0;
    double m_residualSd = 0.0;
    qint32 m_inputCount = 0;
    qint32 m_determinationCount = 1;
};

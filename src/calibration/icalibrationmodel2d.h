#pragma once

#include <QString>
#include <QVector>

#include <utility>

class QDataStream;

/// A straight calibration line, intensity = b1 · concentration + b0, that turns measured
/// intensities back into concentrations.
///
/// Models travel between nodes as MathModel2D handles (calibration/mathmodel2d.h). Once a
/// model has been filled (by fit() or read()) and handed on it is only read, so holders on
/// any thread may use the const operations without a lock; code that needs another
/// determination count works on its own clone().
class ICalibrationModel2D
{
public:
    ICalibrationModel2D() = default;
    virtual ~ICalibrationModel2D();

    /// Fits the line from one entry per reference sample: concentrations, intensities and
    /// the standard deviations of the intensities (all of one length). Throws
    /// ModelCreationError when no line can be fitted; the model is unusable afterwards.
    virtual void fit(QVector<float> concentrations, QVector<float> intensities,
        QVector<float> standardDeviations)
        = 0;

    /// Concentration read off the line for @p intensity and the half-width of its two-sided
    /// 95 % confidence interval, both rounded to float. Throws ModelPredictionError.
    virtual std::pair<float, float> predict(double intensity) const = 0;

    virtual double minIntensity() const = 0;
    virtual double maxIntensity() const = 0;

    /// Number of repeated determinations whose mean is the intensity given to predict().
    virtual void setDeterminationCount(int count) = 0;

    /// Coefficient of determination of the fit; 0.0 for a model that has none.
    virtual double rSquared() const;

    /// Writes the model's serialised form to @p stream; the caller sets the stream's byte
    /// order and version. Returns @p stream.
    virtual QDataStream& write(QDataStream& stream) const = 0;
    /// Reads what write() wrote into a freshly constructed model. Never fails: values the
    /// stream cannot deliver are taken as the stream yields them. Returns @p stream.
    virtual QDataStream& read(QDataStream& stream) = 0;

    /// Text of the line, e.g. "intensity = 2 * concentration + 1"; empty when there is none.
    virtual QString equation() const;
    /// "b0_sd " and the deviation of the intercept; empty when there is none.
    virtual QString b0SdText() const;
    /// "b1_sd " and the deviation of the slope; empty when there is none.
    virtual QString b1SdText() const;

    /// A new model of the same type with every field copied; the caller owns it.
    virtual ICalibrationModel2D* clone() const = 0;

    /// Metadata column holding the intensities of the reference samples.
    QString intensityColumn;
    /// Metadata column holding the concentrations; predictions are written to this column
    /// and to the same name followed by "_SD".
    QString concentrationColumn;

protected:
    ICalibrationModel2D(const ICalibrationModel2D&) = default;
    ICalibrationModel2D& operator=(const ICalibrationModel2D&) = default;
};

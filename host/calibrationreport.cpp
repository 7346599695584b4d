/*
 * Turns a fitted least-squares line into the text and plot data the calibrate command shows.
 * limits() runs each limit computation through figure(), which formats a concentration with its
 * signal or, when the computation throws, the exception's message. plotData() copies the line's
 * coefficients and column titles and adds confidence and prediction band functions when the fit
 * statistics allow them. It then gathers standard points and predicted samples from the data sets'
 * metadata tables by the model's column names.
 */
#include "calibrationreport.h"

#include "calibration/calibrationreport.h"
#include "calibration/mathmodel2dleastsquare.h"
#include "data/datafile.h"
#include "data/matrix.h"
#include "data/metadatatable.h"

#include <QTextStream>

#include <cmath>
#include <stdexcept>

namespace CalibrationReport {

namespace {

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

template <class Compute>
QString figure(Compute&& compute)
{
    // Any std::exception from the computation, such as one raised for too few points, becomes the
    // line's text, so one unavailable figure does not stop the others.
    try {
        const CalibrationLimit limit = compute();
        return QStringLiteral("%1 (signal %2)").arg(number(limit.concentration),
                                                    number(limit.intensity));
    } catch (const std::exception& e) {
        return QStringLiteral("not available: %1").arg(QString::fromLocal8Bit(e.what()));
    }
}

} // namespace

QString limits(const MathModel2DLeastSquare& model, const Levels& levels)
{
    QString text;
    QTextStream out(&text);
    out << "Limits (alpha " << number(levels.alpha) << ", beta " << number(levels.beta)
        << ", k " << number(levels.k) << "):\n"
        << "  Critical value (decision limit): "
        << figure([&] { return criticalValue(model, levels.alpha); }) << '\n'
        << "  Limit of detection (DIN 32645):  " << figure([&] {
               return limitOfDetection(model, DetectionLimitMethod::Din32645, levels.alpha,
                                       levels.beta);
           })
        << '\n'
        << "  Limit of detection (exact):      " << figure([&] {
               return limitOfDetection(model, DetectionLimitMethod::Exact, levels.alpha,
                                       levels.beta);
           })
        << '\n'
        << "  Limit of quantification:         "
        << figure([&] { return limitOfQuantification(model, levels.k, 1, levels.alpha); })
        << '\n';
    return text;
}

Charts::CalibrationPlotData plotData(const MathModel2DLeastSquare& model, double alpha,
                                     const Matrix* standards, const QString& sdColumn,
                                     const Matrix* predictions)
{
    Charts::CalibrationPlotData data;
    data.slope = model.b1();
    data.intercept = model.b0();
    data.xTitle = model.concentrationColumn;
    data.yTitle = model.intensityColumn;
    data.legend = QStringList { model.equation(),
                                QStringLiteral("R² = %1").arg(number(model.rSquared())) };

    const int n = model.inputCount();
    // The bands need n ≥ 3 because the t quantile takes n − 2 degrees of freedom, a finite
    // residual sd, and a positive sum of squares to divide by.
    if (n >= 3 && std::isfinite(model.residualSd()) && model.concentrationSumOfSquares() > 0) {
        // Two-sided: alpha 0.05 asks for the 0.975 quantile.
        const double t = studentQuantile(1.0 - alpha / 2.0, n - 2);
        const double sy = model.residualSd();
        const double mean = model.meanConcentration();
        const double sxx = model.concentrationSumOfSquares();
        // Captured by value so the functions outlive this call; at x equal to the mean with n = 5
        // the confidence half width is t·sy·√0.2, and the prediction band adds 1 under the root
        // for one new measurement.
        data.confidenceHalfWidth = [=](double x) {
            return t * sy * std::sqrt(1.0 / n + (x - mean) * (x - mean) / sxx);
        };
        data.predictionHalfWidth = [=](double x) {
            return t * sy * std::sqrt(1.0 + 1.0 / n + (x - mean) * (x - mean) / sxx);
        };
        data.legend.append(QStringLiteral("bands: %1 % confidence and prediction")
                               .arg(number(100.0 * (1.0 - alpha))));
    }

    // A Matrix that tests false is skipped like a null pointer; rows lacking either value are
    // skipped, and an error bar is appended only alongside a kept point, so both lists stay
    // aligned.
    if (standards && *standards) {
        const MetadataTable& table = (*standards)->metadata();
        for (quint64 row = 0; row < (*standards)->samples(); ++row) {
            const QVariant x = table.value(int(row), model.concentrationColumn);
            const QVariant y = table.value(int(row), model.intensityColumn);
            if (x.isNull() || y.isNull())
                continue;
            data.points.append(QPointF(x.toDouble(), y.toDouble()));
            if (!sdColumn.isEmpty())
                data.intensityErrors.append(table.value(int(row), sdColumn).toDouble());
        }
    }

    if (predictions && *predictions) {
        const MetadataTable& table = (*predictions)->metadata();
        const QString deviationColumn = model.concentrationColumn + QStringLiteral("_SD");
        for (quint64 row = 0; row < (*predictions)->samples(); ++row) {
            const QVariant deviation = table.value(int(row), deviationColumn);
            if (deviation.isNull())
                continue;
            Charts::CalibrationPlotData::Sample sample;
            sample.concentration = table.value(int(row), model.concentrationColumn).toDouble();
            sample.intensity = table.value(int(row), model.intensityColumn).toDouble();
            sample.halfWidth = deviation.toDouble();
            // Labels are the 1-based row numbers, so skipped rows leave gaps: deviations only in
            // rows 0 and 2 give labels 1 and 3.
            sample.label = QString::number(row + 1);
            data.samples.append(sample);
        }
    }
    return data;
}

} // namespace CalibrationReport

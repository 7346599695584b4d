#pragma once

#include "widgets/calibrationplot.h"

#include <QString>

class MathModel2DLeastSquare;
class Matrix;

/// What `calibrate` shows about a fitted line beyond its coefficients: limits of
/// detection and quantification, and a picture of the calibration.
namespace CalibrationReport {

struct Levels
{
    double alpha = 0.05;
    double beta = 0.05;
    double k = 3.0;
};

/// The decision limit, both limits of detection and the limit of quantification as text;
/// a figure that cannot be had (too few points, a line that never reaches the limit) is
/// named with the reason instead.
QString limits(const MathModel2DLeastSquare& model, const Levels& levels);

/// The standards (from @p standards, when given, in the model's columns; @p sdColumn adds
/// error bars), the line with its (1 − alpha) confidence and prediction bands, and the
/// predicted samples of @p predictions (when given).
Charts::CalibrationPlotData plotData(const MathModel2DLeastSquare& model, double alpha,
                                     const Matrix* standards, const QString& sdColumn,
                                     const Matrix* predictions);

} // namespace CalibrationReport

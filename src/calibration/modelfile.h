#pragma once

#include "calibration/mathmodel2d.h"

#include <QString>

/// Model files ("*.2dm" by the dialog's convention; the path is taken as given): a
/// big-endian QDataStream holding the model's serialised form (ICalibrationModel2D::write),
/// nothing before and nothing after it. For a MathModel2DLeastSquare that is the two column
/// names, minIntensity, maxIntensity, b0, b1, rSquared, then the statistics trailer that
/// lets a loaded model predict. Files of 48 + name bytes without the trailer still load.

/// Writes @p model to @p path, replacing any file there. The file is written to a temporary
/// file first and renamed over @p path only when complete, so a failed write leaves the
/// previous file (or none). Throws std::runtime_error: "Can not open file to save model."
/// when the file cannot be created, "No model to save." for a null handle, and a message
/// naming the path and the cause when writing or committing fails.
void writeModelFile(const MathModel2D& model, const QString& path);

/// Reads a MathModel2DLeastSquare from @p path into a new handle. Short, damaged or foreign
/// files are read without complaint, values the file lacks taking fresh-model values; such
/// a model refuses predictions. Throws std::runtime_error "Can not open file to load
/// model." when the file cannot be opened.
MathModel2D readModelFile(const QString& path);

/*
 * Defaults for optional members: a model without statistics reports an R² of 0.0 and empty
 * equation and deviation texts.
 */
#include "calibration/icalibrationmodel2d.h"

ICalibrationModel2D::~ICalibrationModel2D() = default;

double ICalibrationModel2D::rSquared() const
{
    return 0.0;
}

QString ICalibrationModel2D::equation() const
{
    return QString();
}

QString ICalibrationModel2D::b0SdText() const
{
    return QString();
}

QString ICalibrationModel2D::b1SdText() const
{
    return QString();
}

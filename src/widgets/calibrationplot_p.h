#pragma once

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

namespace Charts
{

/// One axis of a calibration plot: the visible value range and its tick values.
struct PlotScale {
    double minimum = 0.0;
    double maximum = 1.0;
    QVector<double> ticks;
    char format = 'f';
    int precision = 0;

    /// Range with round ends covering low to high (finite, low <= high), ticks at round
    /// steps, about wantedTicks of them. An empty or nearly empty range is widened first.
    static PlotScale fit(double low, double high, int wantedTicks);

    double fraction(double value) const { return (value - minimum) / (maximum - minimum); }
    /// Tick value in the current locale, with as many decimals as the tick spacing needs.
    QString label(double tick) const;
};

/// Where the parts of a calibration plot go inside an area, in the painter's coordinates.
struct PlotLayout {
    QFont font;
    int pixelSize = 8;
    double lineHeight = 0.0;
    double tickLength = 0.0;
    double gap = 0.0;
    double padding = 0.0;
    /// Frame of the data; the scales' ranges span it.
    QRectF plot;
    PlotScale x;
    PlotScale y;
    /// False when the area is too small for labels: the data then fill the whole area.
    bool showText = true;

    QPointF map(double concentration, double intensity) const
    {
        return { plot.left() + x.fraction(concentration) * plot.width(),
            plot.bottom() - y.fraction(intensity) * plot.height() };
    }
};

} // namespace Charts

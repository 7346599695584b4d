#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QPainter;

namespace Charts
{

struct PlotLayout;

/// What a calibration plot shows, as plain numbers: concentration on the horizontal axis,
/// intensity on the vertical one, in the units of the data.
///
/// A value that is not finite, or whose magnitude exceeds 1e100 (where the plot's own
/// arithmetic could overflow), is not drawn: a point or sample with such a coordinate is left
/// out, an error bar or confidence bar with such an end is left out, the line is left out
/// (with its bands) when slope or intercept is such a value, and a band is interrupted where
/// its half-width is such a value. Negative half-widths and errors count by their magnitude.
struct CalibrationPlotData {
    /// An unknown whose concentration was predicted from its intensity.
    struct Sample {
        double concentration = 0.0;
        double intensity = 0.0;
        /// Half-width of the concentration's confidence interval, drawn as a horizontal bar.
        double halfWidth = 0.0;
        /// Drawn next to the marker when not empty.
        QString label;
    };

    /// (concentration, intensity) of the standards.
    QVector<QPointF> points;
    /// Error bar (± value) of the point with the same index; points without an entry get none.
    QVector<double> intensityErrors;
    /// The fitted line: intensity = slope * concentration + intercept.
    double slope = 0.0;
    double intercept = 0.0;
    /// Half-width (in intensity) of the line's confidence band at a concentration; none when
    /// empty. Called by the constructor and by every rendering, on the calling thread, so it
    /// must be cheap and reentrant.
    std::function<double(double)> confidenceHalfWidth;
    /// The same for the prediction band.
    std::function<double(double)> predictionHalfWidth;
    QString xTitle;
    QString yTitle;
    /// Lines of the legend box, e.g. the equation and "R² = 0.9849"; no box when empty.
    QStringList legend;
    QVector<Sample> samples;
};

/// Picture of a calibration: the standards with their error bars, the fitted line with its
/// confidence band (translucent) and prediction band (dashed), the predicted samples with
/// their confidence bars, axes with round tick values, axis titles and a legend box.
///
/// The horizontal axis always includes concentration zero; both axes cover everything drawn,
/// padded by 5 % of its extent on each side (but not past zero when the data stay on one side
/// of it) and widened to round tick values. The line runs across the whole horizontal axis
/// and is drawn over the bands, in lineColor(), a colour nothing else uses.
///
/// Text needs the font database, so a QGuiApplication must exist (the "offscreen" platform
/// will do) before rendering, toPixel() or save(). Nothing but the constructor changes a plot,
/// so several threads may draw one plot at once, each into its own paint device (as far as the
/// platform renders text outside the GUI thread). Degenerate data (no points, one point, equal
/// values, non-finite values) give a plot with default ranges; nothing is drawn at a non-finite
/// coordinate and nothing outside the area.
class CalibrationPlot
{
public:
    explicit CalibrationPlot(CalibrationPlotData data);

    const CalibrationPlotData& data() const { return m_data; }

    /// Format_ARGB32 image of the given size with a white background; a null image when the
    /// size is empty or the image cannot be allocated.
    QImage toImage(const QSize& size) const;
    /// Fills area white and draws the plot inside it, in the painter's logical coordinates.
    /// Leaves the painter's state as it was. Draws nothing for an empty or non-finite area;
    /// an area too small for labels gets the data alone, one too small for the markers (about
    /// 20 pixels a side) stays white.
    void render(QPainter& painter, const QRectF& area) const;
    /// Writes the plot to path, the format chosen by the suffix (case-insensitive): ".png" an
    /// image of size pixels, ".svg" a drawing of size units (only when built with Qt SVG).
    /// The file is replaced atomically, so a failure leaves any previous file intact. Returns
    /// false and, when errorMessage is not null, sets it to a sentence naming path and reason.
    bool save(const QString& path, const QSize& size, QString* errorMessage = nullptr) const;
    /// Where render() puts a data point when drawing into area. Points outside the axes'
    /// ranges map outside the plotting frame; non-finite input gives non-finite output.
    QPointF toPixel(double concentration, double intensity, const QRectF& area) const;

    /// Colour of the fitted line.
    static QColor lineColor();

private:
    PlotLayout layout(const QRectF& area) const;

    CalibrationPlotData m_data;
    // What the axes must cover, padded, before rounding to tick values.
    double m_xLow = 0.0;
    double m_xHigh = 1.0;
    double m_yLow = 0.0;
    double m_yHigh = 1.0;
};

} // namespace Charts

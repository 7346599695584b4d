/*
 * Draws a calibration chart onto any QPainter. The chart holds data points with error bars, the
 * fitted line with its confidence and prediction bands, sample markers with horizontal confidence
 * bars, axes, titles and a legend. It can be saved as PNG or, when built with SVG support, as SVG.
 * The constructor computes padded data ranges once from the plottable values. layout() turns a
 * target area into font size, margins, nice tick scales and the plot frame. render() calls
 * layout() and then the draw helpers in a fixed back-to-front order. toImage(), save() and
 * toPixel() all go through render() or layout(), so a pixel position from toPixel() matches the
 * drawing for the same area.
 */
#include "widgets/calibrationplot.h"
#include "widgets/calibrationplot_p.h"
#include "widgets/numbergeneratornice.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QSaveFile>
#ifdef TOOLKIT_HAVE_SVG
#include <QSvgGenerator>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Charts
{

namespace
{

// Differences and products of values up to this size stay far from overflow.
constexpr double plottableLimit = 1e100;
// Each end of a data range is widened by this share of its span. For example, data from 2 to 12
// become 1.5 to 12.5, and data from 0 to 10 become 0 to 10.5 because Extent::padded stops at zero.
constexpr double paddingFraction = 0.05;
// Concentrations at which the line and its bands are sampled for the vertical range.
constexpr int extentSamples = 64;
// More ticks than this would only come from a broken spacing; the labels would overlap anyway.
constexpr int maximumTicks = 100;

// Rejects NaN, infinities and magnitudes above plottableLimit. The point and sample overloads
// below apply this test to each coordinate.
bool isPlottable(double value)
{
    return std::isfinite(value) && std::abs(value) <= plottableLimit;
}

// Checks only finiteness, not plottableLimit, so a very large but finite area still passes.
bool isPlottable(const QRectF& rect)
{
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width())
        && std::isfinite(rect.height());
}

// Magnitude of a band's half-width at x, NaN when there is no band or no usable value.
double halfWidth(const std::function<double(double)>& band, double x)
{
    // An empty std::function means the band is absent. The NaN returned then is ignored by
    // Extent::include and skipped by fillBand.
    if (!band)
        return std::numeric_limits<double>::quiet_NaN();
    // Taking the magnitude makes a band function that returns negative widths behave like one that
    // returns positive widths.
    const double value = std::abs(band(x));
    return isPlottable(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

// Without a plottable slope and intercept, render() draws neither line nor bands, and the
// constructor does not widen the vertical range for them.
bool hasLine(const CalibrationPlotData& data)
{
    return isPlottable(data.slope) && isPlottable(data.intercept);
}

double lineAt(const CalibrationPlotData& data, double concentration)
{
    return data.slope * concentration + data.intercept;
}

// Magnitude of the error bar of point index, NaN when it has none.
double intensityError(const CalibrationPlotData& data, int index)
{
    // The error list may be shorter than the point list; points past its end get no bar. The index
    // must be a valid index into data.points.
    if (index >= data.intensityErrors.size())
        return std::numeric_limits<double>::quiet_NaN();
    const double error = std::abs(data.intensityErrors.at(index));
    const double intensity = data.points.at(index).y();
    // A zero error, or a bar whose end would exceed plottableLimit, gives NaN. drawPoints then
    // skips the bar, and the constructor's include() calls ignore both ends.
    if (error == 0.0 || !isPlottable(intensity - error) || !isPlottable(intensity + error))
        return std::numeric_limits<double>::quiet_NaN();
    return error;
}

// Magnitude of the confidence bar of a sample, NaN when it has none.
double sampleHalfWidth(const CalibrationPlotData::Sample& sample)
{
    // Same rule as intensityError, applied along the concentration axis: a zero width or
    // unplottable ends mean no bar.
    const double width = std::abs(sample.halfWidth);
    if (width == 0.0 || !isPlottable(sample.concentration - width)
        || !isPlottable(sample.concentration + width))
        return std::numeric_limits<double>::quiet_NaN();
    return width;
}

bool isPlottable(const QPointF& point)
{
    return isPlottable(point.x()) && isPlottable(point.y());
}

bool isPlottable(const CalibrationPlotData::Sample& sample)
{
    return isPlottable(sample.concentration) && isPlottable(sample.intensity);
}

// Running minimum and maximum of plottable values. It starts inverted (low = +inf, high = -inf),
// so the first included value sets both bounds and isEmpty() holds until then.
struct Extent {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();

    void include(double value)
    {
        // Skipping unplottable values keeps NaN bar ends and huge line values from spoiling the
        // range.
        if (!isPlottable(value))
            return;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    bool isEmpty() const { return low > high; }

    // Margin on both sides, which stops at zero when the data stay on one side of it.
    Extent padded() const
    {
        // A zero span gives a zero margin, so a single value stays a point range, which
        // PlotScale::fit later widens. The zero check uses the unpadded bounds: data from 0 to 10
        // become 0 to 10.5, and data from -10 to -2 become -10.4 to -1.6.
        const double margin = paddingFraction * (high - low);
        Extent result { low - margin, high + margin };
        if (low >= 0.0 && result.low < 0.0)
            result.low = 0.0;
        if (high <= 0.0 && result.high > 0.0)
            result.high = 0.0;
        return result;
    }
};

QColor textColor()
{
    return QColor(0x20, 0x20, 0x20);
}

QColor axisColor()
{
    return QColor(0x40, 0x40, 0x40);
}

QColor gridColor()
{
    return QColor(0xe4, 0xe4, 0xe4);
}

QColor pointColor()
{
    return QColor(0x1f, 0x77, 0xb4);
}

QColor errorBarColor()
{
    return QColor(0x10, 0x3e, 0x66);
}

QColor confidenceColor()
{
    return QColor(0xff, 0x7f, 0x0e, 0x50);
}

QColor predictionColor()
{
    return QColor(0x2c, 0xa0, 0x2c);
}

QColor sampleColor()
{
    return QColor(0x94, 0x67, 0xbd);
}

// At least 3 px, otherwise 35 % of the font's pixel size; for example, a pixel size of 16 gives
// 5.6 px.
double markerRadius(const PlotLayout& layout)
{
    return std::max(3.0, layout.pixelSize * 0.35);
}

// How far markers and their pens reach beyond the point they mark.
double markerExtent(const PlotLayout& layout)
{
    // The factor 1.3 matches the half-diagonal of the sample diamonds, and 1.5 covers their pen.
    // For example, a radius of 3 reaches 5.4 px.
    return markerRadius(layout) * 1.3 + 1.5;
}

// Grid lines are drawn only strictly inside the frame, so they never cover the frame border that
// drawAxes draws later. Each tick is mapped with the other axis at its minimum, and only one pixel
// coordinate is used.
void drawGrid(QPainter& painter, const PlotLayout& layout)
{
    painter.setPen(QPen(gridColor(), 1.0));
    const QRectF& plot = layout.plot;
    for (double tick : layout.x.ticks) {
        const double x = layout.map(tick, layout.y.minimum).x();
        if (x > plot.left() && x < plot.right())
            painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    for (double tick : layout.y.ticks) {
        const double y = layout.map(layout.x.minimum, tick).y();
        if (y > plot.top() && y < plot.bottom())
            painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
}

// The band as sampled across the horizontal axis: intensities of its lower and upper edge,
// NaN where the band has no value.
struct BandSamples {
    QVector<double> concentrations;
    QVector<double> lower;
    QVector<double> upper;
};

// The step count is the frame width divided by 3, clamped to 2 to 2000. For example, a 600 px wide
// frame gives 200 steps, which is 201 samples from x.minimum to x.maximum inclusive. A NaN
// half-width gives NaN for both edges at that sample.
BandSamples sampleBand(const CalibrationPlotData& data, const std::function<double(double)>& band,
    const PlotLayout& layout)
{
    BandSamples samples;
    // Three pixels per step keep the curves smooth without calling band too often.
    const int steps = std::clamp(static_cast<int>(layout.plot.width() / 3.0), 2, 2000);
    for (int i = 0; i <= steps; ++i) {
        const double x = layout.x.minimum
            + (layout.x.maximum - layout.x.minimum) * static_cast<double>(i) / steps;
        const double width = halfWidth(band, x);
        const double centre = lineAt(data, x);
        samples.concentrations << x;
        samples.lower << centre - width;
        samples.upper << centre + width;
    }
    return samples;
}

// Translucent area between the edges, cut off at the frame (clipping is not honoured by every
// paint device, SVG among them).
void fillBand(QPainter& painter, const PlotLayout& layout, const BandSamples& band)
{
    // Clamping the edges to the vertical range keeps each polygon inside the frame without relying
    // on a clip region.
    const auto clampToAxis = [&](double intensity) {
        return std::clamp(intensity, layout.y.minimum, layout.y.maximum);
    };
    const int count = band.concentrations.size();
    int start = 0;
    // Splits the samples into runs of finite lower edges, and each run becomes one closed polygon.
    // The polygon follows the upper edge forward and then the lower edge backward. For example,
    // finite samples at indices 0 to 4 and 7 to 9 give two polygons.
    while (start < count) {
        if (!std::isfinite(band.lower.at(start))) {
            ++start;
            continue;
        }
        int end = start;
        while (end < count && std::isfinite(band.lower.at(end)))
            ++end;
        QPolygonF polygon;
        for (int i = start; i < end; ++i)
            polygon << layout.map(band.concentrations.at(i), clampToAxis(band.upper.at(i)));
        for (int i = end - 1; i >= start; --i)
            polygon << layout.map(band.concentrations.at(i), clampToAxis(band.lower.at(i)));
        painter.drawPolygon(polygon);
        start = end;
    }
}

// Polyline through the values inside the vertical axis range, broken where they leave it.
QPainterPath curve(const PlotLayout& layout, const QVector<double>& concentrations,
    const QVector<double>& intensities)
{
    QPainterPath path;
    bool drawing = false;
    for (int i = 0; i < concentrations.size(); ++i) {
        const double y = intensities.at(i);
        // The negated form also treats NaN as outside, so a missing value breaks the path just as
        // leaving the range does.
        if (!(y >= layout.y.minimum && y <= layout.y.maximum)) {
            drawing = false;
            continue;
        }
        const QPointF point = layout.map(concentrations.at(i), y);
        if (drawing)
            path.lineTo(point);
        else
            path.moveTo(point);
        drawing = true;
    }
    return path;
}

void drawBands(QPainter& painter, const PlotLayout& layout, const CalibrationPlotData& data)
{
    // The confidence band is filled translucent with no outline. The prediction band is drawn only
    // as its two dashed edges. Both come before drawLine in render(), so the fitted line stays on
    // top.
    if (data.confidenceHalfWidth) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(confidenceColor());
        fillBand(painter, layout, sampleBand(data, data.confidenceHalfWidth, layout));
    }
    if (data.predictionHalfWidth) {
        const BandSamples band = sampleBand(data, data.predictionHalfWidth, layout);
        painter.setPen(QPen(predictionColor(), 1.5, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(curve(layout, band.concentrations, band.lower));
        painter.drawPath(curve(layout, band.concentrations, band.upper));
    }
}

void drawLine(QPainter& painter, const PlotLayout& layout, const CalibrationPlotData& data)
{
    // Cut the line to the frame in data coordinates: y = slope * x + intercept stays within
    // the vertical range for x between the concentrations where it meets the range's ends.
    double from = layout.x.minimum;
    double to = layout.x.maximum;
    // A horizontal line is either drawn across the full width or, when the intercept lies outside
    // the vertical range, not drawn at all.
    if (data.slope == 0.0) {
        if (data.intercept < layout.y.minimum || data.intercept > layout.y.maximum)
            return;
    } else {
        // Example: slope 2, intercept 1, vertical range 0 to 21 and horizontal range 0 to 12 give
        // atMinimum -0.5 and atMaximum 10. The line then runs from x 0 to x 10, ending at
        // intensity 21. With a negative slope the two values swap roles, hence min and max.
        const double atMinimum = (layout.y.minimum - data.intercept) / data.slope;
        const double atMaximum = (layout.y.maximum - data.intercept) / data.slope;
        from = std::max(from, std::min(atMinimum, atMaximum));
        to = std::min(to, std::max(atMinimum, atMaximum));
        // Written negated so that an empty interval or a NaN bound both skip drawing.
        if (!(from <= to))
            return;
    }
    // The line is at least 2 px wide, otherwise 20 % of the font's pixel size.
    const double width = std::max(2.0, layout.pixelSize * 0.2);
    painter.setPen(QPen(CalibrationPlot::lineColor(), width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(layout.map(from, lineAt(data, from)), layout.map(to, lineAt(data, to)));
}

// Error bars are drawn in a first pass and markers in a second, so every marker covers the bar
// passing through it. Each bar end gets a cap reaching one marker radius to either side.
void drawPoints(QPainter& painter, const PlotLayout& layout, const CalibrationPlotData& data)
{
    const double radius = markerRadius(layout);
    painter.setPen(QPen(errorBarColor(), 1.2));
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < data.points.size(); ++i) {
        const QPointF& point = data.points.at(i);
        const double error = intensityError(data, i);
        // A point gets no bar when it is unplottable or when intensityError reports no usable
        // error.
        if (!isPlottable(point) || std::isnan(error))
            continue;
        const QPointF low = layout.map(point.x(), point.y() - error);
        const QPointF high = layout.map(point.x(), point.y() + error);
        painter.drawLine(low, high);
        painter.drawLine(low - QPointF(radius, 0.0), low + QPointF(radius, 0.0));
        painter.drawLine(high - QPointF(radius, 0.0), high + QPointF(radius, 0.0));
    }
    painter.setPen(QPen(errorBarColor(), 1.0));
    painter.setBrush(pointColor());
    for (const QPointF& point : data.points) {
        if (isPlottable(point))
            painter.drawEllipse(layout.map(point.x(), point.y()), radius, radius);
    }
}

// For each plottable sample, draws an optional horizontal confidence bar with vertical caps, then
// a filled diamond with a half-diagonal of radius × 1.3, then, when text is shown, its label.
void drawSamples(QPainter& painter, const PlotLayout& layout, const CalibrationPlotData& data)
{
    const double radius = markerRadius(layout);
    const QFontMetricsF metrics(layout.font);
    painter.setFont(layout.font);
    for (const CalibrationPlotData::Sample& sample : data.samples) {
        if (!isPlottable(sample))
            continue;
        const QPointF centre = layout.map(sample.concentration, sample.intensity);
        const double width = sampleHalfWidth(sample);
        painter.setPen(QPen(sampleColor(), 1.5));
        if (!std::isnan(width)) {
            const QPointF left = layout.map(sample.concentration - width, sample.intensity);
            const QPointF right = layout.map(sample.concentration + width, sample.intensity);
            painter.drawLine(left, right);
            painter.drawLine(left - QPointF(0.0, radius), left + QPointF(0.0, radius));
            painter.drawLine(right - QPointF(0.0, radius), right + QPointF(0.0, radius));
        }
        const double size = radius * 1.3;
        painter.setPen(QPen(sampleColor().darker(150), 1.0));
        painter.setBrush(sampleColor());
        QPolygonF diamond;
        diamond << centre + QPointF(0.0, -size) << centre + QPointF(size, 0.0)
                << centre + QPointF(0.0, size) << centre + QPointF(-size, 0.0);
        painter.drawPolygon(diamond);
        if (!layout.showText || sample.label.isEmpty())
            continue;
        // Above and beside the marker, on whichever side leaves room inside the frame.
        const double available = layout.plot.width() / 2.0;
        // The label is elided to half the frame width, so a long label cannot span the whole plot.
        const QString text = metrics.elidedText(sample.label, Qt::ElideRight, available);
        const double textWidth = metrics.horizontalAdvance(text);
        // The label goes right of the diamond unless it would pass the frame's right edge; then it
        // goes to the left. Example: centre x 500, size 5, text width 80 and frame right 550 give
        // 585 > 550, so x becomes 415.
        double x = centre.x() + size;
        if (x + textWidth > layout.plot.right())
            x = centre.x() - size - textWidth;
        // The baseline stays at least one ascent below the frame top, so labels of samples near
        // the top are not cut off.
        const double y = std::max(centre.y() - radius - layout.gap - metrics.descent(),
            layout.plot.top() + metrics.ascent());
        painter.setPen(sampleColor().darker(150));
        painter.drawText(QPointF(x, y), text);
    }
}

// The frame is always drawn. Tick marks, tick labels and the horizontal title need showText. X
// labels are centred under their ticks and y labels are right-aligned left of their ticks;
// TextDontClip lets a label that is wider than its box still show in full.
void drawAxes(QPainter& painter, const PlotLayout& layout, const CalibrationPlotData& data)
{
    const QRectF& plot = layout.plot;
    painter.setPen(QPen(axisColor(), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);
    if (!layout.showText)
        return;
    for (double tick : layout.x.ticks) {
        const double x = layout.map(tick, layout.y.minimum).x();
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + layout.tickLength));
    }
    for (double tick : layout.y.ticks) {
        const double y = layout.map(layout.x.minimum, tick).y();
        painter.drawLine(QPointF(plot.left() - layout.tickLength, y), QPointF(plot.left(), y));
    }

    const QFontMetricsF metrics(layout.font);
    painter.setFont(layout.font);
    painter.setPen(textColor());
    const double labelTop = plot.bottom() + layout.tickLength + layout.gap;
    for (double tick : layout.x.ticks) {
        const double x = layout.map(tick, layout.y.minimum).x();
        const QString label = layout.x.label(tick);
        const double width = metrics.horizontalAdvance(label);
        painter.drawText(QRectF(x - width / 2.0, labelTop, width, layout.lineHeight),
            Qt::AlignCenter | Qt::TextDontClip, label);
    }
    const double labelRight = plot.left() - layout.tickLength - layout.gap;
    for (double tick : layout.y.ticks) {
        const double y = layout.map(layout.x.minimum, tick).y();
        const QString label = layout.y.label(tick);
        const double width = metrics.horizontalAdvance(label);
        painter.drawText(
            QRectF(labelRight - width, y - layout.lineHeight / 2.0, width, layout.lineHeight),
            Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip, label);
    }
    if (!data.xTitle.isEmpty()) {
        const QRectF box(plot.left(), labelTop + layout.lineHeight + layout.gap, plot.width(),
            layout.lineHeight);
        painter.drawText(
            box, Qt::AlignCenter, metrics.elidedText(data.xTitle, Qt::ElideRight, box.width()));
    }
}

// The title is rotated by -90° so it reads bottom to top, centred on the frame's vertical middle
// at centreX. save() and restore() undo the transform and font for the later legend.
void drawYTitle(QPainter& painter, const PlotLayout& layout, const QString& title, double centreX)
{
    if (!layout.showText || title.isEmpty())
        return;
    const QFontMetricsF metrics(layout.font);
    const double length = layout.plot.height();
    painter.save();
    painter.setFont(layout.font);
    painter.setPen(textColor());
    painter.translate(centreX, layout.plot.center().y());
    painter.rotate(-90.0);
    painter.drawText(QRectF(-length / 2.0, -layout.lineHeight / 2.0, length, layout.lineHeight),
        Qt::AlignCenter, metrics.elidedText(title, Qt::ElideRight, length));
    painter.restore();
}

// Shows only as many legend entries as fit the frame height less four margins. For example, a
// frame height of 200, padding 6 and line height 15 give (200 − 24) / 15 = 11.7, so 11 lines. Each
// entry is elided to the frame width less four margins.
void drawLegend(QPainter& painter, const PlotLayout& layout, const CalibrationPlotData& data)
{
    if (!layout.showText || data.legend.isEmpty())
        return;
    const QRectF& plot = layout.plot;
    const double margin = layout.padding;
    const int fitting = static_cast<int>((plot.height() - 4.0 * margin) / layout.lineHeight);
    const int count = std::min(static_cast<int>(data.legend.size()), fitting);
    if (count <= 0)
        return;
    const QFontMetricsF metrics(layout.font);
    const double available = plot.width() - 4.0 * margin;
    QStringList lines;
    double width = 0.0;
    for (int i = 0; i < count; ++i) {
        lines << metrics.elidedText(data.legend.at(i), Qt::ElideRight, available);
        width = std::max(width, metrics.horizontalAdvance(lines.last()));
    }
    const QSizeF size(width + 2.0 * margin, count * layout.lineHeight + margin);
    // A rising line leaves the upper left corner free, a falling one the upper right.
    const QPointF corner = data.slope < 0.0
        ? QPointF(plot.right() - margin - size.width(), plot.top() + margin)
        : QPointF(plot.left() + margin, plot.top() + margin);
    painter.setPen(QPen(axisColor(), 1.0));
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRect(QRectF(corner, size));
    painter.setFont(layout.font);
    painter.setPen(textColor());
    for (int i = 0; i < count; ++i) {
        const QRectF box(corner.x() + margin, corner.y() + margin / 2.0 + i * layout.lineHeight,
            width, layout.lineHeight);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, lines.at(i));
    }
}

QString writeError(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot write the plot to \"%1\": %2.").arg(path, reason);
}

} // namespace

PlotScale PlotScale::fit(double low, double high, int wantedTicks)
{
    // A range that doubles cannot divide into steps is widened around its centre.
    const double magnitude = std::max(std::abs(low), std::abs(high));
    // Example: low = high = 5 gives centre 5 and margin 0.5, so 4.5 to 5.5. Low = high = -5 gives
    // -5.5 to -4.5. Low = high = 0 gives 0 to 1. The centre is summed from halves so that extreme
    // bounds cannot overflow.
    if (high - low <= magnitude * 1e-9) {
        const double centre = low / 2.0 + high / 2.0;
        const double margin = centre != 0.0 ? std::abs(centre) * 0.1 : 1.0;
        low = centre == 0.0 ? 0.0 : centre - margin;
        high = centre + margin;
    }

    PlotScale scale;
    // At least two ticks are requested, whatever the caller asked for.
    NumberGeneratorNice generator(low, high, static_cast<quint64>(std::max(wantedTicks, 2)));
    generator.generate();
    double spacing = generator.spacing();
    // Without a positive spacing or a non-degenerate nice range, the axis keeps the exact bounds
    // and shows only them as ticks, and the spacing becomes the whole span.
    if (spacing > 0.0 && generator.niceMaximum() > generator.niceMinimum()) {
        scale.minimum = generator.niceMinimum();
        scale.maximum = generator.niceMaximum();
        // The generator's values may stop short of niceMaximum; the axis runs to it, so the
        // ticks go on at the same spacing.
        const int steps = std::min(
            static_cast<int>(std::lround((scale.maximum - scale.minimum) / spacing)), maximumTicks);
        for (int i = 0; i <= steps; ++i) {
            const double tick
                = i < generator.count() ? generator.at(i) : scale.minimum + i * spacing;
            // Sums of spacings miss zero by a rounding error, which would print as "-0.0".
            scale.ticks << (std::abs(tick) < spacing * 1e-6 ? 0.0 : tick);
        }
    } else {
        scale.minimum = low;
        scale.maximum = high;
        scale.ticks = { low, high };
        spacing = high - low;
    }

    // Very large bounds, or spacings below 1e-5, switch to 'g' with just enough significant digits
    // to tell neighbouring ticks apart. Otherwise 'f' with as many decimals as the spacing needs.
    // For example, spacing 0.5 gives 'f' with precision 1, while bounds near 2e6 with spacing 5e5
    // give 'g' with precision 2. The added 1e-9 keeps exact powers of ten from rounding down to
    // the next lower exponent.
    const double largest = std::max(std::abs(scale.minimum), std::abs(scale.maximum));
    const int spacingExponent = static_cast<int>(std::floor(std::log10(spacing) + 1e-9));
    if (largest >= 1e6 || spacingExponent < -5) {
        scale.format = 'g';
        const int largestExponent = static_cast<int>(std::floor(std::log10(largest) + 1e-9));
        scale.precision = std::clamp(largestExponent - spacingExponent + 1, 1, 15);
    } else {
        scale.format = 'f';
        scale.precision = std::max(0, -spacingExponent);
    }
    return scale;
}

// Uses the default QLocale, so decimal and group separators follow the application's locale.
QString PlotScale::label(double tick) const
{
    return QLocale().toString(tick, format, precision);
}

// The constructor computes both data ranges once, so layout() only has to fit scales to them.
CalibrationPlot::CalibrationPlot(CalibrationPlotData data)
    : m_data(std::move(data))
{
    Extent x;
    // Including zero keeps the concentration axis reaching zero, even when all data are far from
    // it.
    x.include(0.0);
    for (const QPointF& point : qAsConst(m_data.points)) {
        if (isPlottable(point))
            x.include(point.x());
    }
    for (const CalibrationPlotData::Sample& sample : qAsConst(m_data.samples)) {
        if (!isPlottable(sample))
            continue;
        x.include(sample.concentration);
        const double width = sampleHalfWidth(sample);
        // When the sample has no bar, the width is NaN and include() ignores both ends.
        x.include(sample.concentration - width);
        x.include(sample.concentration + width);
    }
    const Extent paddedX = x.padded();
    m_xLow = paddedX.low;
    m_xHigh = paddedX.high;

    Extent y;
    for (int i = 0; i < m_data.points.size(); ++i) {
        const QPointF& point = m_data.points.at(i);
        if (!isPlottable(point))
            continue;
        y.include(point.y());
        const double error = intensityError(m_data, i);
        // As with the samples, a NaN error leaves the range unchanged.
        y.include(point.y() - error);
        y.include(point.y() + error);
    }
    for (const CalibrationPlotData::Sample& sample : qAsConst(m_data.samples)) {
        if (isPlottable(sample))
            y.include(sample.intensity);
    }
    // The line and its bands are sampled at extentSamples + 1 = 65 evenly spaced concentrations
    // over the padded horizontal range, so the vertical range holds the visible parts of both.
    // Band widths are added only where the line's own value is plottable.
    if (hasLine(m_data)) {
        for (int i = 0; i <= extentSamples; ++i) {
            const double concentration
                = m_xLow + (m_xHigh - m_xLow) * static_cast<double>(i) / extentSamples;
            const double intensity = lineAt(m_data, concentration);
            if (!isPlottable(intensity))
                continue;
            y.include(intensity);
            for (const auto* band : { &m_data.confidenceHalfWidth, &m_data.predictionHalfWidth }) {
                const double width = halfWidth(*band, concentration);
                y.include(intensity - width);
                y.include(intensity + width);
            }
        }
    }
    // With no vertical data at all the range is 0 to 0, which PlotScale::fit widens to 0 to 1.
    if (y.isEmpty())
        y.include(0.0);
    const Extent paddedY = y.padded();
    m_yLow = paddedY.low;
    m_yHigh = paddedY.high;
}

// The font pixel size is the shorter side of the area divided by 45, rounded and clamped to 8 to
// 16; for example, a 600 × 400 area gives 9. Tick length, gap and padding scale with the font
// size.
PlotLayout CalibrationPlot::layout(const QRectF& area) const
{
    PlotLayout layout;
    layout.pixelSize = std::clamp(
        static_cast<int>(std::lround(std::min(area.width(), area.height()) / 45.0)), 8, 16);
    layout.font.setPixelSize(layout.pixelSize);
    const QFontMetricsF metrics(layout.font);
    layout.lineHeight = metrics.height();
    layout.tickLength = layout.pixelSize * 0.4;
    layout.gap = layout.pixelSize * 0.3;
    layout.padding = layout.pixelSize * 0.6;

    const auto widest = [&](const PlotScale& scale) {
        double width = 0.0;
        for (double tick : scale.ticks)
            width = std::max(width, metrics.horizontalAdvance(scale.label(tick)));
        return width;
    };

    // Half a line above the frame leaves room for the top y label, which is centred on the frame's
    // top edge.
    const double top = layout.padding + layout.lineHeight / 2.0;
    double bottom = layout.tickLength + layout.gap + layout.lineHeight + layout.padding;
    if (!m_data.xTitle.isEmpty())
        bottom += layout.lineHeight + layout.gap;
    const double height = area.height() - top - bottom;
    // The y scale is fitted first because the left margin depends on its widest label. The wanted
    // tick count is the frame height divided by 2.5 lines, clamped to 2 to 10.
    layout.y = PlotScale::fit(
        m_yLow, m_yHigh, std::clamp(static_cast<int>(height / (2.5 * layout.lineHeight)), 2, 10));

    double left = layout.padding + widest(layout.y) + layout.gap + layout.tickLength;
    if (!m_data.yTitle.isEmpty())
        left += layout.lineHeight + layout.gap;
    double width = area.width() - left - layout.padding;
    // Roughly one x tick per 7 font pixels of width, clamped to 2 to 10. The loop below may lower
    // this.
    int wanted = std::clamp(static_cast<int>(width / (7.0 * layout.pixelSize)), 2, 10);
    layout.x = PlotScale::fit(m_xLow, m_xHigh, wanted);
    // Fewer ticks until the labels leave room between them.
    while (wanted > 2 && layout.x.ticks.size() > 1
        && widest(layout.x) * 1.5 > width / (layout.x.ticks.size() - 1))
        layout.x = PlotScale::fit(m_xLow, m_xHigh, --wanted);

    // The outermost labels are centred on the frame's corners and must not stick out.
    const auto labelWidth
        = [&](double tick) { return metrics.horizontalAdvance(layout.x.label(tick)); };
    // The left margin grows to fit half of the first x label. The right margin is half the padding
    // plus half of the last label, but never less than the padding.
    if (!layout.x.ticks.isEmpty()) {
        left = std::max(left, layout.padding + labelWidth(layout.x.ticks.first()) / 2.0);
        width = area.width() - left
            - std::max(
                layout.padding, layout.padding / 2.0 + labelWidth(layout.x.ticks.last()) / 2.0);
    }
    // The frame height was fixed before the x scale was fitted, so only the width changes in
    // response to the x labels.
    layout.plot = QRectF(area.left() + left, area.top() + top, width, height);

    // Too small an area for labels: the data take all of it but room for the markers. In an
    // area too small even for that the frame collapses to the centre and nothing is drawn.
    if (!(width >= 4.0 * layout.pixelSize && height >= 4.0 * layout.pixelSize)) {
        // In this case no text is drawn, and the frame is inset only by the reach of a marker so
        // that markers at the edges stay inside the area.
        layout.showText = false;
        const double inset = markerExtent(layout);
        layout.plot = area.adjusted(inset, inset, -inset, -inset);
        // The negated form also catches NaN sizes. A zero-sized frame at the centre makes render()
        // stop after the white fill.
        if (!(layout.plot.width() >= inset && layout.plot.height() >= inset))
            layout.plot = QRectF(area.center(), QSizeF(0.0, 0.0));
    }
    return layout;
}

// Non-finite or empty areas draw nothing. save() and restore() return the caller's painter to its
// earlier state. The draw order runs back to front: grid, bands and line (only when the line is
// plottable), points, samples, frame and labels, vertical title, and the legend last so it covers
// data beneath it.
void CalibrationPlot::render(QPainter& painter, const QRectF& area) const
{
    if (!isPlottable(area) || area.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(area, Qt::white);

    const PlotLayout plotLayout = layout(area);
    // An area too small even for markers gets only the white background.
    if (plotLayout.plot.isEmpty()) {
        painter.restore();
        return;
    }
    drawGrid(painter, plotLayout);
    if (hasLine(m_data)) {
        drawBands(painter, plotLayout, m_data);
        drawLine(painter, plotLayout, m_data);
    }
    drawPoints(painter, plotLayout, m_data);
    drawSamples(painter, plotLayout, m_data);
    drawAxes(painter, plotLayout, m_data);
    // The vertical title is centred in the column that layout() reserved left of the y labels,
    // half a line in from the padding.
    drawYTitle(painter, plotLayout, m_data.yTitle,
        area.left() + plotLayout.padding + plotLayout.lineHeight / 2.0);
    drawLegend(painter, plotLayout, m_data);
    painter.restore();
}

// An empty size gives a null image. When the image cannot be allocated, it is returned null
// without painting.
QImage CalibrationPlot::toImage(const QSize& size) const
{
    if (size.isEmpty())
        return QImage();
    QImage image(size, QImage::Format_ARGB32);
    if (image.isNull())
        return image;
    image.fill(Qt::white);
    QPainter painter(&image);
    render(painter, QRectF(QPointF(0.0, 0.0), QSizeF(size)));
    return image;
}

// The file type comes from the extension, compared case-insensitively, and the size must be
// positive in both directions. QSaveFile writes to a temporary file and replaces the target only
// on commit(), so a failed save leaves any existing file untouched. Every failure stores its
// message in *errorMessage when that pointer is not null, and then returns false.
bool CalibrationPlot::save(const QString& path, const QSize& size, QString* errorMessage) const
{
    const auto fail = [errorMessage](const QString& message) {
        if (errorMessage)
            *errorMessage = message;
        return false;
    };
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg"))
        return fail(QStringLiteral(
            "Cannot save the plot as \"%1\": only .png and .svg files are supported.")
                        .arg(path));
#ifndef TOOLKIT_HAVE_SVG
    if (suffix == QLatin1String("svg"))
        return fail(QStringLiteral("Cannot save the plot as \"%1\": this build cannot write SVG "
                                   "files.")
                        .arg(path));
#endif
    if (size.width() <= 0 || size.height() <= 0)
        return fail(QStringLiteral("Cannot save the plot as \"%1\": the size %2 × %3 is not "
                                   "positive.")
                        .arg(path)
                        .arg(size.width())
                        .arg(size.height()));

    QSaveFile file(path);
    if (suffix == QLatin1String("png")) {
        const QImage image = toImage(size);
        if (image.isNull())
            return fail(QStringLiteral("Cannot save the plot as \"%1\": there is not enough "
                                       "memory for an image of %2 × %3 pixels.")
                            .arg(path)
                            .arg(size.width())
                            .arg(size.height()));
        if (!file.open(QIODevice::WriteOnly))
            return fail(writeError(path, file.errorString()));
        // When encoding fails without a device error, the message names the encoder instead.
        if (!image.save(&file, "PNG"))
            return fail(writeError(path,
                file.error() != QFileDevice::NoError ? file.errorString()
                                                     : QStringLiteral("the PNG encoder failed")));
    }
#ifdef TOOLKIT_HAVE_SVG
    else {
        if (!file.open(QIODevice::WriteOnly))
            return fail(writeError(path, file.errorString()));
        QSvgGenerator generator;
        generator.setOutputDevice(&file);
        generator.setSize(size);
        generator.setViewBox(QRect(QPoint(0, 0), size));
        generator.setTitle(QStringLiteral("Calibration"));
        // painter.end() comes before commit() so that the SVG document is fully written to the
        // file.
        QPainter painter;
        if (!painter.begin(&generator))
            return fail(writeError(path, QStringLiteral("the SVG generator failed")));
        render(painter, QRectF(QPointF(0.0, 0.0), QSizeF(size)));
        painter.end();
    }
#endif
    // A failed commit discards the temporary file and reports the device's error.
    if (!file.commit())
        return fail(writeError(path, file.errorString()));
    return true;
}

// Recomputes the layout for the given area, so the result matches render() only when the same area
// is passed to both.
QPointF CalibrationPlot::toPixel(double concentration, double intensity, const QRectF& area) const
{
    return layout(area).map(concentration, intensity);
}

// The fitted line's colour, which drawLine also uses.
QColor CalibrationPlot::lineColor()
{
    return QColor(0xd6, 0x27, 0x28);
}

} // namespace Charts

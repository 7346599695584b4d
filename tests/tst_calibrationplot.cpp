/*
 * Tests the calibration plot by drawing a known straight-line calibration and checking pixels,
 * saving to files, and handling degenerate data. knownLine builds the shared fixture.
 * hasColourNear looks for the exact line colour around a point that toPixel returns.
 * CoordinateCheckDevice gives QPainter a CoordinateCheck engine, which records every coordinate
 * that render draws at. The degenerate-data rows can then be shown to paint nothing non-finite or
 * outside the device. The save tests cover PNG and SVG output, and they check that a refused save
 * returns an exact message and leaves no file behind.
 */
#include "widgets/calibrationplot.h"

#include <QtTest>

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

using Charts::CalibrationPlot;
using Charts::CalibrationPlotData;

// Registering the struct with the meta-type system lets QTest::addColumn and QFETCH carry it
// through the data-driven rows of degenerateData.
Q_DECLARE_METATYPE(CalibrationPlotData)

namespace
{

// These non-finite constants are fed into points, errors, samples, the line and the band functions
// by the degenerate rows.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// intensity = 10 * concentration + 2 with standards at 1 to 5 and bands wide enough to cover
// the line's neighbourhood, so a line drawn under them would not show in its own colour.
CalibrationPlotData knownLine()
{
    CalibrationPlotData data;
    for (int i = 1; i <= 5; ++i)
        data.points << QPointF(i, 10.0 * i + 2.0 + (i % 2 == 0 ? 0.4 : -0.4));
    data.intensityErrors = { 1.0, 1.5, 1.0, 2.0, 1.0 };
    data.slope = 10.0;
    data.intercept = 2.0;
    // The confidence band is narrowest at the middle standard, with a half-width of 1 at x = 3 and
    // 1.8 at x = 1 or 5. The prediction band is always 2 wider, giving 3 and 3.8.
    data.confidenceHalfWidth = [](double x) { return 1.0 + 0.2 * (x - 3.0) * (x - 3.0); };
    data.predictionHalfWidth = [](double x) { return 3.0 + 0.2 * (x - 3.0) * (x - 3.0); };
    data.xTitle = QStringLiteral("Concentration");
    data.yTitle = QStringLiteral("Intensity");
    data.legend = QStringList { QStringLiteral("y = 10x + 2"), QStringLiteral("R² = 0.9985") };
    // The second sample has an empty label string, so both the labelled and the unlabelled cases
    // are drawn.
    data.samples = { { 2.2, 24.0, 0.3, QStringLiteral("S1") }, { 3.9, 41.0, 0.4, QString() } };
    return data;
}

// Whether a pixel of exactly colour lies within radius pixels of point (anti-aliasing blends
// the line's edges, not its middle).
bool hasColourNear(const QImage& image, const QPointF& point, const QColor& colour, int radius)
{
    // The full ARGB value is compared, so edge pixels that anti-aliasing blends with the
    // background do not count as the line colour.
    const QRgb wanted = colour.rgba();
    // Flooring picks the pixel that contains the point. For example, (10.7, 5.2) gives pixel (10,
    // 5), and radius 2 then scans the 5 × 5 block from (8, 3) to (12, 7).
    const int cx = static_cast<int>(std::floor(point.x()));
    const int cy = static_cast<int>(std::floor(point.y()));
    for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
            // valid() skips coordinates outside the image, so a point near an edge never reads out
            // of range.
            if (image.valid(x, y) && image.pixel(x, y) == wanted)
                return true;
        }
    }
    return false;
}

// Paint engine that keeps every coordinate it is asked to draw at and the first that is not
// finite or lies outside the device's area.
class CoordinateCheck : public QPaintEngine
{
public:
    // The device area is widened by half a pixel on every side, so a 640 × 480 device accepts x
    // from -0.5 to 640.5. Strokes centred on the border therefore do not count as faults.
    explicit CoordinateCheck(const QRectF& area)
        : QPaintEngine(QPaintEngine::AllFeatures)
        , m_area(area.adjusted(-0.5, -0.5, 0.5, 0.5))
    {
    }

    // This counts every point checked. degenerateData requires it to be positive, so a render that
    // draws nothing cannot pass.
    int checked = 0;
    // This stays empty until the first bad point, and later faults do not overwrite it.
    QString firstFault;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& state) override
    {
        // Only the transform is tracked, because check needs it to turn logical coordinates into
        // device coordinates. Pen, brush and clip changes are ignored.
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }
    // Only the target rectangle is checked, not the pixmap's contents.
    void drawPixmap(const QRectF& rect, const QPixmap&, const QRectF&) override { check(rect); }
    void drawRects(const QRectF* rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            check(rects[i]);
    }
    void drawLines(const QLineF* lines, int count) override
    {
        for (int i = 0; i < count; ++i) {
            check(lines[i].p1());
            check(lines[i].p2());
        }
    }
    void drawEllipse(const QRectF& rect) override { check(rect); }
    // Every path element is checked, including curve control points, which may lie outside the
    // curve itself.
    void drawPath(const QPainterPath& path) override
    {
        for (int i = 0; i < path.elementCount(); ++i)
            check(QPointF(path.elementAt(i)));
    }
    void drawPoints(const QPointF* points, int count) override
    {
        for (int i = 0; i < count; ++i)
            check(points[i]);
    }
    // A polygon is checked vertex by vertex through drawPoints.
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override
    {
        drawPoints(points, count);
    }
    // Only the text's start point is checked, not the extent of its glyphs.
    void drawTextItem(const QPointF& point, const QTextItem&) override { check(point); }

private:
    // A rectangle is checked through two opposite corners.
    void check(const QRectF& rect)
    {
        check(rect.topLeft());
        check(rect.bottomRight());
    }
    void check(const QPointF& logical)
    {
        ++checked;
        // The point is mapped into device space before it is tested. isfinite rejects both NaN and
        // infinities before the area test.
        const QPointF point = m_transform.map(logical);
        const bool inside
            = std::isfinite(point.x()) && std::isfinite(point.y()) && m_area.contains(point);
        if (!inside && firstFault.isEmpty())
            firstFault = QStringLiteral("(%1, %2)").arg(point.x()).arg(point.y());
    }

    QRectF m_area;
    QTransform m_transform;
};

class CoordinateCheckDevice : public QPaintDevice
{
public:
    explicit CoordinateCheckDevice(const QSize& size)
        : engine(QRectF(QPointF(0.0, 0.0), QSizeF(size)))
        , m_size(size)
    {
    }

    // This is mutable because paintEngine() is const but has to return a non-const engine.
    mutable CoordinateCheck engine;
    QPaintEngine* paintEngine() const override { return &engine; }

protected:
    // The device reports 96 dpi, and the millimetre sizes follow from that. For example, 320 px
    // gives 320 × 254 / 960 = 84 mm after integer division.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Because the pixel ratio is 1, the scaled ratio is the scale factor itself.
            return static_cast<int>(devicePixelRatioFScale());
        }
        // Any metric not listed above is reported as 0.
        return 0;
    }

private:
    QSize m_size;
};

} // namespace

class TestCalibrationPlot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lineIsDrawnWhereToPixelSaysOnTop();
    void lineColourIsUsedByNothingElse();
    void savePng();
    void saveSvg();
    void saveRefused_data();
    void saveRefused();
    void degenerateData_data();
    void degenerateData();
};

void TestCalibrationPlot::lineIsDrawnWhereToPixelSaysOnTop()
{
    const CalibrationPlot plot(knownLine());
    const QSize size(640, 480);
    const QImage image = plot.toImage(size);
    QCOMPARE(image.size(), size);
    QCOMPARE(image.format(), QImage::Format_ARGB32);
    // The top-left corner is expected to be plain white background.
    QCOMPARE(image.pixel(0, 0), QColor(Qt::white).rgba());

    const QRectF area(QPointF(0.0, 0.0), QSizeF(size));
    // Between the standards, inside both bands.
    for (double concentration : { 1.5, 4.5 }) {
        // The expected point is computed directly from slope 10 and intercept 2, independently of
        // the plot.
        const QPointF onLine = plot.toPixel(concentration, 10.0 * concentration + 2.0, area);
        QVERIFY2(area.contains(onLine),
            qPrintable(QStringLiteral("line at %1 maps to (%2, %3)")
                           .arg(concentration)
                           .arg(onLine.x())
                           .arg(onLine.y())));
        // Radius 2 allows for the flooring in hasColourNear and for the width of the pen.
        QVERIFY2(hasColourNear(image, onLine, CalibrationPlot::lineColor(), 2),
            qPrintable(QStringLiteral("no line pixel near concentration %1").arg(concentration)));
        // Half the intensity axis away from the line.
        const QPointF offLine = plot.toPixel(
            concentration, 10.0 * concentration + 2.0 + (concentration < 3.0 ? 25.0 : -25.0), area);
        QVERIFY2(!hasColourNear(image, offLine, CalibrationPlot::lineColor(), 2),
            qPrintable(QStringLiteral("line colour off the line at %1").arg(concentration)));
    }
    // Concentration zero is on the axis and the standards are inside the frame.
    QVERIFY(plot.toPixel(0.0, 2.0, area).x() < plot.toPixel(1.0, 12.0, area).x());
    QVERIFY(area.contains(plot.toPixel(5.0, 52.0, area)));
}

void TestCalibrationPlot::lineColourIsUsedByNothingElse()
{
    const CalibrationPlot plot(knownLine());
    const QSize size(400, 300);
    const QImage image = plot.toImage(size);
    const QRectF area(QPointF(0.0, 0.0), QSizeF(size));
    // The fitted line runs in pixel space from concentration 0 to concentration 5.
    const QLineF line(plot.toPixel(0.0, 2.0, area), plot.toPixel(5.0, 52.0, area));
    // This is the unit normal to the line. The dot product with a pixel's offset gives its
    // perpendicular distance.
    const QPointF normal = QPointF(-line.dy(), line.dx()) / line.length();

    int onLine = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != CalibrationPlot::lineColor().rgba())
                continue;
            // Distance of the pixel's centre from the line; the pen is at most 3 px wide.
            const QPointF offset = QPointF(x + 0.5, y + 0.5) - line.p1();
            const double distance = std::abs(offset.x() * normal.x() + offset.y() * normal.y());
            // The 2 px bound allows half of a 3 px pen plus half a pixel of rounding.
            QVERIFY2(distance <= 2.0,
                qPrintable(QStringLiteral("line colour at (%1, %2), %3 px off the line")
                               .arg(x)
                               .arg(y)
                               .arg(distance)));
            ++onLine;
        }
    }
    // Requiring more than 100 exact-colour pixels ensures the line was really drawn and not just
    // absent.
    QVERIFY(onLine > 100);
}

void TestCalibrationPlot::savePng()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const CalibrationPlot plot(knownLine());
    // The upper-case suffix must still be accepted as PNG.
    const QString path = dir.filePath(QStringLiteral("plot.PNG"));
    QString error;
    QVERIFY2(plot.save(path, QSize(320, 240), &error), qPrintable(error));

    QImage readBack;
    QVERIFY(readBack.load(path, "PNG"));
    QCOMPARE(readBack.size(), QSize(320, 240));
    // After conversion, the saved file must match toImage pixel for pixel at the same size.
    QCOMPARE(readBack.convertToFormat(QImage::Format_ARGB32), plot.toImage(QSize(320, 240)));
}

void TestCalibrationPlot::saveSvg()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(QStringLiteral("plot.svg"));
    QString error;
    const bool saved = CalibrationPlot(knownLine()).save(path, QSize(320, 240), &error);
#ifdef TOOLKIT_HAVE_SVG
    QVERIFY2(saved, qPrintable(error));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    QXmlStreamReader xml(&file);
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name().toString(), QStringLiteral("svg"));
    QCOMPARE(xml.namespaceUri().toString(), QStringLiteral("http://www.w3.org/2000/svg"));
    int elements = 0;
    while (!xml.atEnd())
        elements += xml.readNext() == QXmlStreamReader::StartElement ? 1 : 0;
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // Requiring more than 20 start elements inside the root shows that drawing content was
    // written, not just an empty document.
    QVERIFY(elements > 20);
#else
    QVERIFY(!saved);
    QCOMPARE(error,
        QStringLiteral("Cannot save the plot as \"%1\": this build cannot write SVG files.")
            .arg(path));
#endif
}

void TestCalibrationPlot::saveRefused_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QSize>("size");
    // The whole message, or its start where the system supplies the reason.
    QTest::addColumn<QString>("message");

    QTest::newRow("other format") << "plot.jpg" << QSize(100, 100)
                                  << "Cannot save the plot as \"%1\": only .png and .svg files "
                                     "are supported.";
    QTest::newRow("no suffix") << "plot" << QSize(100, 100)
                               << "Cannot save the plot as \"%1\": only .png and .svg files are "
                                  "supported.";
    QTest::newRow("empty size") << "plot.png" << QSize(0, 100)
                                << "Cannot save the plot as \"%1\": the size 0 × 100 is not "
                                   "positive.";
    QTest::newRow("negative size") << "plot.png" << QSize(100, -1)
                                   << "Cannot save the plot as \"%1\": the size 100 × -1 is not "
                                      "positive.";
    // The trailing space marks this message as a prefix, with the reason supplied by the system.
    QTest::newRow("missing folder")
        << "missing/plot.png" << QSize(100, 100) << "Cannot write the plot to \"%1\": ";
}

void TestCalibrationPlot::saveRefused()
{
    QFETCH(QString, fileName);
    QFETCH(QSize, size);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(fileName);
    QString error;
    QVERIFY(!CalibrationPlot(knownLine()).save(path, size, &error));
    // In prefix mode the error must start with the prefix and end with a period. It must also be
    // longer than the prefix plus one character, so for a prefix of n characters at least n + 2
    // are needed and some reason text is present.
    if (message.endsWith(QLatin1Char(' ')))
        QVERIFY2(error.startsWith(message.arg(path)) && error.endsWith(QLatin1Char('.'))
                && error.size() > message.arg(path).size() + 1,
            qPrintable(error));
    else
        QCOMPARE(error, message.arg(path));
    // A refused save must create neither the file nor any other entry in the directory, such as a
    // partial or temporary file.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestCalibrationPlot::degenerateData_data()
{
    QTest::addColumn<CalibrationPlotData>("data");
    QTest::addColumn<QSize>("size");

    const QSize size(320, 240);
    QTest::newRow("regular") << knownLine() << size;
    // Very small and very narrow sizes stress layout when there is almost no room for axes, titles
    // and legend.
    QTest::newRow("regular, tiny") << knownLine() << QSize(12, 9);
    QTest::newRow("regular, one pixel") << knownLine() << QSize(1, 1);
    QTest::newRow("regular, wide strip") << knownLine() << QSize(2000, 30);

    QTest::newRow("nothing") << CalibrationPlotData() << size;

    CalibrationPlotData data = knownLine();
    data.points.clear();
    data.intensityErrors.clear();
    data.samples.clear();
    QTest::newRow("no points") << data << size;

    data = knownLine();
    // Keeping one point while the five errors remain gives more errors than points.
    data.points.resize(1);
    QTest::newRow("one point, more errors than points") << data << size;

    data = knownLine();
    for (QPointF& point : data.points)
        point.setX(3.0);
    data.slope = 0.0;
    data.intercept = 30.0;
    QTest::newRow("equal concentrations and a flat line") << data << size;

    data = CalibrationPlotData();
    data.points = { { 0.0, 7.0 }, { 0.0, 7.0 } };
    data.slope = 0.0;
    data.intercept = 7.0;
    data.legend = QStringList { QStringLiteral("a legend line far too long for the plot to show "
                                               "it in full, whatever the size of the image") };
    QTest::newRow("all at zero concentration, one intensity") << data << size;

    data = knownLine();
    // These appended points are non-finite in x, in y, or in both.
    data.points << QPointF(notANumber, 3.0) << QPointF(2.0, infinity)
                << QPointF(-infinity, notANumber);
    data.intensityErrors = { notANumber, -infinity, 1e300, -2.0 };
    data.samples << CalibrationPlotData::Sample { notANumber, 3.0, 1.0, QStringLiteral("x") }
                 << CalibrationPlotData::Sample { 2.0, 30.0, notANumber, QStringLiteral("y") }
                 << CalibrationPlotData::Sample { 2.0, 30.0, infinity, QStringLiteral("z") };
    QTest::newRow("non-finite values") << data << size;

    data = knownLine();
    data.slope = notANumber;
    QTest::newRow("no slope") << data << size;

    data = knownLine();
    data.intercept = infinity;
    QTest::newRow("infinite intercept") << data << size;

    data = knownLine();
    data.slope = 1e99;
    QTest::newRow("steep line") << data << size;

    data = knownLine();
    // The confidence half-width is NaN below 2 and negative from 2 on. The prediction half-width
    // is 1e9 up to 3 and infinite beyond.
    data.confidenceHalfWidth = [](double x) { return x < 2.0 ? notANumber : -0.5; };
    data.predictionHalfWidth = [](double x) { return x > 3.0 ? infinity : 1e9; };
    QTest::newRow("bands with gaps and huge values") << data << size;

    data = knownLine();
    data.points = { { 1e300, 1e300 }, { -1e300, 2.0 }, { 1.0, 1e-300 } };
    data.slope = 1e-300;
    data.intercept = 1e-300;
    QTest::newRow("extreme magnitudes") << data << size;

    data = knownLine();
    for (QPointF& point : data.points)
        point = QPointF(1e10 + point.x() * 1e-9, 5.0);
    data.slope = 0.0;
    data.intercept = 5.0;
    QTest::newRow("differences below double precision") << data << size;
}

void TestCalibrationPlot::degenerateData()
{
    QFETCH(CalibrationPlotData, data);
    QFETCH(QSize, size);

    const CalibrationPlot plot(data);
    const QImage image = plot.toImage(size);
    QCOMPARE(image.size(), size);

    // The plot is rendered a second time onto the checking device. The painter's scope closes
    // before the engine is read, so painting has ended.
    CoordinateCheckDevice device(size);
    {
        QPainter painter(&device);
        plot.render(painter, QRectF(QPointF(0.0, 0.0), QSizeF(size)));
    }
    QVERIFY(device.engine.checked > 0);
    QVERIFY2(device.engine.firstFault.isEmpty(),
        qPrintable(QStringLiteral("drawn outside the area at ") + device.engine.firstFault));

    const QRectF area(QPointF(0.0, 0.0), QSizeF(size));
    // The point at concentration zero must have a finite x inside the area. Its y is replaced with
    // the centre because the intercept may be infinite, so only x is tested.
    const QPointF origin = plot.toPixel(0.0, data.intercept, area);
    QVERIFY(std::isfinite(origin.x()));
    QVERIFY(area.contains(QPointF(origin.x(), area.center().y())));
}

QTEST_MAIN(TestCalibrationPlot)
#include "tst_calibrationplot.moc"

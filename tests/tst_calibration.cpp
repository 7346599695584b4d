/*
 * Unit tests for the least-squares calibration model, the defaults of the base interface, the
 * error types, the MathModel2D handle as a Qt metatype, and the model file functions. Helpers in
 * the anonymous namespace build point sets, fit models, serialise them through QDataStream and
 * assemble byte images of the stored format. The format the tests pin down has a plain part first:
 * two QString column names followed by five doubles (minimum and maximum intensity, intercept,
 * slope, R²). A trailer tagged "T2DM" with version 1 follows and carries the fit statistics. A
 * model read without an intact trailer keeps its plain fields but counts zero inputs, so it
 * refuses to predict. The refusal tests also fix the order in which fit and predict check their
 * input.
 */
#include "calibration/mathmodel2d.h"
#include "calibration/mathmodel2dleastsquare.h"
#include "calibration/modelcreationerror.h"
#include "calibration/modelfile.h"
#include "calibration/modelpredictionerror.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QMetaType>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace
{

// One data set for fit. The three vectors are passed on unchanged, so they may differ in length
// when a test needs that.
struct Points {
    QVector<float> concentrations;
    QVector<float> intensities;
    QVector<float> deviations;
};

// Every point gets standard deviation 1, which makes the fit unweighted.
Points unitDeviations(const QVector<float>& x, const QVector<float>& y)
{
    return { x, y, QVector<float>(x.size(), 1.0f) };
}

// Fits a new model. Any ModelCreationError thrown by fit propagates to the caller.
std::unique_ptr<MathModel2DLeastSquare> fitted(const Points& points)
{
    auto model = std::make_unique<MathModel2DLeastSquare>();
    model->fit(points.concentrations, points.intensities, points.deviations);
    return model;
}

// (0, 1), (1, 2), (2, 2), (3, 4): b1 = b0 = 0.9, residual sd √0.35.
Points fourPoints()
{
    // The means are 1.5 and 2.25 and Sxx is 5. The fitted values 0.9, 1.8, 2.7 and 3.6 leave
    // residuals 0.1, 0.2, -0.7 and 0.4, a sum of squares of 0.70 over two degrees of freedom.
    return unitDeviations({ 0, 1, 2, 3 }, { 1, 2, 2, 4 });
}

// Reads a two-column CSV from the test data directory, skipping the header line and any line that
// does not split into exactly two cells. A file that cannot be opened aborts the whole run through
// qFatal.
Points readCsv(const QString& name)
{
    QFile file(QStringLiteral(TOOLKIT_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("Cannot open %s", qPrintable(file.fileName()));
    QTextStream in(&file);
    in.readLine();
    Points points;
    while (!in.atEnd()) {
        const QStringList cells = in.readLine().split(QLatin1Char(','));
        if (cells.size() != 2)
            continue;
        points.concentrations.append(cells.at(0).toFloat());
        points.intensities.append(cells.at(1).toFloat());
        // Unit deviations, so the published unweighted results apply.
        points.deviations.append(1.0f);
    }
    return points;
}

// The message of the E thrown by @p action, or a note that none was thrown.
template <class E> QString messageOf(const std::function<void()>& action)
{
    // Exceptions of any other type escape and fail the calling test.
    try {
        action();
    } catch (const E& error) {
        return error.message();
    }
    return QStringLiteral("<nothing thrown>");
}

// Like messageOf, but for the file functions, which report through std::runtime_error.
QString loadMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return QString::fromLocal8Bit(error.what());
    }
    return QStringLiteral("<nothing thrown>");
}

// Relative comparison, so an expected value of zero demands exact equality.
bool closeTo(double actual, double expected, double relative)
{
    return std::abs(actual - expected) <= relative * std::abs(expected);
}

// QDataStream writes big-endian by default, and the byte images below assume that.
QByteArray serialised(const ICalibrationModel2D& model)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    model.write(out);
    return bytes;
}

// Reads into a new model. Short or damaged bytes still give a model, which damagedTrailerIsIgnored
// relies on.
std::unique_ptr<MathModel2DLeastSquare> deserialised(const QByteArray& bytes)
{
    auto model = std::make_unique<MathModel2DLeastSquare>();
    QDataStream in(bytes);
    model->read(in);
    return model;
}

// Eight bytes, the layout QDataStream uses for each double field.
QByteArray bigEndianDouble(double value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

// The seven plain fields of the "Int"/"Conc" example, byte for byte.
QByteArray plainIntConcBytes()
{
    // Each name is a 32-bit byte count followed by UTF-16 code units: 6 bytes for "Int" and 8 for
    // "Conc". That makes 22 bytes of names, and with five doubles the plain part is 62 bytes.
    QByteArray expected = QByteArray::fromHex("00000006"
                                              "0049006e0074"
                                              "00000008"
                                              "0043006f006e0063");
    // The doubles are, in order, minimum intensity 1, maximum 9, intercept 0.5, slope 2 and R²
    // 0.99, as plainFileCannotPredict reads them back.
    for (double value : { 1.0, 9.0, 0.5, 2.0, 0.99 })
        expected += bigEndianDouble(value);
    return expected;
}

// Builds a model holding only the plain fields, with no trailer. The handle takes ownership of the
// released pointer.
MathModel2D intConcModel()
{
    QByteArray bytes = plainIntConcBytes();
    auto model = deserialised(bytes);
    return MathModel2D(model.release());
}

// Returns an empty array when the file cannot be opened.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // False on an open failure or a short write.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Minimal implementation to reach the base class's own answers.
class BareModel : public ICalibrationModel2D
{
public:
    // Every override does nothing, so rSquared, equation and the sd texts come from
    // ICalibrationModel2D itself.
    void fit(QVector<float>, QVector<float>, QVector<float>) override { }
    std::pair<float, float> predict(double) const override { return { 0.0f, 0.0f }; }
    double minIntensity() const override { return 0.0; }
    double maxIntensity() const override { return 0.0; }
    void setDeterminationCount(int) override { }
    QDataStream& write(QDataStream& stream) const override { return stream; }
    QDataStream& read(QDataStream& stream) override { return stream; }
    ICalibrationModel2D* clone() const override { return new BareModel; }
};

// Receives models by the registered type name, as the host connects ports.
class ModelReceiver : public QObject
{
    Q_OBJECT
public:
    // Holds the last model delivered through take.
    MathModel2D model;
Q_SIGNALS:
    void received();
public Q_SLOTS:
    // Takes the handle by value, which is the copy a queued connection makes through the metatype
    // system.
    void take(MathModel2D value)
    {
        model = value;
        Q_EMIT received();
    }
};

} // namespace

// Lets QTest data columns hold Points.
Q_DECLARE_METATYPE(Points)

class tst_Calibration : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    // Emitted by handleTravelsQueued toward ModelReceiver::take.
    void modelSent(MathModel2D model);

private Q_SLOTS:
    void initTestCase();

    void freshModel();
    void baseDefaults();
    void fit_data();
    void fit();
    void texts_data();
    void texts();
    void fitRefusals_data();
    void fitRefusals();
    void twoPointsFitExactly();
    void errorsCarryTheirMessage();

    void predict_data();
    void predict();
    void predictRefusals_data();
    void predictRefusals();
    void tValue_data();
    void tValue();
    void tValueRefusals();
    void cloneIsIndependent();

    void publishedDin32645();
    void publishedMassartReplicates();

    void handleTravelsQueued();

    void fileBytes();
    void freshModelFileBytes();
    void fileRoundTripPredictsIdentically();
    void plainFileCannotPredict();
    void damagedTrailerIsIgnored_data();
    void damagedTrailerIsIgnored();
    void shortFilesLoad_data();
    void shortFilesLoad();
    void trailerLeavesFollowingDataAlone();
    void fileOpenFailures();
};

void tst_Calibration::initTestCase()
{
    // No model exists yet: the type must already be known from library start-up.
    const int id = QMetaType::type("MathModel2D");
    QVERIFY2(id != QMetaType::UnknownType, "MathModel2D not registered at start-up");
    QCOMPARE(id, qMetaTypeId<MathModel2D>());
}

void tst_Calibration::freshModel()
{
    // A default-constructed model, before any fit.
    const MathModel2DLeastSquare model;
    QVERIFY(model.intensityColumn.isNull());
    QVERIFY(model.concentrationColumn.isNull());
    for (double value : { model.b1(), model.b0(), model.b1Sd(), model.b0Sd(), model.minIntensity(),
             model.maxIntensity(), model.rSquared(), model.concentrationSumOfSquares(),
             model.meanConcentration(), model.meanIntensity(), model.residualSd() })
        QCOMPARE(value, 0.0);
    QCOMPARE(model.inputCount(), 0);
    // The determination count starts at 1, while every statistic is zero.
    QCOMPARE(model.determinationCount(), 1);
}

void tst_Calibration::baseDefaults()
{
    // R² 0 and empty texts are the base interface's answers for a model that supplies none.
    const BareModel model;
    QCOMPARE(model.rSquared(), 0.0);
    QVERIFY(model.equation().isEmpty());
    QVERIFY(model.b0SdText().isEmpty());
    QVERIFY(model.b1SdText().isEmpty());
}

void tst_Calibration::fit_data()
{
    QTest::addColumn<QVector<float>>("x");
    QTest::addColumn<QVector<float>>("y");
    QTest::addColumn<QVector<float>>("s");
    // b1, b0, residualSd, b1Sd, b0Sd, rSquared, meanX, meanY, Sxx, minY, maxY
    QTest::addColumn<QVector<double>>("expected");

    // Exact line y = 2x + 1. Zero residuals give zero deviations and R² 1; mean x is 2, mean y is
    // 5 and Sxx is 2.
    QTest::newRow("exact line") << QVector<float> { 1, 2, 3 } << QVector<float> { 3, 5, 7 }
                                << QVector<float> { 1, 1, 1 }
                                << QVector<double> { 2, 1, 0, 0, 0, 1, 2, 5, 2, 3, 7 };

    const double rsd = std::sqrt(0.35);
    // b1Sd = rsd/√Sxx = rsd/√5 and b0Sd = √(Σx²/(n·Sxx))·rsd = √(14/20)·rsd. R² = 1 − 0.70/4.75,
    // where 4.75 is the sum of squares of y about 2.25.
    QTest::newRow("unweighted") << fourPoints().concentrations << fourPoints().intensities
                                << fourPoints().deviations
                                << QVector<double> { 0.9, 0.9, rsd, rsd / std::sqrt(5.0),
                                       std::sqrt(14.0 / (4 * 5.0)) * rsd, 1 - 0.70 / 4.75, 1.5,
                                       2.25, 5, 1, 4 };

    // Weights 1, 1, 1, 4: xw = 15/7, yw = 3; residuals 11, 10, -53, 8 (in 62nds).
    const double wrsd = std::sqrt(3094.0 / 3844 / 2);
    const double sxw = 326.0 / 49;
    // Among the expected values, the means, Sxx and the intensity range stay the unweighted ones.
    // Slope, intercept, residual sd and the coefficient deviations change with the weights, and R²
    // divides the weighted residual sum by the unweighted 4.75.
    QTest::newRow("weighted") << fourPoints().concentrations << fourPoints().intensities
                              << QVector<float> { 1, 1, 1, 0.5f }
                              << QVector<double> { 63.0 / 62, 51.0 / 62, wrsd,
                                     wrsd / std::sqrt(sxw), std::sqrt(14.0 / (4 * sxw)) * wrsd,
                                     1 - 3094.0 / 3844 / 4.75, 1.5, 2.25, 5, 1, 4 };
}

void tst_Calibration::fit()
{
    QFETCH(QVector<float>, x);
    QFETCH(QVector<float>, y);
    QFETCH(QVector<float>, s);
    QFETCH(QVector<double>, expected);

    const auto model = fitted({ x, y, s });
    const QVector<double> actual { model->b1(), model->b0(), model->residualSd(), model->b1Sd(),
        model->b0Sd(), model->rSquared(), model->meanConcentration(), model->meanIntensity(),
        model->concentrationSumOfSquares(), model->minIntensity(), model->maxIntensity() };
    const char* names[] = { "b1", "b0", "residualSd", "b1Sd", "b0Sd", "rSquared",
        "meanConcentration", "meanIntensity", "Sxx", "min", "max" };
    // Absolute tolerance of 1e-12 against values computed in double. Failures print both numbers
    // with 17 significant digits.
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY2(std::abs(actual.at(i) - expected.at(i)) <= 1e-12,
            qPrintable(QStringLiteral("%1: %2, expected %3")
                           .arg(QLatin1String(names[i]))
                           .arg(actual.at(i), 0, 'g', 17)
                           .arg(expected.at(i), 0, 'g', 17)));
    }
    // inputCount equals the number of points fitted.
    QCOMPARE(model->inputCount(), x.size());
}

void tst_Calibration::texts_data()
{
    QTest::addColumn<QVector<float>>("y");
    QTest::addColumn<QString>("equation");
    QTest::addColumn<QString>("b0Sd");
    QTest::addColumn<QString>("b1Sd");

    QTest::newRow("exact") << QVector<float> { 3, 5, 7 }
                           << QStringLiteral("intensity = 2 * concentration + 1")
                           << QStringLiteral("b0_sd 0") << QStringLiteral("b1_sd 0");
    // b1 = 1.5, b0 = -1/3, residual sd √(1/6): six significant digits, and the intercept
    // keeps its own sign after the "+".
    QTest::newRow("negative intercept")
        << QVector<float> { 1, 3, 4 }
        << QStringLiteral("intensity = 1.5 * concentration + -0.333333")
        << QStringLiteral("b0_sd 0.62361") << QStringLiteral("b1_sd 0.288675");
}

void tst_Calibration::texts()
{
    QFETCH(QVector<float>, y);
    QFETCH(QString, equation);
    QFETCH(QString, b0Sd);
    QFETCH(QString, b1Sd);

    // Concentrations 1, 2, 3 with unit deviations; only the intensities vary by row.
    const auto model = fitted(unitDeviations({ 1, 2, 3 }, y));
    QCOMPARE(model->equation(), equation);
    QCOMPARE(model->b0SdText(), b0Sd);
    QCOMPARE(model->b1SdText(), b1Sd);
}

void tst_Calibration::fitRefusals_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<QString>("message");

    const QString tooFew = QStringLiteral("Unable to create model with less than two inputs.");
    const QString notFinite = QStringLiteral(
        "Unable to create model: the fitted line is not finite. Every standard deviation "
        "must be non-zero and every value finite.");
    QTest::newRow("empty") << Points {} << tooFew;
    QTest::newRow("one point") << unitDeviations({ 1 }, { 2 }) << tooFew;
    // Equal concentrations make Sxx zero, which fit refuses with its own message.
    QTest::newRow("equal concentrations") << unitDeviations({ 2, 2, 2 },
        { 1, 2, 3 }) << QStringLiteral("Singular values for input concentration variance.");
    // The count check reports each of the three sizes.
    QTest::newRow("length mismatch")
        << Points { { 1, 2, 3 }, { 1, 2 }, { 1, 1, 1 } }
        << QStringLiteral("Unable to create model from 3 concentrations, 2 intensities and "
                          "3 standard deviations: the counts must be equal.");
    // A zero standard deviation makes its weight infinite, so the fitted line comes out not
    // finite.
    QTest::newRow("zero deviation")
        << Points { { 0, 1, 2 }, { 1, 2, 4 }, { 1, 0, 1 } } << notFinite;
    // A NaN is refused by the same finiteness check, with the same message.
    QTest::newRow("NaN intensity")
        << unitDeviations({ 0, 1, 2 }, { 1, std::numeric_limits<float>::quiet_NaN(), 4 })
        << notFinite;
}

void tst_Calibration::fitRefusals()
{
    QFETCH(Points, points);
    QFETCH(QString, message);

    MathModel2DLeastSquare model;
    QCOMPARE(messageOf<ModelCreationError>(
                 [&] { model.fit(points.concentrations, points.intensities, points.deviations); }),
        message);
    // Whatever the refusal, the model must not produce a prediction afterwards.
    model.setDeterminationCount(1);
    QVERIFY_EXCEPTION_THROWN(model.predict(1.0), ModelPredictionError);
}

void tst_Calibration::twoPointsFitExactly()
{
    // Two points fix the line exactly: b1 = (6−2)/(3−1) = 2 and b0 = 0. With n − 2 = 0 degrees of
    // freedom, the residual sd and both coefficient deviations are not finite.
    const auto model = fitted(unitDeviations({ 1, 3 }, { 2, 6 }));
    QCOMPARE(model->b1(), 2.0);
    QCOMPARE(model->b0(), 0.0);
    QVERIFY(!std::isfinite(model->residualSd()));
    QVERIFY(!std::isfinite(model->b1Sd()));
    QVERIFY(!std::isfinite(model->b0Sd()));
    QCOMPARE(messageOf<ModelPredictionError>([&] { model->predict(4.0); }),
        QStringLiteral("Unable to predict from model with less than three inputs."));
}

void tst_Calibration::errorsCarryTheirMessage()
{
    const QString text = QStringLiteral("Zero determination count is not possible.");
    try {
        // ModelPredictionError must be catchable as ComputationAborted, and ModelCreationError as
        // std::exception, both giving their message through what().
        throw ModelPredictionError(text);
    } catch (const ComputationAborted& aborted) {
        QCOMPARE(QString::fromLocal8Bit(aborted.what()), text);
    }
    try {
        throw ModelCreationError(
            QStringLiteral("Unable to create model with less than two inputs."));
    } catch (const std::exception& error) {
        QCOMPARE(QString::fromLocal8Bit(error.what()),
            QStringLiteral("Unable to create model with less than two inputs."));
    }

    // what() belongs to the object: a copy keeps its own text after the original is gone.
    auto original = std::make_unique<ModelCreationError>(QStringLiteral("gone soon"));
    // The copy must not point into the destroyed original's storage.
    const ModelCreationError copy = *original;
    original.reset();
    QCOMPARE(QByteArray(copy.what()), QByteArray("gone soon"));
}

void tst_Calibration::predict_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<int>("determinations");
    QTest::addColumn<double>("intensity");
    QTest::addColumn<double>("concentration");
    QTest::addColumn<double>("deviation");

    const double rsd = std::sqrt(0.35);
    // With n = 4, t(2) = 4.30. At y = 3, x = (3 − 0.9)/0.9 = 7/3. The deviation is t·rsd/b1·√(1/m
    // + 1/n + (y − ȳ)²/(b1²·Sxx)), which here is √(1 + 0.25 + 0.5625/4.05).
    QTest::newRow("m=1") << fourPoints() << 1 << 3.0 << 7.0 / 3
                         << 4.30 * rsd / 0.9 * std::sqrt(0.5625 / 4.05 + 1.25);
    // At the mean intensity the last term vanishes, leaving √(1/2 + 1/4) = √0.75, and the
    // prediction is the mean concentration 1.5.
    QTest::newRow("m=2 at mean") << fourPoints() << 2 << 2.25 << 1.5
                                 << 4.30 * rsd / 0.9 * std::sqrt(0.75);
    // Zero residual sd gives zero deviation even though the t factor for one degree of freedom is
    // 12.71.
    QTest::newRow("exact line") << unitDeviations({ 1, 2, 3 }, { 3, 5, 7 }) << 1 << 3.0 << 1.0
                                << 0.0;
    // The first set mirrored (y -> 4 - y): same size, negative deviation.
    QTest::newRow("falling") << unitDeviations({ 0, 1, 2, 3 }, { 3, 2, 2, 0 }) << 1 << 1.0
                             << 7.0 / 3 << -4.30 * rsd / 0.9 * std::sqrt(0.5625 / 4.05 + 1.25);
}

void tst_Calibration::predict()
{
    QFETCH(Points, points);
    QFETCH(int, determinations);
    QFETCH(double, intensity);
    QFETCH(double, concentration);
    QFETCH(double, deviation);

    const auto model = fitted(points);
    model->setDeterminationCount(determinations);
    const auto result = model->predict(intensity);
    // The concentration is compared in float, and the deviation within 1e-6 absolute.
    QCOMPARE(result.first, float(concentration));
    QVERIFY2(std::abs(result.second - deviation) <= 1e-6,
        qPrintable(QString::number(result.second, 'g', 9)));
}

void tst_Calibration::predictRefusals_data()
{
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<int>("determinations");
    QTest::addColumn<QString>("message");

    const QString zeroSlope = QStringLiteral("Cannot predict from zero slope.");
    const QString zeroCount = QStringLiteral("Zero determination count is not possible.");
    const QString fewInputs
        = QStringLiteral("Unable to predict from model with less than three inputs.");

    // All intensities equal: slope 0 wins over every later check.
    const QByteArray flat = serialised(*fitted(unitDeviations({ 1, 2, 3 }, { 5, 5, 5 })));
    // Two points fit exactly but leave fewer than three inputs for prediction.
    const QByteArray twoPoints = serialised(*fitted(unitDeviations({ 1, 3 }, { 2, 6 })));
    QTest::newRow("zero slope") << flat << 1 << zeroSlope;
    QTest::newRow("zero slope before zero count") << flat << 0 << zeroSlope;
    // The zero count is reported before the input count is checked.
    QTest::newRow("zero count before two inputs") << twoPoints << 0 << zeroCount;
    QTest::newRow("two inputs") << twoPoints << 1 << fewInputs;
    // A negative count passes the count check, which refuses only zero, so the input check fires
    // instead.
    QTest::newRow("two inputs, negative count") << twoPoints << -2 << fewInputs;

    // A trailer claiming five points but no concentration spread.
    QByteArray singular = serialised(*fitted(fourPoints()));
    // The trailer ends with a 4-byte field. The concentration sum of squares is the second-to-last
    // double before that field, so only Sxx is zeroed here.
    const int sxxOffset = singular.size() - 4 - 2 * 8;
    singular.replace(sxxOffset, 8, bigEndianDouble(0.0));
    QTest::newRow("singular variance")
        << singular << 1 << QStringLiteral("Singular value of model input concentration variance.");
}

void tst_Calibration::predictRefusals()
{
    QFETCH(QByteArray, model);
    QFETCH(int, determinations);
    QFETCH(QString, message);

    // Models come from bytes, so a row can hold a state that fit never produces, such as zero Sxx
    // with a nonzero input count.
    const auto loaded = deserialised(model);
    loaded->setDeterminationCount(determinations);
    QCOMPARE(messageOf<ModelPredictionError>([&] { loaded->predict(3.0); }), message);
}

void tst_Calibration::tValue_data()
{
    QTest::addColumn<int>("degrees");
    QTest::addColumn<double>("t");

    // The pairs sit on both sides of each step where the tabulated value changes, for example 29 →
    // 2.05 and 30 → 2.04, up to the constant 1.96 from 500 degrees on.
    const QVector<QPair<int, double>> rows { { 1, 12.71 }, { 2, 4.30 }, { 7, 2.37 }, { 14, 2.15 },
        { 29, 2.05 }, { 30, 2.04 }, { 31, 2.03 }, { 39, 2.03 }, { 40, 2.02 }, { 44, 2.02 },
        { 45, 2.01 }, { 54, 2.01 }, { 55, 2.00 }, { 69, 2.00 }, { 70, 1.99 }, { 99, 1.99 },
        { 100, 1.98 }, { 199, 1.98 }, { 200, 1.97 }, { 499, 1.97 }, { 500, 1.96 },
        { 100000, 1.96 } };
    for (const auto& row : rows)
        QTest::addRow("d=%d", row.first) << row.first << row.second;
}

void tst_Calibration::tValue()
{
    QFETCH(int, degrees);
    QFETCH(double, t);
    QCOMPARE(MathModel2DLeastSquare::tValue(degrees), t);
}

void tst_Calibration::tValueRefusals()
{
    // Zero and negative degrees of freedom are both refused.
    for (int degrees : { 0, -3 }) {
        QCOMPARE(messageOf<ModelPredictionError>([&] { MathModel2DLeastSquare::tValue(degrees); }),
            QStringLiteral("Invalid t-value requested."));
    }
}

void tst_Calibration::cloneIsIndependent()
{
    auto source = fitted(fourPoints());
    // Column names set after fitting must carry over to the clone.
    source->intensityColumn = QStringLiteral("Int");
    source->concentrationColumn = QStringLiteral("Conc");
    const std::unique_ptr<ICalibrationModel2D> clone(source->clone());

    QCOMPARE(clone->intensityColumn, QStringLiteral("Int"));
    QCOMPARE(clone->concentrationColumn, QStringLiteral("Conc"));
    QCOMPARE(clone->equation(), source->equation());
    // Identical bytes mean identical plain fields and trailer.
    QCOMPARE(serialised(*clone), serialised(*source));
    for (double y : { 0.5, 2.25, 3.0, 10.0 })
        QCOMPARE(clone->predict(y), source->predict(y));

    // The determination count belongs to each object. Raising it on the clone leaves the source at
    // 1 and narrows only the clone's deviation, because the 1/m term drops from 1 to 1/3.
    clone->setDeterminationCount(3);
    QCOMPARE(source->determinationCount(), 1);
    QVERIFY(clone->predict(3.0).second < source->predict(3.0).second);
}

void tst_Calibration::publishedDin32645()
{
    const auto model = fitted(readCsv(QStringLiteral("calibration_din32645.csv")));
    // Ten data lines survive the readCsv filter.
    QCOMPARE(model->inputCount(), 10);
    // Concentrations such as 0.05 are not exact in float; that moves the residual sd by
    // about 1.2e-7 relative against the published value.
    const double tolerance = 2e-7;
    QVERIFY2(closeTo(model->b0(), 2480.866667, tolerance),
        qPrintable(QString::number(model->b0(), 'g', 12)));
    QVERIFY2(closeTo(model->b1(), 9661.939394, tolerance),
        qPrintable(QString::number(model->b1(), 'g', 12)));
    QVERIFY2(closeTo(model->residualSd(), 192.2939235, tolerance),
        qPrintable(QString::number(model->residualSd(), 'g', 12)));
    QVERIFY2(closeTo(model->rSquared(), 0.984868678, tolerance),
        qPrintable(QString::number(model->rSquared(), 'g', 12)));
}

void tst_Calibration::publishedMassartReplicates()
{
    const auto model = fitted(readCsv(QStringLiteral("calibration_massart97ex3.csv")));
    QCOMPARE(model->inputCount(), 30);
    // Thirty points leave 28 degrees of freedom.
    QCOMPARE(MathModel2DLeastSquare::tValue(28), 2.05);
    // With the default determination count of 1, the expected deviation is t times the published
    // value 1.576985.
    const auto result = model->predict(90.0);
    QVERIFY2(
        closeTo(result.first, 43.93983, 1e-6), qPrintable(QString::number(result.first, 'g', 9)));
    QVERIFY2(closeTo(result.second, 2.05 * 1.576985, 1e-6),
        qPrintable(QString::number(result.second, 'g', 9)));
}

void tst_Calibration::handleTravelsQueued()
{
    // The handle takes ownership of the released model.
    const MathModel2D sent(fitted(fourPoints()).release());
    ModelReceiver receiver;
    // A string-based connection that is queued needs MathModel2D registered as a metatype, because
    // the argument is copied into an event.
    QVERIFY(connect(this, SIGNAL(modelSent(MathModel2D)), &receiver, SLOT(take(MathModel2D)),
        Qt::QueuedConnection));
    QSignalSpy spy(&receiver, &ModelReceiver::received);
    Q_EMIT modelSent(sent);
    // spy.wait runs the event loop until delivery or for at most five seconds.
    QVERIFY2(spy.wait(5000), "queued delivery of MathModel2D failed");
    // Same pointer: copying the handle shares the model object rather than cloning it.
    QCOMPARE(receiver.model.data(), sent.data());
}

void tst_Calibration::fileBytes()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(QStringLiteral("model.2dm"));

    const MathModel2D model = intConcModel();
    // The plain part comes first, exactly as read in, followed by the trailer, whose first eight
    // bytes are the tag and a big-endian version 1.
    writeModelFile(model, path);
    const QByteArray bytes = readAll(path);
    const QByteArray plain = plainIntConcBytes();
    // 22 bytes of names plus 40 bytes of doubles.
    QCOMPARE(plain.size(), 62);
    QCOMPARE(bytes.size(), 62 + MathModel2DLeastSquare::trailerSize);
    QCOMPARE(bytes.left(62), plain);
    QCOMPARE(bytes.mid(62, 8), QByteArray("T2DM\0\0\0\1", 8));
}

void tst_Calibration::freshModelFileBytes()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(QStringLiteral("fresh.2dm"));

    writeModelFile(MathModel2D(new MathModel2DLeastSquare), path);
    const QByteArray bytes = readAll(path);
    // Null names serialise as length 0xffffffff each, so the plain part is 8 + 40 = 48 bytes. A
    // fresh model's trailer is tag, version, six zero doubles and a zero 4-byte field.
    const QByteArray expected = QByteArray::fromHex("ffffffffffffffff") + QByteArray(40, '\0')
        + QByteArray("T2DM\0\0\0\1", 8) + QByteArray(6 * 8 + 4, '\0');
    QCOMPARE(bytes, expected);

    const MathModel2D loaded = readModelFile(path);
    // Null names stay null through the round trip rather than becoming empty.
    QVERIFY(loaded->intensityColumn.isNull());
    QVERIFY(loaded->concentrationColumn.isNull());
}

void tst_Calibration::fileRoundTripPredictsIdentically()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(QStringLiteral("model.2dm"));
    // Writing replaces an older, longer file completely.
    QVERIFY(writeAll(path, QByteArray(1000, 'x')));

    auto original = fitted(readCsv(QStringLiteral("calibration_massart97ex3.csv")));
    original->intensityColumn = QStringLiteral("Intensity");
    original->concentrationColumn = QStringLiteral("Concentration");
    writeModelFile(MathModel2D(original->clone()), path);
    // 48 bytes of length prefixes and doubles, 18 bytes for "Intensity", 26 for "Concentration",
    // then the trailer. This size shows that the old 1000 bytes were truncated.
    QCOMPARE(readAll(path).size(), 48 + 18 + 26 + MathModel2DLeastSquare::trailerSize);

    const MathModel2D loaded = readModelFile(path);
    const auto* restored = dynamic_cast<const MathModel2DLeastSquare*>(loaded.data());
    QVERIFY(restored);
    QCOMPARE(restored->intensityColumn, original->intensityColumn);
    QCOMPARE(restored->concentrationColumn, original->concentrationColumn);
    QCOMPARE(restored->inputCount(), 30);
    QCOMPARE(restored->equation(), original->equation());

    for (int m : { 1, 5 }) {
        original->setDeterminationCount(m);
        loaded->setDeterminationCount(m);
        for (double y : { -5.0, 4.0, 61.5, 90.0, 250.0 }) {
            const auto expected = original->predict(y);
            const auto actual = loaded->predict(y);
            // memcmp compares the float pairs byte by byte, so the results must match to the last
            // bit.
            QVERIFY2(std::memcmp(&expected, &actual, sizeof expected) == 0,
                qPrintable(QStringLiteral("m=%1 y=%2").arg(m).arg(y)));
        }
    }
}

void tst_Calibration::plainFileCannotPredict()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(QStringLiteral("plain.2dm"));
    QVERIFY(writeAll(path, plainIntConcBytes()));

    // Plain bytes without a trailer still load.
    const MathModel2D loaded = readModelFile(path);
    const auto* model = dynamic_cast<const MathModel2DLeastSquare*>(loaded.data());
    QVERIFY(model);
    QCOMPARE(model->intensityColumn, QStringLiteral("Int"));
    QCOMPARE(model->concentrationColumn, QStringLiteral("Conc"));
    QCOMPARE(model->minIntensity(), 1.0);
    QCOMPARE(model->maxIntensity(), 9.0);
    QCOMPARE(model->b0(), 0.5);
    QCOMPARE(model->b1(), 2.0);
    QCOMPARE(model->rSquared(), 0.99);
    // Without a trailer the input count stays 0, which makes predict refuse below.
    QCOMPARE(model->inputCount(), 0);
    QCOMPARE(model->determinationCount(), 1);
    QCOMPARE(messageOf<ModelPredictionError>([&] { model->predict(3.0); }),
        QStringLiteral("Unable to predict from model with less than three inputs."));
}

void tst_Calibration::damagedTrailerIsIgnored_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray good = serialised(*fitted(fourPoints()));
    // Null names: the trailer starts right after the 48 bytes of the plain fields.
    QByteArray wrongTag = good;
    // 'X' replaces the T of the tag.
    wrongTag[48] = 'X';
    QByteArray laterVersion = good;
    // Byte 55 is the low byte of the version, which becomes 2.
    laterVersion[48 + 7] = 2;
    QTest::newRow("wrong tag") << wrongTag;
    QTest::newRow("later version") << laterVersion;
    // One byte short of a full trailer.
    QTest::newRow("cut short") << good.left(good.size() - 1);
    // Only the 4-byte tag, with no version.
    QTest::newRow("tag only") << good.left(48 + 4);
}

void tst_Calibration::damagedTrailerIsIgnored()
{
    QFETCH(QByteArray, bytes);
    const auto model = deserialised(bytes);
    // The plain fields survive every kind of damage, while all trailer statistics stay zero.
    QCOMPARE(model->b1(), 0.9);
    QCOMPARE(model->inputCount(), 0);
    QCOMPARE(model->residualSd(), 0.0);
    QCOMPARE(model->concentrationSumOfSquares(), 0.0);
    QCOMPARE(model->meanIntensity(), 0.0);
    QCOMPARE(messageOf<ModelPredictionError>([&] { model->predict(3.0); }),
        QStringLiteral("Unable to predict from model with less than three inputs."));
}

void tst_Calibration::shortFilesLoad_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("intensityColumn");
    QTest::addColumn<double>("b0");

    const QByteArray plain = plainIntConcBytes();
    // Each row cuts the plain bytes at a different point, and fields not fully present keep their
    // defaults.
    QTest::newRow("empty") << QByteArray() << QString() << 0.0;
    // Seven bytes end inside "Int", so the intensity name stays null.
    QTest::newRow("inside a name") << plain.left(7) << QString() << 0.0;
    // 40 bytes hold both names (22 bytes) and two doubles, minimum and maximum intensity, so b0
    // remains 0.
    QTest::newRow("inside the doubles") << plain.left(40) << QStringLiteral("Int") << 0.0;
    // 54 bytes add the intercept and slope but stop before R², giving b0 0.5 and R² 0.
    QTest::newRow("before rSquared") << plain.left(54) << QStringLiteral("Int") << 0.5;
    // A huge length prefix with only two bytes behind it must load as a null name instead of
    // failing.
    QTest::newRow("huge name length") << QByteArray::fromHex("7ffffffe0049") << QString() << 0.0;
}

void tst_Calibration::shortFilesLoad()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, intensityColumn);
    QFETCH(double, b0);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(QStringLiteral("short.2dm"));
    QVERIFY(writeAll(path, bytes));

    const MathModel2D loaded = readModelFile(path);
    const auto* model = dynamic_cast<const MathModel2DLeastSquare*>(loaded.data());
    QVERIFY(model);
    QCOMPARE(model->intensityColumn, intensityColumn);
    QCOMPARE(model->b0(), b0);
    // R² and inputCount stay 0 in every row, because no row reaches R² or a trailer.
    QCOMPARE(model->rSquared(), 0.0);
    QCOMPARE(model->inputCount(), 0);
}

void tst_Calibration::trailerLeavesFollowingDataAlone()
{
    // A plain model followed by other data in one stream: nothing past the model is eaten.
    QByteArray bytes = plainIntConcBytes();
    // Filler the size of a trailer that does not start with the tag.
    bytes += QByteArray(MathModel2DLeastSquare::trailerSize, 'z');
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QDataStream in(&buffer);
    MathModel2DLeastSquare model;
    model.read(in);
    // Reading stops at 62 bytes, so a non-matching trailer is left unconsumed.
    QCOMPARE(buffer.pos(), qint64(62));

    // A model with trailer followed by more data: exactly the trailer is consumed.
    QByteArray withTrailer = serialised(*fitted(fourPoints())) + "tail";
    QBuffer second(&withTrailer);
    QVERIFY(second.open(QIODevice::ReadOnly));
    QDataStream in2(&second);
    MathModel2DLeastSquare restored;
    restored.read(in2);
    QCOMPARE(restored.inputCount(), 4);
    // Exactly "tail" remains after the trailer.
    QCOMPARE(second.readAll(), QByteArray("tail"));
}

void tst_Calibration::fileOpenFailures()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString missingDir = dir.filePath(QStringLiteral("missing/model.2dm"));

    // A missing parent directory, an empty path and a directory path all fail to open for writing,
    // with the same message.
    QCOMPARE(loadMessage([&] { writeModelFile(intConcModel(), missingDir); }),
        QStringLiteral("Can not open file to save model."));
    QCOMPARE(loadMessage([&] { writeModelFile(intConcModel(), QString()); }),
        QStringLiteral("Can not open file to save model."));
    QCOMPARE(loadMessage([&] { writeModelFile(intConcModel(), dir.path()); }),
        QStringLiteral("Can not open file to save model."));
    // The failed write left the directory in place.
    QVERIFY(QFileInfo(dir.path()).isDir());
    // A null handle is refused before any file is created.
    QCOMPARE(loadMessage([&] { writeModelFile(MathModel2D(), dir.filePath("null.2dm")); }),
        QStringLiteral("No model to save."));
    QVERIFY(!QFile::exists(dir.filePath("null.2dm")));
    // Loading reports a missing file and a directory path with one message.
    QCOMPARE(loadMessage([&] { readModelFile(dir.filePath(QStringLiteral("absent.2dm"))); }),
        QStringLiteral("Can not open file to load model."));
    QCOMPARE(loadMessage([&] { readModelFile(dir.path()); }),
        QStringLiteral("Can not open file to load model."));
}

QTEST_GUILESS_MAIN(tst_Calibration)
#include "tst_calibration.moc"

// Reads a model file of arbitrary bytes, as the save/load node and the command-line host do.
//
// Checks: reading never crashes; a model read back after being written holds the same
// values bit for bit; prediction either answers or refuses with a ModelPredictionError.

#include "fuzzinput.h"

#include "calibration/mathmodel2dleastsquare.h"
#include "calibration/modelfile.h"
#include "calibration/modelpredictionerror.h"

#include <QCoreApplication>
#include <QDataStream>

#include <cstdlib>
#include <cstring>

namespace
{

const MathModel2DLeastSquare& leastSquare(const MathModel2D& model)
{
    const auto* line = dynamic_cast<const MathModel2DLeastSquare*>(model.data());
    if (!line)
        std::abort();
    return *line;
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameModel(const MathModel2DLeastSquare& a, const MathModel2DLeastSquare& b)
{
    return a.intensityColumn == b.intensityColumn && a.concentrationColumn == b.concentrationColumn
        && a.intensityColumn.isNull() == b.intensityColumn.isNull()
        && a.concentrationColumn.isNull() == b.concentrationColumn.isNull()
        && sameBits(a.minIntensity(), b.minIntensity())
        && sameBits(a.maxIntensity(), b.maxIntensity()) && sameBits(a.b0(), b.b0())
        && sameBits(a.b1(), b.b1()) && sameBits(a.rSquared(), b.rSquared())
        && sameBits(a.b0Sd(), b.b0Sd()) && sameBits(a.b1Sd(), b.b1Sd())
        && sameBits(a.meanConcentration(), b.meanConcentration())
        && sameBits(a.meanIntensity(), b.meanIntensity())
        && sameBits(a.concentrationSumOfSquares(), b.concentrationSumOfSquares())
        && sameBits(a.residualSd(), b.residualSd()) && a.inputCount() == b.inputCount();
}

void predict(const MathModel2D& model, double intensity)
{
    try {
        model->predict(intensity);
    } catch (const ModelPredictionError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    startApplication<QCoreApplication>(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QDir directory = scratchDirectory();
    const QString path = directory.filePath(QStringLiteral("model.2dm"));
    const QString copyPath = directory.filePath(QStringLiteral("copy.2dm"));
    writeScratchFile(path, bytes);

    const MathModel2D model = readModelFile(path);
    if (readScratchFile(path) != bytes)
        std::abort();
    const MathModel2DLeastSquare& line = leastSquare(model);
    line.equation();
    predict(model, line.minIntensity());
    predict(model, line.maxIntensity());
    predict(model, 0.0);

    // The host reads the same bytes from memory to decide whether a file is a model.
    MathModel2DLeastSquare probe;
    QDataStream stream(bytes);
    probe.read(stream);

    writeModelFile(model, copyPath);
    const MathModel2D again = readModelFile(copyPath);
    if (!sameModel(line, leastSquare(again)))
        std::abort();
    QFile::remove(path);
    QFile::remove(copyPath);
    return 0;
}

#include "calibration/modelfile.h"

#include "calibration/mathmodel2dleastsquare.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace
{

// QString and double are encoded alike by every Qt 5 stream version; pinning one keeps the
// bytes fixed should a later Qt change its default.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_5_0;

} // namespace

void writeModelFile(const MathModel2D& model, const QString& path)
{
    if (!model)
        throw std::runtime_error("No model to save.");
    // QSaveFile would accept an empty name and fail only when renaming its temporary file.
    QSaveFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly))
        throw std::runtime_error("Can not open file to save model.");
    QDataStream stream(&file);
    stream.setVersion(streamVersion);
    model->write(stream);
    // Without commit() the temporary file is discarded and the old file stays as it was.
    if (stream.status() != QDataStream::Ok || !file.commit())
        throw std::runtime_error(QStringLiteral("Can not write model file '%1': %2.")
                                     .arg(path, file.errorString())
                                     .toLocal8Bit()
                                     .toStdString());
}

MathModel2D readModelFile(const QString& path)
{
    MathModel2D model(new MathModel2DLeastSquare);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Can not open file to load model.");
    QDataStream stream(&file);
    stream.setVersion(streamVersion);
    model->read(stream);
    return model;
}

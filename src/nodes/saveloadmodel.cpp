/*
 * Node that either saves an incoming 2D calibration model to a file and passes it on, or, when its
 * input port is unconnected, reads the model from that file when processed and emits it.
 * configuration() publishes one input port, one output port and the file parameter. valueChanged()
 * keeps m_filePath in step with that parameter. input() handles saving and process() handles
 * loading, and the choice between them depends on whether the input is connected.
 */
#include "nodes/saveloadmodel.h"

#include "calibration/modelfile.h"
#include "common/nodeparameters.h"

SaveLoadModel::SaveLoadModel()
{
    registerCalibrationMetaTypes();
}

QVector<NodeConfiguration> SaveLoadModel::configuration()
{
    NodeConfiguration config;
    config.inputs = { QStringLiteral("1input(MathModel2D)") };
    config.inputsInfo.insert(
        QStringLiteral("input"),
        portInfo(QStringLiteral("Input model"),
                 QStringLiteral("If empty, model will be loaded form file and passed to output, "
                                "otherwise the model will be saved and passed.")));
    config.outputs = { QStringLiteral("2output(MathModel2D)") };
    config.outputsInfo.insert(
        QStringLiteral("output"),
        portInfo(QStringLiteral("Output model"),
                 QStringLiteral("Either model loaded from file or model copied directly from "
                                "the input.")));
    config.parameters.append(fileParameter(QStringLiteral("file"), QStringLiteral("File"),
                                           m_filePath, QStringLiteral("2D Model (*.2dm)"),
                                           QStringLiteral("output")));
    return { config };
}

void SaveLoadModel::valueChanged(QString key, QVariant value)
{
    if (key != QLatin1String("file"))
        return;
    // The old path is captured before it is overwritten so that valuesChanged can report both the
    // old and the new value.
    const QVariant old(m_filePath);
    m_filePath = value.toString();
    // When the previous path is a null variant, the new path is stored without emitting either
    // signal.
    if (old.isNull())
        return;
    if (emitValueChanges())
        Q_EMIT valuesChanged(key, old, value);
    Q_EMIT configurationChanged();
}

void SaveLoadModel::input(MathModel2D model)
{
    if (!processEvents(true))
        return;
    // The model is forwarded before saving, so downstream nodes receive it even when it is empty
    // or the write fails.
    Q_EMIT output(model);
    if (!model) {
        Q_EMIT warning(QStringLiteral("No model to save."));
        return;
    }
    try {
        writeModelFile(model, m_filePath);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromLocal8Bit(e.what()));
    }
}

bool SaveLoadModel::process()
{
    if (!processEvents(true))
        return true;
    // With the input connected, saving happens in input() and there is nothing to load here.
    if (isConnected(QStringLiteral("1input(MathModel2D)")))
        return true;
    try {
        // A failed read emits error() with the exception text and emits no output.
        const MathModel2D model = readModelFile(m_filePath);
        Q_EMIT output(model);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromLocal8Bit(e.what()));
    }
    return true;
}

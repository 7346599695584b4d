#include "nodes/create2dmodel.h"

#include "calibration/mathmodel2dleastsquare.h"
#include "common/columnparameter.h"
#include "common/nodeparameters.h"
#include "common/runnable.h"

#include <QThreadPool>

const QString Create2DModel::noDeviationColumn = QStringLiteral("- none -");

Create2DModel::Create2DModel() : m_uncertaintyColumnChoice(noDeviationColumn)
{
    registerCalibrationMetaTypes();
    registerDataMetaTypes();
}

Create2DModel::~Create2DModel()
{
    // Running tasks point at this node: make them stop at their next check and wait.
    stopComputation();
    m_tasks.waitForAll();
}

QVector<NodeConfiguration> Create2DModel::configuration()
{
    NodeConfiguration config;
    config.inputs = { QStringLiteral("1input(Matrix)") };
    config.inputsInfo.insert(
        QStringLiteral("input"),
        portInfo(QStringLiteral("Input dataset"),
                 QStringLiteral("Dataset, which metadata will be used for estimation of "
                                "concentration, intensities and weights.")));
    config.outputs = { QStringLiteral("2output(MathModel2D)") };
    config.outputsInfo.insert(
        QStringLiteral("output"),
        portInfo(QStringLiteral("Output model"),
                 QStringLiteral("Calibration curve model representing selected dependence.")));

    const bool dataPresent = m_inputMatrix || m_guessedHeader;
    struct Choice
    {
        QString name;
        QString title;
        QString* field;
        QStringList fallbacks;
    };
    const Choice choices[] = {
        { QStringLiteral("intensity"), QStringLiteral("Intensity"), &m_intensityColumnChoice, {} },
        { QStringLiteral("concentration"), QStringLiteral("Concentration"),
          &m_concentrationColumnChoice, {} },
        { QStringLiteral("uncertainties"), QStringLiteral("Standard deviation"),
          &m_uncertaintyColumnChoice, { noDeviationColumn } },
    };
    for (const Choice& choice : choices) {
        const QVariantMap parameter = dataPresent
            ? columnParameter(choice.name, choice.title, *choice.field, m_inputMatrix,
                              m_guessedHeader, choice.fallbacks, choice.fallbacks)
            : hiddenParameter(choice.name, *choice.field);
        config.parameters.append(parameter);
        // A stored column the data set lacks falls back; the fallback becomes our choice.
        const QString offered = parameter.value(QStringLiteral("value")).toString();
        if (offered != *choice.field) {
            *choice.field = offered;
            Q_EMIT configurationChanged();
        }
    }
    if (!dataPresent)
        config.parameters.append(labelParameter(QStringLiteral("Please connect valid data")));
    return { config };
}

void Create2DModel::valueChanged(QString key, QVariant value)
{
    QString* field = nullptr;
    if (key == QLatin1String("intensity"))
        field = &m_intensityColumnChoice;
    else if (key == QLatin1String("concentration"))
        field = &m_concentrationColumnChoice;
    else if (key == QLatin1String("uncertainties"))
        field = &m_uncertaintyColumnChoice;
    if (!field)
        return;
    const QVariant old(*field);
    *field = value.toString();
    if (!old.isNull() && emitValueChanges())
        Q_EMIT valuesChanged(key, old, value);
}

void Create2DModel::input(Matrix data)
{
    if (!processEvents(true))
        return;
    m_inputMatrix = data;
    Q_EMIT configurationChanged();
    const Columns columns { m_intensityColumnChoice, m_concentrationColumnChoice,
                            m_uncertaintyColumnChoice };
    RunningTasks::Ticket ticket = m_tasks.ticket();
    QThreadPool::globalInstance()->start(
        new Runnable([this, data, columns, ticket] { run(data, columns); }, true), 0);
}

void Create2DModel::guessedInputHeader(MatrixHeader header)
{
    if (header == m_guessedHeader)
        return;
    m_guessedHeader = header;
    Q_EMIT configurationChanged();
}

void Create2DModel::computationStarted()
{
    CommonNode::computationStarted();
    m_inputMatrix = Matrix();
    if (m_intensityColumnChoice == m_concentrationColumnChoice)
        Q_EMIT info(QStringLiteral("Please select proper intensity and concentration values."));
}

void Create2DModel::run(const Matrix& data, const Columns& columns)
{
    try {
        auto* fitted = new MathModel2DLeastSquare;
        const MathModel2D model(fitted);
        QVector<float> concentrations;
        QVector<float> intensities;
        QVector<float> deviations;
        const bool weighted = columns.uncertainty != noDeviationColumn;
        const quint64 rows = data->samples();
        for (quint64 row = 0; row < rows; ++row) {
            processEvents(false);
            const int r = int(row);
            const QVariant concentration = data->cell(r, columns.concentration);
            const QVariant intensity = data->cell(r, columns.intensity);
            const QVariant deviation
                = weighted ? data->cell(r, columns.uncertainty) : QVariant(1.0);
            if (concentration.isNull() || intensity.isNull() || deviation.isNull())
                continue;
            concentrations.append(concentration.toFloat());
            intensities.append(intensity.toFloat());
            deviations.append(deviation.toFloat());
        }
        fitted->intensityColumn = columns.intensity;
        fitted->concentrationColumn = columns.concentration;
        fitted->fit(concentrations, intensities, deviations);
        setComputationProgress(1.0);
        Q_EMIT output(model);
    } catch (const ComputationAborted& e) {
        Q_EMIT error(QString::fromLocal8Bit(e.what()));
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Q_EMIT error(QStringLiteral("Unknown error in Create2DModel."));
    }
}

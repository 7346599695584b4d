/*
 * Fits a calibration model on Qt's global thread pool from the metadata of each data set that
 * arrives. configuration() builds the host's parameter list from whichever of the last data set or
 * the guessed header is present, and writes back any column fallback it had to offer;
 * valueChanged() stores the user's column choices. input() snapshots those choices and queues
 * run(), which reads the chosen columns row by row, fits a MathModel2DLeastSquare and emits
 * output() or a single error(). The destructor stops the computation and then waits on m_tasks,
 * the set every queued task holds a ticket of.
 */
#include "nodes/create2dmodel.h"

#include "calibration/mathmodel2dleastsquare.h"
#include "common/columnparameter.h"
#include "common/nodeparameters.h"
#include "common/runnable.h"
#include "data/metadatatable.h"

#include <QThreadPool>

// Also the starting uncertainty choice and the only fallback offered for that column; run() fits
// unweighted whenever the choice equals it.
const QString Create2DModel::noDeviationColumn = QStringLiteral("- none -");

namespace
{

// QVariant::toFloat() without its conversion machinery for the usual number types; the
// results are the same (integers go through double, as Qt converts them).
float toFloat(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Double:
        return float(*static_cast<const double*>(value.constData()));
    case QMetaType::Float:
        return *static_cast<const float*>(value.constData());
    case QMetaType::Int:
        return float(double(*static_cast<const int*>(value.constData())));
    case QMetaType::LongLong:
        return float(double(*static_cast<const qlonglong*>(value.constData())));
    // Any other type, such as a string cell, takes Qt's own conversion, which yields 0 when the
    // text is not a number.
    default:
        return value.toFloat();
    }
}

} // namespace

// Intensity and concentration start as empty strings; the uncertainty starts at noDeviationColumn,
// so a fit is unweighted until another column is chosen.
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
    // Port strings follow Qt's method-string codes, "1" for a slot and "2" for a signal, the same
    // form ValueCatcher builds for connect().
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

    // Either a received matrix or a guessed header gives columnParameter() columns to list; with
    // neither, the choices travel as hidden parameters so they are kept.
    const bool dataPresent = m_inputMatrix || m_guessedHeader;
    struct Choice
    {
        QString name;
        QString title;
        // Points at the member the loop writes a fallback back into.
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
        // Emitting here makes the host call configuration() again; that pass finds offered equal
        // to the stored choice, so it emits nothing more.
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
    // Unknown keys change nothing and emit nothing.
    if (!field)
        return;
    const QVariant old(*field);
    *field = value.toString();
    // The new choice is stored even when no change is announced.
    if (!old.isNull() && emitValueChanges())
        Q_EMIT valuesChanged(key, old, value);
}

void Create2DModel::input(Matrix data)
{
    // A false result counts as a stop: nothing is stored and no task is queued.
    if (!processEvents(true))
        return;
    m_inputMatrix = data;
    Q_EMIT configurationChanged();
    // The choices are copied now, so a column the user changes while the task runs does not reach
    // that task.
    const Columns columns { m_intensityColumnChoice, m_concentrationColumnChoice,
                            m_uncertaintyColumnChoice };
    // Captured by value only so the queued task holds it for as long as it lives; m_tasks is what
    // the destructor waits on.
    RunningTasks::Ticket ticket = m_tasks.ticket();
    QThreadPool::globalInstance()->start(
        new Runnable([this, data, columns, ticket] { run(data, columns); }, true), 0);
}

void Create2DModel::guessedInputHeader(MatrixHeader header)
{
    // An identical header is ignored, so repeated guesses do not rebuild the configuration.
    if (header == m_guessedHeader)
        return;
    m_guessedHeader = header;
    Q_EMIT configurationChanged();
}

void Create2DModel::computationStarted()
{
    CommonNode::computationStarted();
    // Dropping the last data set makes configuration() list columns from the guessed header until
    // new data arrives.
    m_inputMatrix = Matrix();
    // Also true while both choices are still empty, e.g. before the user has picked either.
    if (m_intensityColumnChoice == m_concentrationColumnChoice)
        Q_EMIT info(QStringLiteral("Please select proper intensity and concentration values."));
}

void Create2DModel::run(const Matrix& data, const Columns& columns)
{
    try {
        auto* fitted = new MathModel2DLeastSquare;
        // The handle is built from fitted, and fit() below goes through fitted before the handle
        // is emitted.
        const MathModel2D model(fitted);
        QVector<float> concentrations;
        QVector<float> intensities;
        QVector<float> deviations;
        const bool weighted = columns.uncertainty != noDeviationColumn;
        const quint64 rows = data->samples();
        // Columns are resolved once, in the order the first row looks them up; a name the
        // data set lacks is added, empty, as a lookup by name would.
        MetadataTable& table = data->metadata();
        int lookups[3] = { -1, -1, -1 };
        // Unweighted, only two cells are read per row, so cells[2] keeps 1.0 and every point gets
        // deviation 1.0; e.g. 5 rows give deviations {1, 1, 1, 1, 1}.
        const int lookupCount = weighted ? 3 : 2;
        // With zero rows no lookup runs, the table gains no column and fit() gets three empty
        // vectors.
        if (rows > 0) {
            lookups[0] = table.columnIndex(columns.concentration);
            lookups[1] = table.columnIndex(columns.intensity);
            if (weighted)
                lookups[2] = table.columnIndex(columns.uncertainty);
        }
        QVariant cells[3] = { QVariant(), QVariant(), QVariant(1.0) };
        for (quint64 row = 0; row < rows; ++row) {
            // Lets a stop of the node end the task between rows through the ComputationAborted
            // handler.
            processEvents(false);
            table.readCells(int(row), lookups, lookupCount, cells);
            // A row lacking either value, or its deviation when weighted, is left out of the fit
            // rather than read as 0.
            if (cells[0].isNull() || cells[1].isNull() || cells[2].isNull())
                continue;
            concentrations.append(toFloat(cells[0]));
            intensities.append(toFloat(cells[1]));
            deviations.append(toFloat(cells[2]));
        }
        fitted->intensityColumn = columns.intensity;
        fitted->concentrationColumn = columns.concentration;
        fitted->fit(concentrations, intensities, deviations);
        // Progress is reported only once, after the fit.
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

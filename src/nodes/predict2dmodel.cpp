/*
 * Produces a copy of the input data set with predicted concentrations, on Qt's global thread pool.
 * input() and inputModel() keep the latest data set and a clone of the latest model; once both are
 * held, startPrediction() snapshots them with the determination settings and a new generation
 * number into a Request and queues run(). run() holds m_copierLock for the whole task and asks
 * MatrixCache for the result under operationKey(), handing it fill(), which copies the input with
 * m_copier (progress 0 to 0.5) and then predicts row by row (0.5 to 1). m_generation, m_copyThread
 * and m_copier are shared between the node's thread and pool threads; a request whose generation
 * is no longer current emits neither output nor error.
 */
#include "nodes/predict2dmodel.h"

#include "common/algorithmoperationstopped.h"
#include "common/columnparameter.h"
#include "common/nodeparameters.h"
#include "common/runnable.h"
#include "data/matrixcache.h"
#include "data/metadatatable.h"

#include <QBuffer>
#include <QDataStream>
#include <QThread>
#include <QThreadPool>

#include <limits>

// Starting determination-count choice, the fallback offered for that column, and the choice under
// which the detConstant parameter is shown.
const QString Predict2DModel::constantChoice = QStringLiteral("Constant");

namespace
{

// QVariant::toDouble() without its conversion machinery for the usual number types.
double toDouble(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Double:
        return *static_cast<const double*>(value.constData());
    case QMetaType::Float:
        return double(*static_cast<const float*>(value.constData()));
    // Integers and all other types take Qt's own conversion.
    default:
        return value.toDouble();
    }
}

// Whether QVariant::toDouble() would succeed.
bool isNumber(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return true;
    // An invalid variant, e.g. an empty cell, is never a number; a string counts only if it
    // parses, so "12.5" does and "n/a" does not.
    case QMetaType::UnknownType:
        return false;
    default: {
        bool converted = false;
        value.toDouble(&converted);
        return converted;
    }
    }
}

} // namespace

Predict2DModel::Predict2DModel() : m_determinationCountChoice(constantChoice)
{
    registerCalibrationMetaTypes();
    registerDataMetaTypes();
    // Set once here; fill() only changes the copier's source and destination.
    m_copier.parts = MatrixCopy::CopyAll;
    // A direct connection runs the handler on the thread that reports, which is what lets it
    // compare against m_copyThread; the copier itself is the context object, so the connection
    // ends with it.
    connect(
        &m_copier, &AlgorithmOperation::progressChanged, &m_copier,
        [this](double p) {
            // The copier's own start-up reset arrives queued on the node's thread; only the
            // copying thread's reports are progress.
            if (QThread::currentThread() != m_copyThread.load())
                return;
            // Copying is the first half of the task: a copier progress of 0.4 shows as 0.2.
            setComputationProgress(p * 0.5);
            // A stop of the node reaches the copy between rows, not only after it.
            if (!processEvents(true))
                m_copier.stop();
        },
        Qt::DirectConnection);
}

Predict2DModel::~Predict2DModel()
{
    stopComputation();
    // Stopping the copier as well interrupts a copy in progress instead of waiting for it to
    // finish.
    m_copier.stop();
    m_tasks.waitForAll();
}

QVector<NodeConfiguration> Predict2DModel::configuration()
{
    NodeConfiguration config;
    config.inputs = { QStringLiteral("1input(Matrix)"), QStringLiteral("1inputModel(MathModel2D)") };
    config.inputsInfo.insert(
        QStringLiteral("input"),
        portInfo(QStringLiteral("Input dataset"),
                 QStringLiteral("Dataset of unknown concentrations, with calculated intensities "
                                "and numbers of determinations in metadata. Any non-numeric value "
                                "will be overwritten by prediction of the column specified in "
                                "the model.")));
    config.inputsInfo.insert(
        QStringLiteral("inputModel"),
        portInfo(QStringLiteral("Input model"),
                 QStringLiteral("Calibration curve model that represents analysis of choice. "
                                "Model defines metadata column names determining intensity and "
                                "those used to write predictions in.")));
    config.outputs = { QStringLiteral("2output(Matrix)") };
    config.outputsInfo.insert(
        QStringLiteral("output"),
        portInfo(QStringLiteral("Output dataset"),
                 QStringLiteral("New dataset with unknown concentrations and deviations filled.")));

    // A received data set or a guessed header is needed to list columns; without either, the
    // choice travels hidden so it is kept.
    if (m_inputMatrix || m_guessedHeader) {
        config.parameters.append(columnParameter(
            QStringLiteral("determinationCount"), QStringLiteral("Determination count"),
            m_determinationCountChoice, m_inputMatrix, m_guessedHeader, {}, { constantChoice }));
    } else {
        config.parameters.append(labelParameter(QStringLiteral("Please connect valid data")));
        config.parameters.append(
            hiddenParameter(QStringLiteral("determinationCount"), m_determinationCountChoice));
    }
    // The constant is asked for only while it is in use, between 1 and the largest int.
    if (m_determinationCountChoice == constantChoice) {
        config.parameters.append(integerParameter(QStringLiteral("detConstant"),
                                                  QStringLiteral("Constant"),
                                                  m_determinationConstant, 1,
                                                  std::numeric_limits<int>::max()));
    }
    return { config };
}

void Predict2DModel::valueChanged(QString key, QVariant value)
{
    QVariant old;
    if (key == QLatin1String("determinationCount")) {
        old = m_determinationCountChoice;
        m_determinationCountChoice = value.toString();
        updateGuessedOutputHeader();
    } else if (key == QLatin1String("detConstant")) {
        old = m_determinationConstant;
        m_determinationConstant = value.toInt();
    } else {
        return;
    }
    if (old.isNull())
        return;
    if (emitValueChanges())
        Q_EMIT valuesChanged(key, old, value);
    // Sent even when value changes are not announced, because switching to or from constantChoice
    // adds or removes the detConstant parameter.
    Q_EMIT configurationChanged();
}

void Predict2DModel::updateGuessedOutputHeader()
{
    // With no input header, an empty header tells downstream there is no guess.
    if (!m_guessedHeader) {
        Q_EMIT guessedOutputHeader(MatrixHeader());
        return;
    }
    // Cloned so the added columns never appear in the input's header.
    MatrixHeader header = cloneHeader(m_guessedHeader);
    // The prediction writes the model's concentration column and its deviation column.
    if (m_model && !m_model->concentrationColumn.isEmpty()) {
        // columnIndex() adds a missing column: a model column "Conc" gives the output header
        // "Conc" and "Conc_SD".
        header->metadata.columnIndex(m_model->concentrationColumn);
        header->metadata.columnIndex(m_model->concentrationColumn + QStringLiteral("_SD"));
    }
    Q_EMIT guessedOutputHeader(header);
}

void Predict2DModel::input(Matrix data)
{
    m_inputMatrix = data;
    Q_EMIT configurationChanged();
    // Data and model may arrive in either order; whichever completes the pair starts the
    // prediction, and any later arrival of either starts another.
    if (m_model)
        startPrediction();
}

void Predict2DModel::guessedInputHeader(MatrixHeader header)
{
    if (header == m_guessedHeader)
        return;
    m_guessedHeader = header;
    Q_EMIT configurationChanged();
    updateGuessedOutputHeader();
}

void Predict2DModel::inputModel(MathModel2D model)
{
    // The node keeps its own clone, so the upstream model is never touched; a null model clears it
    // and nothing starts.
    m_model = model ? MathModel2D(model->clone()) : MathModel2D();
    if (m_inputMatrix)
        startPrediction();
}

void Predict2DModel::computationStarted()
{
    CommonNode::computationStarted();
    m_inputMatrix = Matrix();
    // Both are dropped so a new run waits for fresh data and a fresh model instead of reusing the
    // last ones.
    m_model = MathModel2D();
}

void Predict2DModel::startPrediction()
{
    // A false result counts as a stop: no request is made and the generation does not change.
    if (!processEvents(true))
        return;
    // Each task works on its own clone, so an earlier task still running never shares
    // the model it mutates.
    const Request request { m_inputMatrix, MathModel2D(m_model->clone()),
                            m_determinationCountChoice, m_determinationConstant,
                            ++m_generation };
    // The request above took a new generation, which supersedes every earlier one; e.g. inputs
    // making generations 1 and 2 in a row leave task 1 to return at its first check without
    // output.
    RunningTasks::Ticket ticket = m_tasks.ticket();
    QThreadPool::globalInstance()->start(
        new Runnable([this, request, ticket] { run(request); }, true), 0);
}

bool Predict2DModel::superseded(const Request& request) const
{
    // Read on pool threads while the node's thread may increment it, hence the atomic load.
    return request.generation != m_generation.load();
}

QString Predict2DModel::operationKey(const ICalibrationModel2D& model, const QString& choice,
                                     int constant)
{
    // The serialised model holds both column names and, at full precision, every
    // quantity the prediction reads; the equation text alone rounds to 6 digits.
    QByteArray state;
    {
        QBuffer buffer(&state);
        buffer.open(QIODevice::WriteOnly);
        QDataStream stream(&buffer);
        model.write(stream);
    }
    // The key reads "Predict2DModel:" + equation + '|' + hex state + '|' + choice + '|' +
    // constant; with choice "Constant" and constant 3 it ends in "|Constant|3". Hex keeps the
    // binary state as Latin-1 text.
    return QStringLiteral("Predict2DModel:") + model.equation() + QLatin1Char('|')
        + QString::fromLatin1(state.toHex()) + QLatin1Char('|') + choice + QLatin1Char('|')
        + QString::number(constant);
}

void Predict2DModel::run(const Request& request)
{
    try {
        // Held for the whole task, including the cache lookup, so only one task at a time sets
        // m_copyThread and drives m_copier; later tasks wait here in turn.
        std::lock_guard<std::mutex> copierGuard(m_copierLock);
        if (superseded(request))
            return; // a newer input arrived; its task reports instead
        processEvents(false); // stopped while waiting for the pool: no cache work at all
        MatrixCache* cache = service<MatrixCache>();
        // fill() is handed to the cache as the function that writes the prediction into the output
        // matrix it is given.
        const Matrix result = cache->get(
            request.input,
            operationKey(*request.model, request.choice, request.constant),
            [this, &request](Matrix output) { fill(request, output); });
        // A newer input that arrived while this task worked suppresses this output; its own task
        // reports instead.
        if (superseded(request))
            return;
        setComputationProgress(1.0);
        Q_EMIT output(result);
    } catch (const ComputationAborted& e) {
        reportFailure(request, QString::fromLocal8Bit(e.what()));
    } catch (const std::exception& e) {
        reportFailure(request, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportFailure(request, QStringLiteral("Unknown error in Predict2DModel."));
    }
}

void Predict2DModel::reportFailure(const Request& request, const QString& message)
{
    if (!superseded(request)) // a superseded task was cancelled on purpose
        Q_EMIT error(message);
}

void Predict2DModel::fill(const Request& request, const Matrix& output)
{
    // Set before start() so the progress handler treats this thread's reports as progress.
    m_copyThread = QThread::currentThread();
    m_copier.source = request.input;
    m_copier.destination = output;
    try {
        m_copier.start();
    } catch (const AlgorithmOperationStopped&) {
        processEvents(false); // the node was stopped: report it as the abort it is
        throw;
    }
    m_copier.source = Matrix();
    m_copier.destination = Matrix();
    QThread::msleep(10);

    ICalibrationModel2D& model = *request.model;
    output->property(QStringLiteral("Interpolation equation")) = model.equation();
    output->property(QStringLiteral("Interpolation coefficient of determination (R^2)"))
        = model.rSquared();
    const QString intensityColumn = model.intensityColumn;
    const QString concentrationColumn = model.concentrationColumn;
    const QString deviationColumn = concentrationColumn + QStringLiteral("_SD");
    // The choice counts as a column whenever the input's metadata has a column of that name;
    // otherwise request.constant is used for every row.
    const bool perSampleCount = request.input->metadata().hasColumn(request.choice);

    const quint64 rows = output->samples();
    // Columns are resolved once, in the order the first row looks them up; the deviation
    // and determination columns when a row first needs them. Names the table lacks are
    // added, empty, as lookups by name would add them.
    MetadataTable& table = output->metadata();
    int lookups[2] = { -1, -1 };
    if (rows > 0) {
        lookups[0] = table.columnIndex(intensityColumn);
        lookups[1] = table.columnIndex(concentrationColumn);
    }
    int deviationIndex = -1;
    int determinationIndex = -1;
    QVariant cells[2];
    for (quint64 row = 0; row < rows; ++row) {
        processEvents(false);
        // A newer request aborts this one between rows; run() catches the abort and
        // reportFailure() keeps it silent.
        if (superseded(request))
            throw ComputationAborted();
        const int r = int(row);
        table.readCells(r, lookups, 2, cells);
        const QVariant& intensity = cells[0];
        const bool numericConcentration = isNumber(cells[1]);
        // Only rows with an intensity and without a numeric concentration are predicted; e.g.
        // intensity 1500 with an empty concentration is filled, while a standard with
        // concentration 2.0 is left as it is.
        if (!intensity.isNull() && !numericConcentration) {
            int determinations = request.constant;
            if (perSampleCount) {
                if (determinationIndex < 0)
                    determinationIndex = table.columnIndex(request.choice);
                QVariant count;
                table.readCells(r, &determinationIndex, 1, &count);
                // An empty or non-numeric count reads as 0.
                determinations = count.toInt();
            }
            // The model is the request's own clone, so setting the count per row cannot reach
            // another task's model.
            model.setDeterminationCount(determinations);
            const std::pair<float, float> predicted = model.predict(toDouble(intensity));
            table.cell(r, lookups[1]) = QVariant(predicted.first);
            // The deviation column is only resolved, and so only added, once some row is
            // predicted.
            if (deviationIndex < 0)
                deviationIndex = table.columnIndex(deviationColumn);
            table.cell(r, deviationIndex) = QVariant(predicted.second);
        }
        // With 4 rows this reports 0.5, 0.625, 0.75 and 0.875; run() sets 1.0 once the cache
        // returns. With 0 rows the loop never runs, so there is no division by zero.
        setComputationProgress(0.5 + 0.5 * double(row) / double(rows));
    }
}

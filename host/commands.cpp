/*
 * Implements the host's commands: listing node types, converting between CSV files and data sets,
 * showing a data set, fitting a calibration line, predicting concentrations with it, and running a
 * graph described in JSON. Problems are reported by throwing std::runtime_error through fail(),
 * mostly while arguments, columns and files are checked, before a GraphSession is built. The fit,
 * predict and graph commands then wire source nodes, toolkit nodes and sink nodes into the
 * session, run it, and read results from the sinks. CSV inputs pass through openInput(), which
 * imports each one once into the session's cache directory. Outputs are compared with every input
 * by canonical path before anything is written.
 */
#include "commands.h"

#include "calibrationreport.h"
#include "csvtable.h"
#include "datasetcsv.h"
#include "graphsession.h"
#include "hostnodes.h"

#include "calibration/mathmodel2dleastsquare.h"
#include "data/datafile.h"
#include "data/matrixcopy.h"
#include "data/metadatatable.h"
#include "graph/node.h"
#include "toolkit/toolkit.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// Port names are handed to connectPorts as they stand; they must match the nodes' port names
// exactly.
const QString matrixOutput = QStringLiteral("2output(Matrix)");
const QString matrixInput = QStringLiteral("1input(Matrix)");
const QString modelOutput = QStringLiteral("2output(MathModel2D)");

// Marked noreturn so callers such as openDataset may end in a call to it with no return statement
// after it.
[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString requiredArgument(const QStringList& arguments, int index, const char* what)
{
    if (arguments.size() <= index)
        fail(QStringLiteral("missing %1").arg(QLatin1String(what)));
    return arguments.at(index);
}

QString requiredOption(const QCommandLineParser& options, const char* name)
{
    // An option that is set but empty counts as missing, e.g. --output= with nothing after it.
    if (!options.isSet(name) || options.value(name).isEmpty())
        fail(QStringLiteral("missing --%1").arg(QLatin1String(name)));
    return options.value(name);
}

GraphSession::Options sessionOptions(const QCommandLineParser& options)
{
    return { options.value("settings"), options.value("cache-dir"), options.isSet("quiet") };
}

bool isCsv(const QString& path)
{
    // The test is case-insensitive, so DATA.CSV counts as CSV.
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
}

Matrix openDataset(const QString& path)
{
    // A data set may be named with or without its .vki extension; this check gives a plain message
    // before the Matrix constructor is tried.
    if (!QFileInfo::exists(path) && !QFileInfo::exists(path + QStringLiteral(".vki")))
        fail(QStringLiteral("%1: no such file").arg(path));
    try {
        return Matrix(path, DataFile::ReadOnly);
    } catch (const std::exception& e) {
        // Errors from opening are rethrown with the path in front.
        fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(e.what())));
    }
}

/// A CSV input becomes a data set in the cache directory, named by its path and content,
/// so the same file keeps the same data set (and its cached results) from run to run.
Matrix openInput(const QString& path, GraphSession& session)
{
    if (!isCsv(path))
        return openDataset(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // The absolute path and then the whole content feed the SHA-1, so the same bytes at another
    // path, or an edited file at the same path, give another name; addData reads the file to its
    // end.
    hash.addData(QFileInfo(path).absoluteFilePath().toUtf8());
    hash.addData(&file);
    const QDir imports(session.cache().directory().absoluteFilePath(QStringLiteral("imported")));
    const QString name = QString::fromLatin1(hash.result().toHex());
    const QString target = imports.filePath(name + QStringLiteral(".vki"));
    // An existing index is taken as a finished import and reused without reading the CSV again.
    if (!QFileInfo::exists(target)) {
        // Built under another name and renamed when complete: an interrupted import is
        // never taken for a finished one.
        const QString partial = imports.filePath(name + QStringLiteral(".partial"));
        DatasetCsv::importFile(path, partial);
        // Clears a numbers file left by a run stopped between the two renames, since QFile::rename
        // does not replace an existing file.
        QFile::remove(imports.filePath(name + QStringLiteral(".vkd")));
        // The numbers file moves first and the index last, so the index that the check above looks
        // for appears only once both files are in place.
        if (!QFile::rename(partial + QStringLiteral(".vkd"), imports.filePath(name + ".vkd"))
            || !QFile::rename(partial + QStringLiteral(".vki"), target))
            fail(QStringLiteral("cannot store the imported data set in %1").arg(imports.path()));
    }
    return openDataset(target);
}

void requireColumn(const Matrix& dataset, const QString& column, const QString& file)
{
    if (dataset->metadata().hasColumn(column))
        return;
    QStringList columns;
    const MetadataTable& table = dataset->metadata();
    // The existing column names are listed in the error.
    for (int c = 0; c < table.columnCount(); ++c)
        columns.append(table.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    fail(QStringLiteral("%1: no column '%2' (columns: %3)")
             .arg(file, column, columns.join(QStringLiteral(", "))));
}

/// Copies @p result to a data set or CSV file of the user's choice, without the cache's
/// own bookkeeping.
void writeResult(const Matrix& result, const QString& path)
{
    // A CSV path receives the result as text; any other path becomes a data set filled by copying
    // every part of the result.
    if (isCsv(path)) {
        DatasetCsv::exportFile(result, path);
        return;
    }
    DatasetCsv::createDataSet(path, [&](const Matrix& output) {
        MatrixCopy copy;
        copy.parts = MatrixCopy::CopyAll;
        copy.source = result;
        copy.destination = output;
        copy.start();
        output->properties().remove(QStringLiteral("cached"));
    });
}

/// The files a path stands for: a data set is its metadata file and its numbers file.
QStringList filesOf(const QString& path)
{
    if (path.isEmpty())
        return {};
    // These are single files; anything else is a data set standing for three names, e.g. "a" gives
    // a, a.vki and a.vkd, and "a.vki" gives a.vki twice and a.vkd.
    if (isCsv(path) || path.endsWith(QLatin1String(".2dm"))
        || path.endsWith(QLatin1String(".json")))
        return { path };
    const QString base = path.endsWith(QLatin1String(".vki")) ? path.chopped(4) : path;
    return { path, base + QStringLiteral(".vki"), base + QStringLiteral(".vkd") };
}

QString canonical(const QString& path)
{
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist yet, so an output still to be
    // written falls back to its cleaned absolute path and can still match an input.
    return resolved.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : resolved;
}

/// Refuses to write over one of the inputs: the output would replace what is being read.
void requireNewOutput(const QString& output, const QStringList& inputs)
{
    // Collects the canonical names of every file the inputs stand for; the output fails if any of
    // its own files is among them.
    QSet<QString> read;
    for (const QString& input : inputs) {
        for (const QString& file : filesOf(input))
            read.insert(canonical(file));
    }
    for (const QString& file : filesOf(output)) {
        if (read.contains(canonical(file)))
            fail(QStringLiteral("the output %1 would replace an input file").arg(output));
    }
}

/// The nodes read a cell that is not a number as 0: a column they compute with must hold
/// numbers (or nothing), or the fit or prediction would silently use made-up zeros.
void requireNumbers(const Matrix& dataset, const QString& column, const QString& file)
{
    const MetadataTable& table = dataset->metadata();
    for (quint64 row = 0; row < dataset->samples(); ++row) {
        const QVariant value = table.value(int(row), column);
        bool number = value.isNull();
        if (!number)
            value.toDouble(&number);
        if (!number)
            fail(QStringLiteral("%1: sample %2: column '%3' holds '%4', which is not a number")
                     .arg(file)
                     .arg(row + 1)
                     .arg(column, value.toString()));
    }
}

/// The model as this program's own object, through its serialised form.
std::unique_ptr<MathModel2DLeastSquare> ownCopy(const MathModel2D& model)
{
    QByteArray bytes;
    {
        // The buffer and its stream live only in this block, so writing is finished before the
        // bytes are read back.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream stream(&buffer);
        model->write(stream);
    }
    auto copy = std::make_unique<MathModel2DLeastSquare>();
    QDataStream stream(bytes);
    copy->read(stream);
    return copy;
}

/// Refuses a model file the toolkit would load without complaint but could not predict
/// with: anything that is not a model saved together with its fit statistics.
QString requireModelFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // Reads the file straight into a least-square model; a stream error or fewer than 3 input
    // points rejects it, and the intensity column is returned so the samples can be checked for it
    // before the graph runs.
    MathModel2DLeastSquare probe;
    QDataStream stream(&file);
    probe.read(stream);
    if (stream.status() != QDataStream::Ok || probe.inputCount() < 3)
        fail(QStringLiteral("%1 is not a calibration model with its fit statistics (save one "
                            "with 'calibrate fit ... -o FILE.2dm')")
                 .arg(path));
    return probe.intensityColumn;
}

double probabilityOption(const QCommandLineParser& options, const char* name)
{
    if (!options.isSet(name))
        return 0.05;
    bool ok = false;
    const double value = options.value(name).toDouble(&ok);
    // Written as a negated range so NaN, for which both comparisons are false, is refused as well;
    // an unset option gives 0.05.
    if (!ok || !(value > 0.0 && value < 1.0))
        fail(QStringLiteral("--%1 takes a probability between 0 and 1").arg(QLatin1String(name)));
    return value;
}

CalibrationReport::Levels reportLevels(const QCommandLineParser& options)
{
    CalibrationReport::Levels levels;
    levels.alpha = probabilityOption(options, "alpha");
    levels.beta = probabilityOption(options, "beta");
    if (options.isSet("k")) {
        bool ok = false;
        levels.k = options.value("k").toDouble(&ok);
        // !(k > 0) also refuses NaN, and isfinite refuses infinity.
        if (!ok || !(levels.k > 0.0) || !std::isfinite(levels.k))
            fail(QStringLiteral("--k takes a number above 0"));
    }
    return levels;
}

void requirePlotFile(const QCommandLineParser& options)
{
    if (!options.isSet("plot"))
        return;
    const QString path = options.value("plot");
    // Checked before any work, so a wrong plot name fails before files are read or written.
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)
        && !path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
        fail(QStringLiteral("--plot takes a .png or .svg file"));
}

void savePlot(const QString& path, const Charts::CalibrationPlotData& data)
{
    QString message;
    // The picture is 960 by 680; a failed save hands its reason back through message.
    if (!Charts::CalibrationPlot(data).save(path, QSize(960, 680), &message))
        fail(message);
}

void printModel(const MathModel2D& model)
{
    const auto line = ownCopy(model);
    QTextStream out(stdout);
    // Ten significant digits, more than the report's six.
    auto number = [](double value) { return QString::number(value, 'g', 10); };
    out << "Calibration line: " << line->equation() << '\n'
        << "Concentration column: " << line->concentrationColumn << '\n'
        << "Intensity column: " << line->intensityColumn << '\n'
        << "Points: " << line->inputCount() << '\n'
        << "Slope b1: " << number(line->b1()) << " (sd " << number(line->b1Sd()) << ")\n"
        << "Intercept b0: " << number(line->b0()) << " (sd " << number(line->b0Sd()) << ")\n"
        << "Residual standard deviation: " << number(line->residualSd()) << '\n'
        << "R^2: " << number(line->rSquared()) << '\n';
}

QString labelColumn(const Matrix& result, const QStringList& skip)
{
    const MetadataTable& table = result->metadata();
    // Picks the first column, not in skip, whose row-0 value is a string; a data set without
    // samples has none, and an empty name means no label column is printed.
    for (int c = 0; c < table.columnCount(); ++c) {
        const QString name = table.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        if (skip.contains(name) || result->samples() == 0)
            continue;
        const QVariant first = table.index(0, c).data(Qt::UserRole);
        // Only row 0 decides: a column whose first cell is a number is not chosen even if later
        // cells are text.
        if (first.type() == QVariant::String)
            return name;
    }
    return QString();
}

void printPredictions(const Matrix& result, const QString& intensityColumn,
                      const QString& concentrationColumn)
{
    const QString deviationColumn = concentrationColumn + QStringLiteral("_SD");
    const QString label = labelColumn(
        result, { intensityColumn, concentrationColumn, deviationColumn });
    const MetadataTable& table = result->metadata();
    QHash<QString, int> columns;
    // QHash::insert keeps the last index when two headers share a name.
    for (int c = 0; c < table.columnCount(); ++c)
        columns.insert(table.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), c);
    auto cell = [&](int row, const QString& column) -> QVariant {
        // A column the result lacks gives an invalid QVariant, which prints as empty text or as
        // "-".
        const int c = columns.value(column, -1);
        return c < 0 ? QVariant() : table.index(row, c).data(Qt::UserRole);
    };
    QTextStream out(stdout);
    // The field width goes back to 0 before each separator so the spaces are not padded; the
    // widths are 6 for the number, 14 for label and intensity, 16 for concentration.
    out << qSetFieldWidth(6) << "#" << qSetFieldWidth(0) << ' ';
    if (!label.isEmpty())
        out << qSetFieldWidth(14) << label << qSetFieldWidth(0) << ' ';
    out << qSetFieldWidth(14) << intensityColumn << qSetFieldWidth(16) << concentrationColumn
        << qSetFieldWidth(0) << "   +/- (95 %)\n";
    for (quint64 row = 0; row < result->samples(); ++row) {
        const int r = int(row);
        out << qSetFieldWidth(6) << (row + 1) << qSetFieldWidth(0) << ' ';
        if (!label.isEmpty())
            out << qSetFieldWidth(14) << cell(r, label).toString() << qSetFieldWidth(0) << ' ';
        const QVariant deviation = cell(r, deviationColumn);
        const QVariant concentration = cell(r, concentrationColumn);
        // A missing concentration prints as "-", any other with 7 significant digits.
        out << qSetFieldWidth(14) << cell(r, intensityColumn).toString() << qSetFieldWidth(16)
            << (concentration.isNull() ? QStringLiteral("-")
                                       : QString::number(concentration.toDouble(), 'g', 7))
            << qSetFieldWidth(0);
        // The deviation is appended only where the row has one.
        if (!deviation.isNull())
            out << "   +/- " << QString::number(deviation.toDouble(), 'g', 7);
        out << '\n';
    }
}

} // namespace

namespace Commands {

int nodes(Toolkit* toolkit)
{
    QTextStream out(stdout);
    out << toolkit->name() << ' ' << toolkit->version() << '\n';
    // One tab-separated line per factory: type name, title, description.
    for (const kavrin::FactoryInfo& info : toolkit->factories())
        out << info.typeName << "\t" << info.title << "\t" << info.description << '\n';
    return 0;
}

int importCsv(const QCommandLineParser& options, const QStringList& arguments)
{
    const QString csv = requiredArgument(arguments, 0, "CSV file");
    const QString name = requiredOption(options, "output");
    // Checked before importing, so an output named like the CSV fails before anything is written.
    requireNewOutput(name, { csv });
    const Matrix dataset = DatasetCsv::importFile(csv, name);
    // The quint64 counts are cast to match %llu.
    std::printf("%s: %llu samples, %llu wavelengths, %d metadata columns\n",
                qPrintable(dataset->metaFileName()), (unsigned long long)dataset->samples(),
                (unsigned long long)dataset->wavelengths(), dataset->metadata().columnCount());
    return 0;
}

int exportCsv(const QCommandLineParser& options, const QStringList& arguments)
{
    const QString input = requiredArgument(arguments, 0, "data set");
    const QString output = requiredOption(options, "output");
    requireNewOutput(output, { input });
    const Matrix dataset = openDataset(input);
    DatasetCsv::exportFile(dataset, output);
    return 0;
}

int show(const QStringList& arguments)
{
    const Matrix dataset = openDataset(requiredArgument(arguments, 0, "data set"));
    QTextStream out(stdout);
    out << "File: " << dataset->metaFileName() << '\n'
        << "Samples: " << dataset->samples() << '\n'
        << "Wavelengths: " << dataset->wavelengths() << '\n';
    const QVariantMap properties = dataset->properties();
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        if (it.key() == QLatin1String("samples") || it.key() == QLatin1String("wavelengths"))
            continue;
        // Wrapped in a one-element array so any value, a scalar included, makes a document; the
        // compact text is then "[...]" and mid strips the brackets, e.g. [3] prints as 3.
        const QByteArray value = QJsonDocument::fromVariant(QVariantList { it.value() })
                                     .toJson(QJsonDocument::Compact);
        out << "Property " << it.key() << ": " << value.mid(1, value.size() - 2) << '\n';
    }
    CsvTable table = DatasetCsv::toTable(dataset);
    const int metadataColumns = dataset->metadata().columnCount();
    // Only the first metadataColumns header names and cells of each row are kept; the table's
    // later columns are dropped.
    table.header = table.header.mid(0, metadataColumns);
    for (QStringList& row : table.rows)
        row = row.mid(0, metadataColumns);
    table.separator = QLatin1Char('\t');
    out << "Metadata:\n" << table.toCsv();
    return 0;
}

int fit(Toolkit* toolkit, const QCommandLineParser& options, const QStringList& arguments)
{
    // Option values are checked before the session is made, so a bad --alpha or --plot fails
    // before any file is opened.
    const CalibrationReport::Levels levels = reportLevels(options);
    requirePlotFile(options);
    GraphSession session(toolkit, sessionOptions(options));
    const QString standardsFile = requiredArgument(arguments, 0, "STANDARDS");
    const QString concentration = requiredOption(options, "concentration");
    const QString intensity = requiredOption(options, "intensity");
    // The model file must not be the standards file or one of its parts, since the saver writes it
    // during the run.
    if (options.isSet("output"))
        requireNewOutput(options.value("output"), { standardsFile });
    const Matrix standards = openInput(standardsFile, session);
    requireColumn(standards, concentration, standardsFile);
    requireColumn(standards, intensity, standardsFile);
    // Presence is checked first so a missing column is reported as missing rather than through the
    // number check.
    requireNumbers(standards, concentration, standardsFile);
    requireNumbers(standards, intensity, standardsFile);
    if (options.isSet("sd")) {
        requireColumn(standards, options.value("sd"), standardsFile);
        requireNumbers(standards, options.value("sd"), standardsFile);
    }

    // Builds standards, then fit, then an optional saver, then a sink; with --output the saver
    // sits between fit and sink, so the printed model is the one that passed through the saver.
    kavrin::Node* source = session.addNode(new DataSource(standards), "standards", "Standards");
    kavrin::Node* creator = session.createNode("Create2DModel", "fit");
    session.setParameter(creator, "concentration", concentration);
    session.setParameter(creator, "intensity", intensity);
    if (options.isSet("sd"))
        session.setParameter(creator, "uncertainties", options.value("sd"));
    session.connectPorts(source, matrixOutput, creator, matrixInput);
    kavrin::Node* last = creator;
    if (options.isSet("output")) {
        kavrin::Node* saver = session.createNode("SaveLoadModel", "save");
        session.setParameter(saver, "file", options.value("output"));
        session.connectPorts(creator, modelOutput, saver, "1input(MathModel2D)");
        last = saver;
    }
    auto* sink = new ModelSink;
    session.addNode(sink, "model", "Model");
    // last is either the fit or the saver, and both are connected through the same output port
    // name.
    session.connectPorts(last, modelOutput, sink, "1input(MathModel2D)");

    QString error;
    if (!session.run(&error))
        fail(error);
    printModel(sink->value());
    // The report and the plot use this program's own copy of the line.
    const auto line = ownCopy(sink->value());
    if (options.isSet("report"))
        std::fputs(qPrintable(CalibrationReport::limits(*line, levels)), stdout);
    if (options.isSet("plot"))
        savePlot(options.value("plot"),
                 CalibrationReport::plotData(*line, levels.alpha, &standards,
                                             options.value("sd"), nullptr));
    return 0;
}

int predict(Toolkit* toolkit, const QCommandLineParser& options, const QStringList& arguments)
{
    requirePlotFile(options);
    GraphSession session(toolkit, sessionOptions(options));
    const QString samplesFile = requiredArgument(arguments, 0, "SAMPLES");
    // Equal isSet values mean both or neither option was given; exactly one is required.
    if (options.isSet("model") == options.isSet("standards"))
        fail(QStringLiteral("give either --model or --standards"));
    if (options.isSet("determinations") && options.isSet("determinations-column"))
        fail(QStringLiteral("give either --determinations or --determinations-column"));

    // Unset options give empty paths, for which filesOf returns nothing, so only the inputs
    // actually given are checked.
    if (options.isSet("output"))
        requireNewOutput(options.value("output"),
                         { samplesFile, options.value("model"), options.value("standards") });

    kavrin::Node* modelSource = nullptr;
    Matrix standards;
    QString intensityColumn;
    if (options.isSet("model")) {
        const QString modelFile = options.value("model");
        // The file's intensity column is known before the run, so the samples can be checked for
        // it below.
        intensityColumn = requireModelFile(modelFile);
        // The model source is either a loader of the file or a fit of the standards; the code
        // below connects it the same way in both cases.
        modelSource = session.createNode("SaveLoadModel", "model");
        session.setParameter(modelSource, "file", modelFile);
    } else {
        const QString standardsFile = options.value("standards");
        const QString concentration = requiredOption(options, "concentration");
        const QString intensity = requiredOption(options, "intensity");
        standards = openInput(standardsFile, session);
        requireColumn(standards, concentration, standardsFile);
        requireColumn(standards, intensity, standardsFile);
        requireNumbers(standards, concentration, standardsFile);
        requireNumbers(standards, intensity, standardsFile);
        if (options.isSet("sd")) {
            requireColumn(standards, options.value("sd"), standardsFile);
            requireNumbers(standards, options.value("sd"), standardsFile);
        }
        intensityColumn = intensity;
        kavrin::Node* source
            = session.addNode(new DataSource(standards), "standards", "Standards");
        modelSource = session.createNode("Create2DModel", "fit");
        session.setParameter(modelSource, "concentration", concentration);
        session.setParameter(modelSource, "intensity", intensity);
        if (options.isSet("sd"))
            session.setParameter(modelSource, "uncertainties", options.value("sd"));
        session.connectPorts(source, matrixOutput, modelSource, matrixInput);
    }

    const Matrix samples = openInput(samplesFile, session);
    requireColumn(samples, intensityColumn, samplesFile);
    requireNumbers(samples, intensityColumn, samplesFile);
    kavrin::Node* samplesSource = session.addNode(new DataSource(samples), "samples", "Samples");
    kavrin::Node* predictor = session.createNode("Predict2DModel", "predict");
    if (options.isSet("determinations")) {
        bool ok = false;
        // Either one constant count for every sample, or (below) a column holding each sample's
        // count; giving both was refused above.
        const int count = options.value("determinations").toInt(&ok);
        if (!ok || count < 1)
            fail(QStringLiteral("--determinations takes a whole number of at least 1"));
        session.setParameter(predictor, "detConstant", count);
    } else if (options.isSet("determinations-column")) {
        const QString column = options.value("determinations-column");
        requireColumn(samples, column, samplesFile);
        session.setParameter(predictor, "determinationCount", column);
    }
    session.connectPorts(samplesSource, matrixOutput, predictor, matrixInput);
    // The same model feeds both the predictor and a sink, so the model actually used can be read
    // after the run.
    session.connectPorts(modelSource, modelOutput, predictor, "1inputModel(MathModel2D)");
    auto* modelSink = new ModelSink;
    session.addNode(modelSink, "model-seen", "Model");
    session.connectPorts(modelSource, modelOutput, modelSink, "1input(MathModel2D)");
    auto* sink = new DataSink;
    session.addNode(sink, "result", "Result");
    session.connectPorts(predictor, matrixOutput, sink, matrixInput);

    QString error;
    if (!session.run(&error))
        fail(error);
    const MathModel2D model = modelSink->value();
    // Checks against the column named by the model that ran, which also covers the --standards
    // branch, where no model file was read.
    requireColumn(samples, model->intensityColumn, samplesFile);
    printPredictions(sink->value(), model->intensityColumn, model->concentrationColumn);
    if (options.isSet("output"))
        writeResult(sink->value(), options.value("output"));
    if (options.isSet("plot")) {
        const Matrix result = sink->value();
        // The plot uses alpha 0.05; standards are drawn only in the --standards branch, where that
        // Matrix was opened.
        savePlot(options.value("plot"),
                 CalibrationReport::plotData(*ownCopy(model), 0.05,
                                             standards ? &standards : nullptr,
                                             options.value("sd"), &result));
    }
    return 0;
}

int runGraph(Toolkit* toolkit, const QCommandLineParser& options, const QStringList& arguments)
{
    const QString graphFile = requiredArgument(arguments, 0, "GRAPH.json");
    QFile file(graphFile);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1: %2").arg(graphFile, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject())
        fail(QStringLiteral("%1: not a graph: %2")
                 .arg(graphFile,
                      parseError.error == QJsonParseError::NoError
                          ? QStringLiteral("the top level is not an object")
                          : parseError.errorString()));
    const QDir base = QFileInfo(graphFile).absoluteDir();
    // Relative paths resolve against the graph file's directory, not the working directory:
    // "data/a.csv" in /x/g.json becomes /x/data/a.csv, and an empty path stays empty.
    auto resolve = [&](const QString& path) {
        return path.isEmpty() ? path : QDir::cleanPath(base.absoluteFilePath(path));
    };

    GraphSession session(toolkit, sessionOptions(options));
    // A sink to report after the run; model tells a ModelSink from a DataSink for the cast below.
    struct Output
    {
        QString id;
        kavrin::Node* node;
        QString file;
        bool model;
    };
    QVector<Output> outputs;
    // The graph file itself counts as an input, so no output may replace it.
    QStringList sourceFiles { graphFile };
    const QJsonArray nodes = document.object().value("nodes").toArray();
    if (nodes.isEmpty())
        fail(QStringLiteral("%1: the graph has no \"nodes\"").arg(graphFile));
    for (const QJsonValue& value : nodes) {
        const QJsonObject description = value.toObject();
        const QString id = description.value("id").toString();
        const QString type = description.value("type").toString();
        if (id.isEmpty() || type.isEmpty())
            fail(QStringLiteral("%1: every node needs an \"id\" and a \"type\"").arg(graphFile));
        const QString path = resolve(description.value("file").toString());
        kavrin::Node* node = nullptr;
        if (type == QLatin1String("source")) {
            if (path.isEmpty())
                fail(QStringLiteral("%1: source '%2' needs a \"file\"").arg(graphFile, id));
            sourceFiles.append(path);
            // Sources are opened, and CSV files imported, while the description is being read.
            node = session.addNode(new DataSource(openInput(path, session)), id, id);
        } else if (type == QLatin1String("sink")) {
            node = session.addNode(new DataSink, id, id);
            outputs.append({ id, node, path, false });
        } else if (type == QLatin1String("model-sink")) {
            node = session.addNode(new ModelSink, id, id);
            outputs.append({ id, node, path, true });
        } else {
            // Any other type is created by its factory type name.
            node = session.createNode(type, id);
        }
        const QJsonObject parameters = description.value("parameters").toObject();
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            QVariant parameter = it.value().toVariant();
            // A parameter named "file" is resolved the same way as a node's "file".
            if (it.key() == QLatin1String("file"))
                parameter = resolve(parameter.toString());
            session.setParameter(node, it.key(), parameter);
        }
    }
    // Outputs are checked only after every node is read, so sources listed after a sink are
    // counted too.
    for (const Output& output : qAsConst(outputs))
        requireNewOutput(output.file, sourceFiles);
    for (const QJsonValue& value : document.object().value("edges").toArray()) {
        const QJsonObject edge = value.toObject();
        kavrin::Node* from = session.node(edge.value("from").toString());
        kavrin::Node* to = session.node(edge.value("to").toString());
        // Unknown node ids fail here; port names are left to connectPorts.
        if (!from || !to)
            fail(QStringLiteral("%1: an edge names an unknown node: %2 -> %3")
                     .arg(graphFile, edge.value("from").toString(), edge.value("to").toString()));
        session.connectPorts(from, edge.value("output").toString(), to,
                             edge.value("input").toString());
    }

    QString error;
    if (!session.run(&error))
        fail(error);
    for (const Output& output : qAsConst(outputs)) {
        if (output.model) {
            std::printf("%s:\n", qPrintable(output.id));
            // printf output is flushed before printModel writes through its own QTextStream
            // buffer, so the id line comes first.
            std::fflush(stdout);
            printModel(static_cast<ModelSink*>(output.node)->value());
            // A model sink with a file fails only after its model is printed and after outputs
            // earlier in the list were written.
            if (!output.file.isEmpty())
                fail(QStringLiteral("model-sink '%1': use a SaveLoadModel node to save models")
                         .arg(output.id));
            continue;
        }
        // The static_cast relies on the model flag set when the node was made.
        const Matrix result = static_cast<DataSink*>(output.node)->value();
        std::printf("%s: %llu samples, %llu wavelengths\n", qPrintable(output.id),
                    (unsigned long long)result->samples(),
                    (unsigned long long)result->wavelengths());
        if (!output.file.isEmpty())
            writeResult(result, output.file);
    }
    return 0;
}

} // namespace Commands

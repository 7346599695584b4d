/*
 * Runs the built host as a child process in a temporary directory that holds the example CSV files
 * and the fixtures of one data row, then checks its exit status, its standard error and the SHA-1
 * digest of every file before and after. The data rows cover each kind of input in turn, and every
 * message is matched exactly. Two further tests open Matrix data sets directly: one checks that an
 * import replaces an existing data set, the other that a data set opened with ReadWriteTruncate
 * and closed unchanged can be opened again.
 */
#include "data/datafile.h"
#include "data/matrix.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Malformed input at every entry point a user reaches through the command-line host:
// data-set files, model files, CSV files, graph files, settings and arguments. Each is
// refused with one clear message and a non-zero exit status, without a crash, without a
// partial output file and without a change to any input file.
class tst_BadInput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hostRefuses_data();
    void hostRefuses();
    void importReplacesWholeDataSet();
    void truncatedDataSetSavesWhole();
};

namespace
{

// The host prints this line when it gets no command; used by the row that passes no arguments.
const QString usageLine = QStringLiteral("usage: calibrate COMMAND [options]");
// Shared by the five broken-model rows; %1 becomes the model file's name.
const QString notAModel = QStringLiteral(
    "calibrate: %1 is not a calibration model with its fit statistics (save one with "
    "'calibrate fit ... -o FILE.2dm')");

// Every file under @p root with its content digest, by path relative to @p root.
QMap<QString, QByteArray> files(const QString& root)
{
    // Keys are paths relative to root with '/' separators, so the later check on names starting
    // with "cache/" works; a file that cannot be opened is still listed, with an empty digest.
    QMap<QString, QByteArray> found;
    // QDir::Hidden includes dot files, so a hidden file the host leaves behind is also caught.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QByteArray digest;
        if (file.open(QIODevice::ReadOnly))
            digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
        found.insert(QDir(root).relativeFilePath(path), digest);
    }
    return found;
}

// The outcome of one host run; errorLines is standard error split into lines with empty lines
// dropped.
struct Result {
    int exitCode;
    QProcess::ExitStatus status;
    QStringList errorLines;
};

// Runs the built host in @p directory. Unless the arguments name their own settings, a
// settings file and a cache directory of the test are given.
Result calibrate(const QString& directory, const QStringList& arguments)
{
    // "--quiet" always goes first. A settings file and cache directory inside the test directory
    // are added only when the caller names no settings of its own, so the settings rows control
    // both.
    QStringList all { QStringLiteral("--quiet") };
    if (!arguments.contains(QStringLiteral("--settings")))
        all << QStringLiteral("--settings") << QStringLiteral("settings.ini")
            << QStringLiteral("--cache-dir") << QStringLiteral("cache");
    QProcess process;
    process.setWorkingDirectory(directory);
    // TOOLKIT_HOST_FILE is the host's path, given to the build as a macro.
    process.start(QStringLiteral(TOOLKIT_HOST_FILE), all + arguments);
    // After 120 s the run counts as a crash with exit code -1, so hostRefuses fails on its
    // NormalExit check.
    if (!process.waitForFinished(120000))
        return { -1, QProcess::CrashExit, { QStringLiteral("timed out") } };
    const QString error = QString::fromUtf8(process.readAllStandardError());
    return { process.exitCode(), process.exitStatus(),
        error.split(QLatin1Char('\n'), Qt::SkipEmptyParts) };
}

} // namespace

// Each row names the fixtures to copy in, the host arguments and the single error line expected.
void tst_BadInput::hostRefuses_data()
{
    QTest::addColumn<QStringList>("fixtures");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // standards.csv and unknowns.csv (the examples) are always beside the fixtures; %dir%
    // in a message stands for the directory they are in.
    auto row
        = [](const char* name, const QStringList& fixtures, const QStringList& arguments,
              const QString& message) { QTest::newRow(name) << fixtures << arguments << message; };
    // A valid fit of the example standards; settings rows append it after their settings so that
    // only the settings can be at fault.
    const QStringList fit { "fit", "standards.csv", "--concentration", "Concentration",
        "--intensity", "Intensity" };
    // Column options to append after a command and its file, so a row can swap in a bad input
    // file.
    const QStringList fitFrom { "--concentration", "Concentration", "--intensity", "Intensity" };

    // Data-set files.
    row("data set: not JSON", { "bad_not_json.vki" }, { "show", "bad_not_json.vki" },
        "calibrate: bad_not_json.vki: Document is not valid");
    row("data set: top level not an object", { "bad_top_level_array.vki" },
        { "show", "bad_top_level_array.vki" },
        "calibrate: bad_top_level_array.vki: Document does not contain valid Object");
    row("data set: empty file", { "bad_empty.vki" }, { "export", "bad_empty.vki", "-o", "out.csv" },
        "calibrate: bad_empty.vki: Document does not contain valid Object");
    row("data set: counts missing", { "bad_counts_missing.vki" },
        QStringList { "fit", "bad_counts_missing.vki" } + fitFrom,
        "calibrate: bad_counts_missing.vki: Can not read number of samples and wavelenghts");
    row("data set: negative count", { "bad_negative_count.vki" },
        { "show", "bad_negative_count.vki" },
        "calibrate: bad_negative_count.vki: Number of samples must be a non-negative integer, "
        "not -2");
    // The data set is handed to predict as a sample file, so the size check also holds on that
    // path, not only in show.
    row("data set: numbers file too short", { "bad_numbers_short.vki", "bad_numbers_short.vkd" },
        { "predict", "--standards", "standards.csv", "--concentration", "Concentration",
            "--intensity", "Intensity", "bad_numbers_short.vki", "-o", "out.vki" },
        "calibrate: bad_numbers_short.vki: Data file is too short: 2 samples of 3 wavelengths "
        "need 36 bytes, but it holds 20 bytes");
    // An empty fixture list leaves the named file absent.
    row("data set: missing", {}, { "show", "nothere.vki" }, "calibrate: nothere.vki: no such file");
    // The refusal must come before out.csv is created; a stray out.csv fails the leftover check in
    // hostRefuses.
    row("data set: no columns to export", { "bad_no_columns.vki", "bad_no_columns.vkd" },
        { "export", "bad_no_columns.vki", "-o", "out.csv" },
        "calibrate: cannot write out.csv: the data set has no columns");

    // Model files.
    for (const char* model :
        { "bad_model_empty.2dm", "bad_model_truncated.2dm", "bad_model_without_statistics.2dm",
            "bad_model_huge_name.2dm", "bad_model_odd_name_length.2dm" })
        QTest::addRow("model: %s", model)
            << QStringList { model }
            << QStringList { "predict", "--model", model, "unknowns.csv", "-o", "out.csv" }
            << notAModel.arg(QLatin1String(model));
    // The "dir:" prefix makes hostRefuses create an empty directory of that name instead of
    // copying a file.
    row("model: a directory", { "dir:line.2dm" },
        { "predict", "--model", "line.2dm", "unknowns.csv" },
        "calibrate: line.2dm: file to open is a directory");
    row("model: missing", {}, { "predict", "--model", "none.2dm", "unknowns.csv" },
        "calibrate: none.2dm: No such file or directory");

    // CSV files.
    row("csv: uneven row", { "bad_uneven_row.csv" },
        { "import", "bad_uneven_row.csv", "-o", "out" },
        "calibrate: bad_uneven_row.csv: line 3: expected 2 fields, found 3");
    row("csv: unclosed quote", { "bad_unclosed_quote.csv" },
        { "import", "bad_unclosed_quote.csv", "-o", "out" },
        "calibrate: bad_unclosed_quote.csv: line 2: a quoted field is not closed");
    row("csv: quote inside a field", { "bad_quote_inside_field.csv" },
        { "import", "bad_quote_inside_field.csv", "-o", "out" },
        "calibrate: bad_quote_inside_field.csv: line 2: a quote inside an unquoted field");
    row("csv: empty", { "bad_empty.csv" }, { "import", "bad_empty.csv", "-o", "out" },
        "calibrate: bad_empty.csv: the file holds no header line");
    row("csv: header only", { "fuzz_import_header_only.csv" },
        { "import", "fuzz_import_header_only.csv", "-o", "out" },
        "calibrate: fuzz_import_header_only.csv: the file holds a header line but no samples");
    row("csv: column name stored as a number", { "fuzz_import_name_becomes_number.csv" },
        { "import", "fuzz_import_name_becomes_number.csv", "-o", "out" },
        "calibrate: fuzz_import_name_becomes_number.csv: column '4:00' would be stored as "
        "'400', which reads as a wavelength");
    row("csv: column name stored with a leading byte order mark",
        { "fuzz_import_name_starts_with_mark.csv" },
        { "import", "fuzz_import_name_starts_with_mark.csv", "-o", "out" },
        QString::fromUtf8("calibrate: fuzz_import_name_starts_with_mark.csv: column ';\xEF\xBB\xBFNote' "
                          "would be stored starting with a byte order mark"));
    row("csv: binary", { "bad_binary.csv" }, { "import", "bad_binary.csv", "-o", "out" },
        "calibrate: bad_binary.csv: line 2: a NUL byte: this is not a text file");
    row("csv: duplicate column", { "bad_duplicate_column.csv" },
        { "import", "bad_duplicate_column.csv", "-o", "out" },
        "calibrate: bad_duplicate_column.csv: column 'Conc' appears twice");
    row("csv: spectrum cell not a number", { "fuzz_import_not_a_number.csv" },
        { "import", "fuzz_import_not_a_number.csv", "-o", "out" },
        "calibrate: fuzz_import_not_a_number.csv: line 3: column 410.5 is not a number: 2#");
    row("csv: spectrum cell beyond a float", { "bad_value_too_large.csv" },
        { "import", "bad_value_too_large.csv", "-o", "out" },
        "calibrate: bad_value_too_large.csv: line 4: column 410 is beyond the range of a "
        "stored number: -4e38");
    row("csv: text concentration", { "bad_text_concentration.csv" },
        QStringList { "fit", "bad_text_concentration.csv" } + fitFrom
            + QStringList { "-o", "out.2dm" },
        "calibrate: bad_text_concentration.csv: sample 2: column 'Concentration' holds 'ten', "
        "which is not a number");
    row("csv: text intensity of a sample", { "bad_text_intensity.csv" },
        { "predict", "--standards", "standards.csv", "--concentration", "Concentration",
            "--intensity", "Intensity", "bad_text_intensity.csv", "-o", "out.csv" },
        "calibrate: bad_text_intensity.csv: sample 2: column 'Intensity' holds 'strong', which "
        "is not a number");
    // Fitting errors are reported with the model-creation step's name in front instead of a file
    // name.
    row("csv: equal concentrations", { "bad_equal_concentrations.csv" },
        QStringList { "fit", "bad_equal_concentrations.csv" } + fitFrom
            + QStringList { "-o", "out.2dm" },
        "calibrate: Create calibration model: Singular values for input concentration variance.");
    row("csv: one standard", { "bad_one_standard.csv" },
        QStringList { "fit", "bad_one_standard.csv" } + fitFrom + QStringList { "-o", "out.2dm" },
        "calibrate: Create calibration model: Unable to create model with less than two inputs.");
    row("csv: missing", {}, QStringList { "fit", "nothere.csv" } + fitFrom,
        "calibrate: nothere.csv: No such file or directory");

    // Graph files.
    row("graph: not JSON", { "bad_graph_not_json.json" }, { "run", "bad_graph_not_json.json" },
        "calibrate: bad_graph_not_json.json: not a graph: unterminated array");
    row("graph: top level not an object", { "bad_graph_top_level_array.json" },
        { "run", "bad_graph_top_level_array.json" },
        "calibrate: bad_graph_top_level_array.json: not a graph: the top level is not an object");
    row("graph: no nodes", { "bad_graph_no_nodes.json" }, { "run", "bad_graph_no_nodes.json" },
        "calibrate: bad_graph_no_nodes.json: the graph has no \"nodes\"");
    row("graph: unknown node type", { "bad_graph_unknown_type.json" },
        { "run", "bad_graph_unknown_type.json" },
        "calibrate: unknown node type 'Frobnicator' (known: Create2DModel, Predict2DModel, "
        "SaveLoadModel)");
    row("graph: duplicate node id", { "bad_graph_duplicate_id.json" },
        { "run", "bad_graph_duplicate_id.json" }, "calibrate: two nodes are named 'x'");
    row("graph: edge to an unknown node", { "bad_graph_unknown_edge_end.json" },
        { "run", "bad_graph_unknown_edge_end.json" },
        "calibrate: bad_graph_unknown_edge_end.json: an edge names an unknown node: standards -> "
        "nowhere");
    row("graph: no such port", { "bad_graph_no_such_port.json" },
        { "run", "bad_graph_no_such_port.json" },
        "calibrate: standards 2output(Spectrum) -> Create calibration model 1input(Matrix): no "
        "such output port");
    // The missing source is reported with its absolute path, hence %dir%, which hostRefuses
    // replaces.
    row("graph: missing source file", { "bad_graph_missing_source.json" },
        { "run", "bad_graph_missing_source.json" },
        "calibrate: %dir%/missing.csv: No such file or directory");
    row("graph: sink over a source", { "bad_graph_sink_over_source.json" },
        { "run", "bad_graph_sink_over_source.json" },
        "calibrate: the output %dir%/unknowns.csv would replace an input file");
    row("graph: model file missing", { "bad_graph_model_file_missing.json" },
        { "run", "bad_graph_model_file_missing.json" },
        "calibrate: Save/Load calibration model: Can not open file to load model.");

    // Settings.
    row("settings: empty cache directory", { "bad_settings_empty_cache.ini" },
        QStringList { "--settings", "bad_settings_empty_cache.ini" } + fit,
        "calibrate: bad_settings_empty_cache.ini: the setting Cache/directory is empty");
    row("settings: cache directory is a file", { "bad_settings_cache_is_file.ini" },
        QStringList { "--settings", "bad_settings_cache_is_file.ini" } + fit,
        "calibrate: the cache directory standards.csv (setting Cache/directory in "
        "bad_settings_cache_is_file.ini) is not a writable directory");
    row("settings: value of an unknown type", { "bad_settings_unknown_type.ini" },
        QStringList { "--settings", "bad_settings_unknown_type.ini" } + fit,
        "calibrate: bad_settings_unknown_type.ini: the setting Cache/directory is not a "
        "directory path");
    row("settings: binary file", { "bad_settings_binary.ini" },
        QStringList { "--settings", "bad_settings_binary.ini" } + fit,
        "calibrate: bad_settings_binary.ini is not a settings file (INI)");
    row("settings: a CSV file", {}, QStringList { "--settings", "unknowns.csv" } + fit,
        "calibrate: unknowns.csv is not a settings file (INI)");
    row("settings: a directory", { "dir:settings" }, QStringList { "--settings", "settings" } + fit,
        "calibrate: settings is a directory, not a settings file");
    // new.ini does not exist beforehand; hostRefuses allows it to be left behind.
    row("settings: cache directory option is a file", {},
        { "--settings", "new.ini", "--cache-dir", "unknowns.csv", "fit", "standards.csv",
            "--concentration", "Concentration", "--intensity", "Intensity" },
        "calibrate: the cache directory unknowns.csv (--cache-dir) is not a writable directory");

    // Command-line arguments.
    row("arguments: none", {}, {}, usageLine);
    row("arguments: unknown command", {}, { "frobnicate" },
        "calibrate: unknown command 'frobnicate'");
    row("arguments: unknown option", {}, { "--frob", "nodes" },
        "calibrate: Unknown option 'frob'.");
    row("arguments: option without value", {}, { "predict", "--model" },
        "calibrate: Missing value after '--model'.");
    row("arguments: no output", {}, { "import", "standards.csv" }, "calibrate: missing --output");
    row("arguments: no intensity", {},
        { "fit", "standards.csv", "--concentration", "Concentration" },
        "calibrate: missing --intensity");
    row("arguments: no samples", {}, { "predict", "--standards", "standards.csv" },
        "calibrate: missing SAMPLES");
    // The model fixture is broken, yet the expected message is the one about the conflicting
    // options, so those options must be checked before the model is read.
    row("arguments: model and standards", { "bad_model_empty.2dm" },
        { "predict", "--model", "bad_model_empty.2dm", "--standards", "standards.csv",
            "unknowns.csv" },
        "calibrate: give either --model or --standards");
    // Zero, a negative number and text all get the same message.
    for (const char* count : { "0", "-1", "two" })
        QTest::addRow("arguments: determinations %s", count)
            << QStringList()
            << (QStringList { "predict", "--standards", "standards.csv" } + fitFrom
                   + QStringList { "unknowns.csv", "--determinations", count, "-o", "out.csv" })
            << QStringLiteral("calibrate: --determinations takes a whole number of at least 1");
    row("arguments: no such column", {},
        QStringList {
            "fit", "standards.csv", "--concentration", "Conc", "--intensity", "Intensity" },
        "calibrate: standards.csv: no column 'Conc' (columns: Concentration, Intensity, Sample)");
    // Each of these rows names an input as the output; the host must refuse before writing, and
    // the unchanged digests confirm it did.
    row("arguments: output over the samples", {},
        QStringList { "predict", "--standards", "standards.csv" } + fitFrom
            + QStringList { "unknowns.csv", "-o", "unknowns.csv" },
        "calibrate: the output unknowns.csv would replace an input file");
    row("arguments: model over the standards", {}, fit + QStringList { "-o", "standards.csv" },
        "calibrate: the output standards.csv would replace an input file");
    // The input is given by its base name without extension while the output names its .vkd file,
    // so the check must match the data set's own files.
    row("arguments: export over the data set", { "bad_numbers_short.vki", "bad_numbers_short.vkd" },
        { "export", "bad_numbers_short", "-o", "bad_numbers_short.vkd" },
        "calibrate: the output bad_numbers_short.vkd would replace an input file");
    // The output directory does not exist, so the save fails and leaves no model file.
    row("arguments: model into a missing directory", {},
        fit + QStringList { "-o", "none/line.2dm" },
        "calibrate: Save/Load calibration model: Can not open file to save model.");
}

// Copies in the examples and fixtures, records digests, runs the host and then checks exit status,
// messages and files.
void tst_BadInput::hostRefuses()
{
    QFETCH(QStringList, fixtures);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QTemporaryDir dir;
    for (const char* example : { "standards.csv", "unknowns.csv" })
        QVERIFY(QFile::copy(QStringLiteral(TOOLKIT_EXAMPLES "/") + example, dir.filePath(example)));
    for (const QString& fixture : fixtures) {
        // "dir:" fixtures become empty directories named after the prefix.
        if (fixture.startsWith(QLatin1String("dir:")))
            QVERIFY(QDir(dir.path()).mkdir(fixture.mid(4)));
        else
            QVERIFY2(
                QFile::copy(QStringLiteral(TOOLKIT_TEST_DATA "/") + fixture, dir.filePath(fixture)),
                qPrintable(fixture));
    }
    // Digests taken before the run, to prove afterwards that no input changed.
    const QMap<QString, QByteArray> before = files(dir.path());

    // Messages quoting absolute paths use %dir%, known only once the temporary directory exists.
    message.replace(QLatin1String("%dir%"), dir.path());
    const Result result = calibrate(dir.path(), arguments);
    // A crash or timeout fails here; refusal must be a normal exit with a positive code.
    QCOMPARE(result.status, QProcess::NormalExit);
    QVERIFY2(result.exitCode > 0, qPrintable(result.errorLines.join('\n')));
    // One message of the host's own; Qt may add a warning of its own about what it read.
    QVERIFY2(result.errorLines.count(message) == 1, qPrintable(result.errorLines.join('\n')));
    // Any other line starting with "calibrate:" is a second message of the host's own and fails
    // the row.
    for (const QString& line : result.errorLines) {
        if (line != message)
            QVERIFY2(!line.startsWith(QLatin1String("calibrate:")), qPrintable(line));
    }

    // Inputs are as they were; nothing new but the host's own settings and cache.
    const QMap<QString, QByteArray> after = files(dir.path());
    // A deleted input reads back as an empty digest and so shows as changed.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + " changed"));
    // Only the host's settings file and cache may be new; a partial output file would fail here.
    for (const QString& name : after.keys()) {
        if (!before.contains(name))
            QVERIFY2(name == QLatin1String("settings.ini") || name == QLatin1String("new.ini")
                    || name.startsWith(QLatin1String("cache/")),
                qPrintable(name + " was left behind"));
    }
}

// Importing over an existing data set replaces it: nothing of the old one (columns,
// properties, rows) survives into the new one. The fuzzer found imports merging them.
void tst_BadInput::importReplacesWholeDataSet()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("set"));
    {
        // The inner scope ends this Matrix before the host opens the same base name.
        Matrix old(base, DataFile::ReadWrite);
        old->setSamples(5);
        old->property(QStringLiteral("note")) = QStringLiteral("old");
        for (int row = 0; row < 5; ++row)
            old->metadata().setValue(row, QStringLiteral("Old"), row);
    }
    QFile csv(dir.filePath(QStringLiteral("new.csv")));
    QVERIFY(csv.open(QIODevice::WriteOnly));
    // One header line and one sample, so the import must leave exactly one sample.
    csv.write("Sample,Intensity\ns1,3\n");
    csv.close();
    const Result result = calibrate(dir.path(), { "import", "new.csv", "-o", "set" });
    QVERIFY2(result.exitCode == 0, qPrintable(result.errorLines.join('\n')));

    const Matrix imported(base, DataFile::ReadOnly);
    QCOMPARE(imported->samples(), quint64(1));
    // Only the columns of the CSV may remain; the old "Old" column must be gone.
    QCOMPARE(imported->metadata().columnNames(), QStringList({ "Intensity", "Sample" }));
    QVERIFY(!imported->properties().contains(QStringLiteral("note")));
}

// A data set opened to be emptied (ReadWriteTruncate) and closed without new counts kept
// counts that its emptied numbers file no longer held, and never opened again.
void tst_BadInput::truncatedDataSetSavesWhole()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("spectra"));
    QVERIFY(
        QFile::copy(QStringLiteral(TOOLKIT_TEST_DATA "/fuzz_truncate_mode.vki"), base + ".vki"));
    QVERIFY(
        QFile::copy(QStringLiteral(TOOLKIT_TEST_DATA "/fuzz_truncate_mode.vkd"), base + ".vkd"));
    // Owner read and write are set on both copies so the ReadWriteTruncate open can write them,
    // whatever permissions the copies received.
    QFile::setPermissions(base + ".vki", QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(base + ".vkd", QFile::ReadOwner | QFile::WriteOwner);
    {
        // While truncated, the data set still reports the old counts of 2 samples and 3
        // wavelengths, and it is closed without new ones.
        Matrix truncated(base, DataFile::ReadWriteTruncate);
        QCOMPARE(truncated->samples(), quint64(2));
        QCOMPARE(truncated->wavelengths(), quint64(3));
    }
    // Reopening must succeed with the same counts, which the emptied numbers file has to back.
    const Matrix reopened(base, DataFile::ReadOnly);
    QCOMPARE(reopened->samples(), quint64(2));
    QCOMPARE(reopened->wavelengths(), quint64(3));
    // Maps one row from row 0; its third value must read 0, so the emptied numbers file comes back
    // holding zeros at full size.
    DataFile::Mapping row(*reopened, 0, 1);
    QVERIFY(row.data());
    QCOMPARE(row.data()[2], 0.0f);
}

QTEST_GUILESS_MAIN(tst_BadInput)
#include "tst_badinput.moc"

/*
 * Runs the built command-line host as a separate process and checks its exit code, standard
 * output, standard error and the files it leaves behind. Before every test function, and every
 * data row of one, init creates a new temporary directory. calibrate starts the host in that
 * directory with settings and cache pointed into it and gathers the result, and write places input
 * files there. Multi-step tests depend on this shared directory: an import writes set.vki for the
 * following export to read, and a fit writes model.2dm for a later predict to load. Nothing
 * carries over between tests because the directory is replaced each time.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs the built command-line host as a user would.
class tst_Calibrate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void listsTheNodeTypes();
    void importExportRoundTrip();
    void exportImportsAgain_data();
    void exportImportsAgain();
    void fitPrintsTheLine();
    void predictFromModelFileEqualsPredictFromStandards();
    void secondPredictComesFromTheCache();
    void graphFileRunsAllNodeTypes();
    void reportGivesPublishedLimits();
    void plotIsWritten_data();
    void plotIsWritten();
    void badInput_data();
    void badInput();

private:
    // Outcome of one host run. exitCode is -1 when the run timed out and -2 when the process did
    // not exit normally, so any check that demands 0 or a positive code fails in both cases.
    struct Result
    {
        int exitCode;
        QString out;
        QString err;
    };
    // Runs the host once with the given subcommand arguments after the fixed settings, cache and
    // quiet options, and blocks until it ends.
    Result calibrate(const QStringList& arguments);
    // Writes content to name inside the temporary directory, replacing any earlier file, and
    // returns the full path for use as a host argument.
    QString write(const QString& name, const QByteArray& content);

    // Replaced in init. Resetting the pointer destroys the previous QTemporaryDir, which removes
    // that directory together with everything the last test wrote.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_Calibrate::init()
{
    // QtTest calls init before each test function and each data row, so files such as set.vki,
    // out.csv or cache entries never leak from one row into the next.
    m_dir = std::make_unique<QTemporaryDir>();
}

tst_Calibrate::Result tst_Calibrate::calibrate(const QStringList& arguments)
{
    QProcess process;
    // Relative names in arguments and outputs, such as "set" or "out.csv", resolve against this
    // directory.
    process.setWorkingDirectory(m_dir->path());
    // The settings file and the cache directory live inside the temporary directory, so
    // secondPredictComesFromTheCache counts cache entries starting from an empty cache.
    process.start(QStringLiteral(TOOLKIT_HOST_FILE),
                  QStringList { "--settings", m_dir->filePath("settings.ini"), "--cache-dir",
                                m_dir->filePath("cache"), "--quiet" }
                      + arguments);
    // Each run gets two minutes. On timeout, the text "timed out" is what QVERIFY2 prints.
    if (!process.waitForFinished(120000))
        return { -1, QString(), QStringLiteral("timed out") };
    // exitCode only means something after a normal exit, hence the -2 substitute for a crash.
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
             QString::fromUtf8(process.readAllStandardOutput()),
             QString::fromUtf8(process.readAllStandardError()) };
}

QString tst_Calibrate::write(const QString& name, const QByteArray& content)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

void tst_Calibrate::listsTheNodeTypes()
{
    // Each node type is listed as its name, a tab and its description.
    const Result result = calibrate({ "nodes" });
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.contains("Create2DModel\tCreate calibration model"));
    QVERIFY(result.out.contains("Predict2DModel\tPredict concentration"));
    QVERIFY(result.out.contains("SaveLoadModel\tSave/Load calibration model"));
}

void tst_Calibrate::importExportRoundTrip()
{
    // The input is semicolon-separated and has a decimal comma in "1,5", a quoted cell containing
    // the separator, empty cells and an exponent. The headers 400 and 500.5 are the two wavelength
    // columns.
    const QByteArray csv = "Sample;Conc;Note;400;500.5\n"
                           "s1;1,5;\"has; semicolon\";0.25;-3\n"
                           "s2;;;1e-3;\n";
    const QString input = write("in.csv", csv);
    // "-o set" yields set.vki, the name that the export and show calls below open.
    Result result = calibrate({ "import", input, "-o", "set" });
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    result = calibrate({ "export", "set.vki", "-o", "out.csv" });
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QFile out(m_dir->filePath("out.csv"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    // Metadata columns come back sorted by name, then the wavelengths; numbers as numbers.
    QCOMPARE(QString::fromUtf8(out.readAll()),
             QStringLiteral("Conc,Note,Sample,400,500.5\n"
                            "1.5,\"has; semicolon\",s1,0.25,-3\n"
                            ",,s2,0.001,\n"));
    // show reads the stored set and reports the two samples s1 and s2 and the two wavelength
    // columns.
    result = calibrate({ "show", "set.vki" });
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.contains("Samples: 2"));
    QVERIFY(result.out.contains("Wavelengths: 2"));
}

void tst_Calibrate::exportImportsAgain_data()
{
    // Name of a CSV file in the test data directory.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QByteArray>("exported"); // empty: the fixture itself
    QTest::newRow("one unnamed column") << "fuzz_roundtrip_unnamed_column.csv" << QByteArray();
    QTest::newRow("one column, an empty cell") << "fuzz_roundtrip_empty_cell.csv" << QByteArray();
    QTest::newRow("a tab in a comma file") << "fuzz_roundtrip_tab_in_name.csv" << QByteArray();
    // The expected export places "1e39" among the sorted metadata names ahead of Sample, leaving
    // 400 as the only wavelength column.
    QTest::newRow("a header beyond the float range")
        << "fuzz_roundtrip_header_beyond_float.csv" << QByteArray("1e39,Sample,400\n2,s1,3\n");
    // The expected export keeps only the Note header and the cell value 35.
    QTest::newRow("byte order marks starting a cell")
        << "fuzz_import_marks_before_value.csv" << QByteArray("Note\n35\n");
    // The expected export starts directly with the header line; the blank line does not come back.
    QTest::newRow("blank line before the header")
        << "fuzz_import_leading_blank_line.csv" << QByteArray("A,B\n1.5,2\n");
}

// Each round imports the current text and exports it. The first round must already produce the
// expected bytes, and the second, fed with that output, must reproduce it exactly, so the export
// is a fixed point of import followed by export.
void tst_Calibrate::exportImportsAgain()
{
    QFETCH(QString, fixture);
    QFETCH(QByteArray, exported);
    QFile source(QStringLiteral(TOOLKIT_TEST_DATA "/") + fixture);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();
    if (exported.isEmpty())
        exported = original;

    // What export writes must import to the same table: exported twice, it is the same file.
    QByteArray input = original;
    for (int round = 0; round < 2; ++round) {
        // On the second round, write overwrites in.csv with the previous export.
        Result result = calibrate({ "import", write("in.csv", input), "-o", "set" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        result = calibrate({ "export", "set.vki", "-o", "out.csv" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QFile out(m_dir->filePath("out.csv"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        input = out.readAll();
        QCOMPARE(input, exported);
    }
}

void tst_Calibrate::fitPrintsTheLine()
{
    // The fixture holds ten calibration points. The printed line and residual standard deviation
    // are checked to the digits the host prints.
    const Result result = calibrate({ "fit", QStringLiteral(TOOLKIT_TEST_DATA "/din32645.csv"),
                                      "--concentration", "Concentration", "--intensity",
                                      "Intensity" });
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY2(result.out.contains("intensity = 9661.94 * concentration + 2480.87"),
             qPrintable(result.out));
    QVERIFY(result.out.contains("Points: 10"));
    QVERIFY(result.out.contains("Residual standard deviation: 192.2939"));
}

void tst_Calibrate::predictFromModelFileEqualsPredictFromStandards()
{
    const QString standards = QStringLiteral(TOOLKIT_EXAMPLES "/standards.csv");
    const QString unknowns = QStringLiteral(TOOLKIT_EXAMPLES "/unknowns.csv");
    // Fits once and stores the model, so the next call predicts from the file without refitting.
    Result fit = calibrate({ "fit", standards, "--concentration", "Concentration",
                             "--intensity", "Intensity", "-o", "model.2dm" });
    QVERIFY2(fit.exitCode == 0, qPrintable(fit.err));
    const Result viaModel = calibrate({ "predict", "--model", "model.2dm", unknowns,
                                        "--determinations-column", "Determinations", "-o",
                                        "a.csv" });
    QVERIFY2(viaModel.exitCode == 0, qPrintable(viaModel.err));
    const Result direct = calibrate({ "predict", "--standards", standards, "--concentration",
                                      "Concentration", "--intensity", "Intensity", unknowns,
                                      "--determinations-column", "Determinations", "-o",
                                      "b.csv" });
    QVERIFY2(direct.exitCode == 0, qPrintable(direct.err));
    // Predicting from the stored model must agree with fitting the standards in the same call,
    // both in the printed text and in the written CSV.
    QCOMPARE(viaModel.out, direct.out);
    // River B: intensity 90, one determination; published inverse prediction 43.93983.
    QVERIFY2(direct.out.contains("43.9398"), qPrintable(direct.out));
    QFile a(m_dir->filePath("a.csv"));
    QFile b(m_dir->filePath("b.csv"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
}

void tst_Calibrate::secondPredictComesFromTheCache()
{
    const QStringList arguments { "predict", "--standards", TOOLKIT_EXAMPLES "/standards.csv",
                                  "--concentration", "Concentration", "--intensity",
                                  "Intensity", TOOLKIT_EXAMPLES "/unknowns.csv" };
    const Result first = calibrate(arguments);
    QVERIFY2(first.exitCode == 0, qPrintable(first.err));
    // After one predict from standards, the cache holds exactly one .vki entry.
    const QStringList stored = QDir(m_dir->filePath("cache")).entryList({ "*.vki" });
    QCOMPARE(stored.size(), 1);
    const Result second = calibrate(arguments);
    // The repeated run must print the same result and add no entry, so the cache listing stays
    // identical.
    QCOMPARE(second.out, first.out);
    QCOMPARE(QDir(m_dir->filePath("cache")).entryList({ "*.vki" }), stored);
}

void tst_Calibrate::graphFileRunsAllNodeTypes()
{
    // Copies the graph and the two CSV files side by side into the working directory before
    // running it.
    for (const char* name : { "graph.json", "standards.csv", "unknowns.csv" }) {
        QVERIFY(QFile::copy(QStringLiteral(TOOLKIT_EXAMPLES "/") + name, m_dir->filePath(name)));
    }
    const Result result = calibrate({ "run", "graph.json" });
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    // massart.2dm and predicted.csv are files written by nodes of the example graph. Their
    // presence shows that the save and predict steps ran.
    QVERIFY(QFile::exists(m_dir->filePath("massart.2dm")));
    QFile predicted(m_dir->filePath("predicted.csv"));
    QVERIFY(predicted.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(predicted.readAll());
    // Columns come out sorted by name, with the predicted Concentration_SD next to Concentration.
    QVERIFY2(text.startsWith("Concentration,Concentration_SD,Determinations,Intensity,Sample"),
             qPrintable(text));
    QVERIFY(text.contains("43.93"));
}

void tst_Calibrate::reportGivesPublishedLimits()
{
    // DIN 32645's own example: x_c 0.0698, x_D 0.14, x_Q 0.212 at alpha = beta = 0.01.
    const Result result = calibrate({ "fit", TOOLKIT_TEST_DATA "/din32645.csv", "--concentration",
                                      "Concentration", "--intensity", "Intensity", "--report",
                                      "--alpha", "0.01", "--beta", "0.01" });
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    // Finds label in stdout and parses the first space-separated token after it. A missing label
    // yields -1, which fails every comparison below.
    auto figure = [&](const QString& label) {
        const int at = result.out.indexOf(label);
        return at < 0 ? -1.0
                      : result.out.mid(at + label.size()).section(' ', 0, 0,
                                                                  QString::SectionSkipEmpty)
                            .toDouble();
    };
    // Scaling before rounding compares only the published digits. For example, 0.0698 × 1e4 rounds
    // to 698 and 0.212 × 1e3 rounds to 212.
    QCOMPARE(qRound(figure("Critical value (decision limit):") * 1e4), 698);
    QCOMPARE(qRound(figure("Limit of detection (DIN 32645):") * 1e2), 14);
    QCOMPARE(qRound(figure("Limit of quantification:") * 1e3), 212);
}

void tst_Calibrate::plotIsWritten_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("png") << "plot.png";
    QTest::newRow("svg") << "plot.svg";
}

void tst_Calibrate::plotIsWritten()
{
    QFETCH(QString, file);
    // --plot names the output image, and its extension selects the format.
    const Result result = calibrate({ "predict", "--standards", TOOLKIT_EXAMPLES "/standards.csv",
                                      "--concentration", "Concentration", "--intensity",
                                      "Intensity", TOOLKIT_EXAMPLES "/unknowns.csv", "--plot",
                                      file });
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QFile written(m_dir->filePath(file));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray content = written.readAll();
    if (file.endsWith(".png")) {
        QImage image;
        QVERIFY(image.loadFromData(content, "PNG"));
        // The PNG must decode and measure 960 by 680 pixels.
        QCOMPARE(image.size(), QSize(960, 680));
    } else {
        // For SVG, only the presence of an svg element is checked.
        QVERIFY(content.contains("<svg"));
    }
}

void tst_Calibrate::badInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString standards = QStringLiteral(TOOLKIT_EXAMPLES "/standards.csv");
    // The expected message is matched as a substring of standard error.
    QTest::newRow("missing file") << QStringList { "fit", "nothere.csv", "--concentration", "C",
                                                   "--intensity", "I" }
                                  << "nothere.csv";
    QTest::newRow("unknown column") << QStringList { "fit", standards, "--concentration", "Conc",
                                                     "--intensity", "Intensity" }
                                    << "no column 'Conc'";
    // bad.csv, written by badInput, has two header fields and three fields on its third line.
    QTest::newRow("malformed row") << QStringList { "import", "bad.csv", "-o", "x" }
                                   << "line 3: expected 2 fields, found 3";
    // bad.csv serves here as a file that is not a model.
    QTest::newRow("not a model") << QStringList { "predict", "--model", "bad.csv",
                                                  TOOLKIT_EXAMPLES "/unknowns.csv" }
                                 << "is not a calibration model with its fit statistics";
    QTest::newRow("unknown command") << QStringList { "frobnicate" } << "unknown command";
    // No unknowns file is given. m.2dm does not exist either, yet the reported problem is the
    // missing SAMPLES argument.
    QTest::newRow("no samples") << QStringList { "predict", "--model", "m.2dm" }
                                << "missing SAMPLES";
    QTest::newRow("alpha out of range")
        << QStringList { "fit", standards, "--concentration", "Concentration", "--intensity",
                         "Intensity", "--report", "--alpha", "1.5" }
        << "--alpha takes a probability between 0 and 1";
    QTest::newRow("plot format") << QStringList { "fit", standards, "--concentration",
                                                  "Concentration", "--intensity", "Intensity",
                                                  "--plot", "x.gif" }
                                 << "--plot takes a .png or .svg file";
}

void tst_Calibrate::badInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // Written for every row, because each row starts with a fresh directory; only some rows refer
    // to it.
    write("bad.csv", "a,b\n1,2\n3,4,5\n");
    const Result result = calibrate(arguments);
    // Requires a real error exit, so timeouts (-1) and crashes (-2) fail here.
    QVERIFY(result.exitCode > 0);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // The malformed-row import asks for output "x", and a refused import must leave no x.vki
    // behind.
    QVERIFY(!QFile::exists(m_dir->filePath("x.vki")));
}

QTEST_GUILESS_MAIN(tst_Calibrate)
#include "tst_calibrate.moc"

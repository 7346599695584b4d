#include "calibration/mathmodel2dleastsquare.h"
#include "calibration/modelfile.h"
#include "data/datafile.h"
#include "data/matrix.h"
#include "data/matrixcopy.h"

#include "errortext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// A process killed while it saves a data set's metadata or writes a model file leaves the
// previous file or the complete new one, never a part. The writer is tests/crashwriter.cpp;
// it dies by SIGKILL at a chosen byte or system call of its write, or is killed from here.
class tst_CrashSafety : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedDuringWrite_data();
    void killedDuringWrite();
    void killedFromOutside_data();
    void killedFromOutside();
    void numbersFileCutShortWhileOpen();

private:
    struct Run {
        bool killed;
        QString error;
    };
    Run runWriter(const QString& kind, const QString& target, int generation,
        const QString& killPoint = QString());
};

namespace
{

using Files = QMap<QString, QByteArray>;

// Every file in @p directory by name.
Files snapshot(const QString& directory)
{
    Files files;
    const QDir dir(directory);
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

// The files a reader takes for the data set or the model; temporary files of an
// interrupted save are not among them.
Files targetFiles(const Files& files)
{
    Files targets;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().endsWith(QLatin1String(".vki")) || it.key().endsWith(QLatin1String(".vkd"))
            || it.key().endsWith(QLatin1String(".2dm")))
            targets.insert(it.key(), it.value());
    }
    return targets;
}

QString targetPath(const QString& kind, const QTemporaryDir& dir)
{
    return dir.filePath(
        kind == QLatin1String("model") ? QStringLiteral("line.2dm") : QStringLiteral("set"));
}

QString targetFileName(const QString& kind)
{
    return kind == QLatin1String("model") ? QStringLiteral("line.2dm") : QStringLiteral("set.vki");
}

// Which generation the complete file at @p target holds; -1 when it is not one whole
// generation as the writer makes them.
int generationOf(const QString& kind, const QString& target)
{
    if (kind == QLatin1String("model")) {
        const MathModel2D model = readModelFile(target);
        const auto* line = dynamic_cast<const MathModel2DLeastSquare*>(model.data());
        const QString prefix = QStringLiteral("Intensity of generation ");
        if (!line || !line->intensityColumn.startsWith(prefix) || line->inputCount() != 5)
            return -1;
        const int generation = line->intensityColumn.mid(prefix.size()).toInt();
        return line->concentrationColumn
                == QStringLiteral("Concentration of generation %1").arg(generation)
            ? generation
            : -1;
    }
    const Matrix dataset(target, DataFile::ReadOnly);
    const int generation = dataset->property(QStringLiteral("generation")).toInt();
    if (dataset->samples() != quint64(40 + generation))
        return -1;
    for (int row = 0; row < 40 + generation; ++row) {
        if (dataset->metadata().value(row, QStringLiteral("generation")).toInt() != generation)
            return -1;
    }
    return generation;
}

} // namespace

tst_CrashSafety::Run tst_CrashSafety::runWriter(
    const QString& kind, const QString& target, int generation, const QString& killPoint)
{
    QProcess process;
    QStringList arguments { kind, target, QString::number(generation) };
    if (!killPoint.isEmpty())
        arguments.append(killPoint);
    process.start(QStringLiteral(TOOLKIT_CRASHWRITER), arguments);
    if (!process.waitForFinished(60000))
        return { false, QStringLiteral("the writer did not finish") };
    const bool killed = process.exitStatus() == QProcess::CrashExit;
    const QString error = killed || process.exitCode() == 0
        ? QString()
        : QStringLiteral("exit %1: %2")
              .arg(process.exitCode())
              .arg(QString::fromLocal8Bit(process.readAllStandardError()));
    return { killed, error };
}

void tst_CrashSafety::killedDuringWrite_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("point");
    // Byte points as sixteenths of the new file's length; "end" is its last byte.
    const QStringList points { "bytes:0", "bytes:1", "bytes:1/16", "bytes:3/16", "bytes:5/16",
        "bytes:7/16", "bytes:8/16", "bytes:11/16", "bytes:13/16", "bytes:15/16", "bytes:end-1",
        "bytes:end", "before:linkat", "after:linkat", "before:rename", "after:rename" };
    for (const char* kind : { "metadata", "model" }) {
        for (const QString& point : points)
            QTest::addRow("%s %s", kind, qPrintable(point)) << QString(kind) << point;
    }
}

void tst_CrashSafety::killedDuringWrite()
{
    QFETCH(QString, kind);
    QFETCH(QString, point);

    // Generation 2 written whole, elsewhere, is what a completed write leaves.
    QTemporaryDir whole;
    Run run = runWriter(kind, targetPath(kind, whole), 1);
    QVERIFY2(!run.killed && run.error.isEmpty(), qPrintable(run.error));
    run = runWriter(kind, targetPath(kind, whole), 2);
    QVERIFY2(!run.killed && run.error.isEmpty(), qPrintable(run.error));
    const Files complete = targetFiles(snapshot(whole.path()));
    const qint64 length = complete.value(targetFileName(kind)).size();
    QVERIFY(length > 16);

    QString killPoint = point;
    if (point.startsWith(QLatin1String("bytes:"))) {
        const QString at = point.mid(6);
        qint64 bytes = 0;
        if (at == QLatin1String("end"))
            bytes = length;
        else if (at == QLatin1String("end-1"))
            bytes = length - 1;
        else if (at.contains(QLatin1Char('/')))
            bytes = length * at.section(QLatin1Char('/'), 0, 0).toLongLong() / 16;
        else
            bytes = at.toLongLong();
        killPoint = QStringLiteral("bytes:%1").arg(bytes);
    }

    QTemporaryDir dir;
    const QString target = targetPath(kind, dir);
    run = runWriter(kind, target, 1);
    QVERIFY2(!run.killed && run.error.isEmpty(), qPrintable(run.error));
    const Files previous = targetFiles(snapshot(dir.path()));

    run = runWriter(kind, target, 2, killPoint);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    const Files after = snapshot(dir.path());
    const Files targets = targetFiles(after);
    // Where a platform writes without linking a temporary file, the linkat points never
    // come and the writer ends normally with the new file.
    const bool linkatSkipped = point.endsWith(QLatin1String("linkat")) && !run.killed;
    QVERIFY2(run.killed || linkatSkipped, "the writer was not killed");
    if (point == QLatin1String("after:rename") || linkatSkipped)
        QCOMPARE(targets, complete);
    else
        QCOMPARE(targets, previous);
    QCOMPARE(generationOf(kind, target), targets == complete ? 2 : 1);
    // Anything else left is an unfinished temporary file beside the target, named so
    // that nobody takes it for a data set or a model.
    for (const QString& name : after.keys()) {
        if (!targets.contains(name))
            QVERIFY2(name.startsWith(targetFileName(kind) + QLatin1Char('.')), qPrintable(name));
    }
}

void tst_CrashSafety::killedFromOutside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("savesBeforeKill");
    for (const char* kind : { "metadata", "model" }) {
        for (int saves : { 1, 2, 3, 5, 8, 13 })
            QTest::addRow("%s after %d saves", kind, saves) << QString(kind) << saves;
    }
}

// The writer saves generation after generation; it is killed as soon as it reports a
// save, which lands the kill somewhere inside the next one.
void tst_CrashSafety::killedFromOutside()
{
    QFETCH(QString, kind);
    QFETCH(int, savesBeforeKill);
    QTemporaryDir dir;
    const QString target = targetPath(kind, dir);

    QProcess writer;
    writer.start(QStringLiteral(TOOLKIT_CRASHWRITER),
        { kind, target, QStringLiteral("1"), QStringLiteral("loop") });
    int lastSaved = 0;
    while (lastSaved < savesBeforeKill) {
        if (!writer.canReadLine())
            QVERIFY2(writer.waitForReadyRead(60000), "the writer stopped reporting saves");
        while (writer.canReadLine()) {
            const QByteArray line = writer.readLine().trimmed();
            QVERIFY2(line.startsWith("saved "), line.constData());
            lastSaved = line.mid(6).toInt();
        }
    }
    writer.kill();
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

    const int generation = generationOf(kind, target);
    QVERIFY2(generation >= lastSaved, qPrintable(QString::number(generation)));
}

// Someone else cuts the numbers file short while a data set is open: the next access
// through the data set is refused instead of reading pages beyond the end of the file,
// which would end the process with SIGBUS.
void tst_CrashSafety::numbersFileCutShortWhileOpen()
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("cut"));
    {
        Matrix matrix(base, DataFile::ReadWrite);
        matrix->setWavelengths(4);
        matrix->setSamples(3);
        float* calibration = matrix->calibration();
        QVERIFY(calibration);
        for (int i = 0; i < 4; ++i)
            calibration[i] = 400.0f + float(i);
    }
    const Matrix dataset(base, DataFile::ReadOnly);
    const Matrix writable(base, DataFile::ReadWrite);
    QVERIFY(writable->calibration());
    const float* calibration = dataset->calibration();
    QVERIFY(calibration);
    QCOMPARE(calibration[3], 403.0f);
    {
        DataFile::Mapping row(*dataset, 0, 2);
        QVERIFY(row.data());
    }

    QFile numbers(base + QStringLiteral(".vkd"));
    QVERIFY(numbers.resize(8));

    QVERIFY(dataset->calibration() == nullptr);
    QCOMPARE(errorOf([&] { dataset->map(0, 0); }),
        QStringLiteral("Trying to map outside the matrix. There are only 2 numbers, but "
                       "requested for up to 8 numbers."));
    QCOMPARE(dataset->mappedRegionCount(), quint64(0));

    // A copy from it fails with a message; it does not read the missing numbers.
    Matrix copy(dir.filePath(QStringLiteral("copy")), DataFile::ReadWrite);
    MatrixCopy operation;
    operation.parts = MatrixCopy::CopyAll;
    operation.source = dataset;
    operation.destination = copy;
    QCOMPARE(errorOf([&] { operation.start(); }),
        QStringLiteral("The calibration row can not be mapped."));

    // A writable data set grows the file back instead: the lost numbers read as zero.
    float* grown = writable->calibration();
    QVERIFY(grown);
    QCOMPARE(grown[3], 0.0f);
    QVERIFY(QFileInfo(numbers).size() >= 16);
}

QTEST_GUILESS_MAIN(tst_CrashSafety)
#include "tst_crashsafety.moc"

// Benchmarks of the data model against the limits they are compared with. Each
// subcommand prints one JSON line per figure: the library's median, the limit's median
// measured in the same run, their ratio, every sample and the peak resident memory.

#include "calibration/mathmodel2d.h"
#include "calibration/mathmodel2dleastsquare.h"
#include "common/dicontainer.h"
#include "common/settings.h"
#include "data/datafile.h"
#include "data/datafile_p.h"
#include "data/matrix.h"
#include "data/matrixcache.h"
#include "data/matrixcopy.h"
#include "data/metadatatable.h"
#include "nodes/create2dmodel.h"
#include "nodes/predict2dmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Returns the wall time of `work` on the steady clock, so the call through the std::function
// wrapper is counted along with the work.
double timed(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return seconds(start);
}

// Sorts its own copy, so the caller's samples keep their run order for the JSON lists; an even
// count averages the two middle values, e.g. {3,1,2,4} sorts to 1,2,3,4 and gives (2+3)/2 = 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// ru_maxrss is the process's high-water mark, so it never falls: each reading also covers every
// earlier step of the same run.
double peakResidentMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // Linux reports KiB
}

// Formats each sample with four decimals as a JSON array, e.g. {0.5, 1.25} becomes
// "[0.5000,1.2500]".
QString list(const std::vector<double>& values)
{
    QStringList parts;
    for (double v : values)
        parts << QString::number(v, 'f', 4);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// `detail` and `extra` are spliced into the JSON text as they are, so each must be empty or a run
// of complete fields ending in a comma, as every caller passes; "runs" counts the library samples
// and "ratio" is the library median over the limit median.
void report(const QString& name, const QString& detail, const std::vector<double>& library,
            const std::vector<double>& floor, const QString& extra = QString())
{
    const double lib = median(library);
    const double lim = median(floor);
    std::printf("{\"bench\":\"%s\",%s\"library_s\":%.4f,\"floor_s\":%.4f,\"ratio\":%.3f,"
                "\"runs\":%zu,\"library_runs\":%s,\"floor_runs\":%s,%s\"peak_rss_mib\":%.1f}\n",
                qPrintable(name), qPrintable(detail), lib, lim, lib / lim, library.size(),
                qPrintable(list(library)), qPrintable(list(floor)), qPrintable(extra),
                peakResidentMiB());
    // Flushes so that each JSON line leaves at once when stdout is a pipe and therefore fully
    // buffered.
    std::fflush(stdout);
}

// std::exit does not unwind the stack, so destructors of local objects such as the scratch
// QTemporaryDir in main do not run on this path; status 2 matches the usage error.
[[noreturn]] void die(const QString& message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::exit(2);
}

// The plain kernel copy that the data copy is measured against.
void kernelCopy(const QString& from, const QString& to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QFile::encodeName(to).constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0)
        die(QStringLiteral("cannot open %1 or %2").arg(from, to));
    // The size comes from seeking to the end, and the explicit offsets let copy_file_range advance
    // its own positions. The loop is needed because one call may copy less than asked, and a zero
    // return is treated as failure so that the loop cannot spin forever.
    off_t size = ::lseek(in, 0, SEEK_END);
    off_t inOffset = 0;
    off_t outOffset = 0;
    while (size > 0) {
        const ssize_t copied
            = ::copy_file_range(in, &inOffset, out, &outOffset, std::size_t(size), 0);
        if (copied <= 0)
            die(QStringLiteral("copy_file_range failed: %1").arg(std::strerror(errno)));
        size -= copied;
    }
    ::close(in);
    ::close(out);
}

// Reads a file once so that both contestants start from a warm page cache.
void warm(const QString& path)
{
    // One 8 MiB buffer is reused until read returns 0 at end of file or -1 on error; the data is
    // thrown away, since only the page cache matters.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read %1").arg(path));
    QByteArray buffer(8 << 20, Qt::Uninitialized);
    while (file.read(buffer.data(), buffer.size()) > 0) { }
}

// Expects a path ending in the four-character ".vki" suffix and removes the ".vkd" numbers file
// beside it, e.g. "dir/set.vki" also removes "dir/set.vkd".
void removeDataSet(const QString& metaPath)
{
    QFile::remove(metaPath);
    QString numbers = metaPath;
    numbers.chop(4);
    QFile::remove(numbers + QStringLiteral(".vkd"));
}

// Fills the numbers of a data set with a pattern through plain writes (no mapping, so the
// benchmark process does not hold the file in its resident set).
void fillNumbers(const QString& numbersPath, quint64 rows, quint64 columns)
{
    // Opens without O_CREAT, so the numbers file must already exist, as makeNumbers ensures by
    // creating the data set first.
    const int fd = ::open(QFile::encodeName(numbersPath).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        die(QStringLiteral("cannot open %1").arg(numbersPath));
    // Writes one row more than `rows`, e.g. rows 2 and columns 3 give 9 floats, 36 bytes; values
    // are (index mod 100003) × 0.25, written 4 MiB at a time at explicit offsets, and a short
    // write counts as failure.
    const quint64 total = (rows + 1) * columns;
    std::vector<float> chunk(1 << 20);
    for (quint64 done = 0; done < total;) {
        const quint64 n = std::min<quint64>(chunk.size(), total - done);
        for (quint64 i = 0; i < n; ++i)
            chunk[i] = float((done + i) % 100003) * 0.25f;
        if (::pwrite(fd, chunk.data(), n * sizeof(float), off_t(done * sizeof(float)))
            != ssize_t(n * sizeof(float)))
            die(QStringLiteral("cannot write %1").arg(numbersPath));
        done += n;
    }
    ::close(fd);
}

Matrix makeNumbers(const QString& path, quint64 rows, quint64 columns)
{
    // The counts are set before fillNumbers writes through dataFileName(), and the returned Matrix
    // keeps the data set open for the caller.
    Matrix m(path, DataFile::ReadWriteTruncate);
    m->setWavelengths(columns);
    m->setSamples(rows);
    m->property(QStringLiteral("origin")) = QStringLiteral("benchmark");
    fillNumbers(m->dataFileName(), rows, columns);
    return m;
}

// Metadata of unknown samples: an intensity, an empty concentration, a name and a count.
void fillUnknowns(Matrix& m, int rows)
{
    MetadataTable& table = m->metadata();
    const int intensity = table.columnIndex(QStringLiteral("Int"));
    const int concentration = table.columnIndex(QStringLiteral("Conc"));
    const int name = table.columnIndex(QStringLiteral("Name"));
    const int count = table.columnIndex(QStringLiteral("Count"));
    // The fixed seed gives the same intensities, uniform in 1 to 50, on every run; counts cycle
    // through 1 to 5 and every concentration is left null.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> level(1.0, 50.0);
    for (int r = 0; r < rows; ++r) {
        table.cell(r, intensity) = level(random);
        table.cell(r, concentration) = QVariant();
        table.cell(r, name) = QStringLiteral("sample %1").arg(r);
        table.cell(r, count) = 1 + r % 5;
    }
}

int argument(const QStringList& args, int index, int fallback)
{
    // A missing argument gives the fallback, but a non-numeric one gives 0, since QString::toInt
    // returns 0 when it cannot convert.
    return args.size() > index ? args.at(index).toInt() : fallback;
}

// B1: MatrixCopy of every part against the kernel copy of the numbers file.
void benchCopy(const QString& dir, quint64 rows, quint64 columns, int runs)
{
    const QString source = dir + QStringLiteral("/copy-source");
    QString sourceNumbers;
    {
        // The inner scope destroys this Matrix before the source is warmed and later reopened
        // read-only.
        Matrix m = makeNumbers(source, rows, columns);
        sourceNumbers = m->dataFileName();
    }
    warm(sourceNumbers);
    std::vector<double> library;
    std::vector<double> mapped;
    std::vector<double> floor;
    // Only copy.start() is timed; opening both data sets and closing them at the end of the scope
    // are not, and the target is deleted after each run so that the copies do not pile up on disk.
    const auto copyOnce = [&](const QString& target) {
        double elapsed = 0.0;
        {
            const Matrix from(source, DataFile::ReadOnly);
            Matrix to(target, DataFile::ReadWrite);
            MatrixCopy copy;
            copy.source = from;
            copy.destination = to;
            copy.parts = MatrixCopy::CopyAll;
            elapsed = timed([&] { copy.start(); });
        }
        removeDataSet(target + QStringLiteral(".vki"));
        return elapsed;
    };
    // Kernel copy and library copy alternate within each run so that both meet much the same cache
    // and disk state; the plain copy is deleted before the library copy starts.
    for (int run = 0; run < runs; ++run) {
        const QString plain = dir + QStringLiteral("/plain-%1.vkd").arg(run);
        floor.push_back(timed([&] { kernelCopy(sourceNumbers, plain); }));
        QFile::remove(plain);
        library.push_back(copyOnce(dir + QStringLiteral("/copy-target-%1").arg(run)));
    }
    // Taken before the mapped fallback runs, so library_peak_rss_mib leaves out its mappings,
    // while the peak_rss_mib printed by report includes them.
    const double libraryPeak = peakResidentMiB();
    {
        // The path taken where the kernel cannot copy between the files: block mappings.
        const DataFilePrivate::RangeCopy kernel = DataFilePrivate::rangeCopy;
        // Replacing the range-copy hook with one that always fails with EXDEV, the error for files
        // on different file systems, drives MatrixCopy down its other path; the saved hook is put
        // back afterwards.
        DataFilePrivate::rangeCopy = [](int, off_t*, int, off_t*, std::size_t, unsigned) -> ssize_t {
            errno = EXDEV;
            return -1;
        };
        for (int run = 0; run < runs; ++run)
            mapped.push_back(copyOnce(dir + QStringLiteral("/mapped-target-%1").arg(run)));
        DataFilePrivate::rangeCopy = kernel;
    }
    removeDataSet(source + QStringLiteral(".vki"));
    // numbers_mib is (rows+1) × columns × 4 bytes over 2^20; the defaults of 1048576 rows and 256
    // columns give 1024.0.
    const QString detail = QStringLiteral("\"rows\":%1,\"columns\":%2,\"numbers_mib\":%3,")
                               .arg(rows)
                               .arg(columns)
                               .arg(double((rows + 1) * columns * 4) / 1048576.0, 0, 'f', 1);
    report(QStringLiteral("B1 MatrixCopy"), detail, library, floor,
           QStringLiteral("\"library_peak_rss_mib\":%1,").arg(libraryPeak, 0, 'f', 1));
    // The fallback is compared against the same kernel-copy samples as the normal path.
    report(QStringLiteral("B1 MatrixCopy, mapped fallback"), detail, mapped, floor);
}

// Members are built in declaration order, so `container` exists before `cache` receives its
// address, and it is destroyed after it; the cache directory and the settings file both live
// inside the scratch directory.
struct Services
{
    explicit Services(const QString& dir)
        : settings(dir + QStringLiteral("/settings.ini"))
        , cache(&container)
    {
        settings.registerDirectory(0, QStringLiteral("Cache/directory"),
                                   QStringLiteral("Cache directory"),
                                   dir + QStringLiteral("/cache"));
        container.registerService(&settings);
        container.registerService(&cache);
    }
    Settings settings;
    DIContainer container;
    MatrixCache cache;
};

MathModel2D calibrationModel()
{
    // Fits five points lying close to y = 2x + 1 with unit uncertainties; the column names are
    // those that fillUnknowns fills, and the model is handed to a MathModel2D.
    auto* model = new MathModel2DLeastSquare;
    model->intensityColumn = QStringLiteral("Int");
    model->concentrationColumn = QStringLiteral("Conc");
    model->fit({ 0, 1, 2, 3, 4 }, { 1.1f, 2.9f, 5.2f, 6.8f, 9.1f }, { 1, 1, 1, 1, 1 });
    return MathModel2D(model);
}

// Runs one prediction through the node and waits for its output.
Matrix predictOnce(Services& services, const Matrix& input, const MathModel2D& model,
                   int constant, double* elapsed)
{
    // Both handlers are connected before any input, with direct connections so that they run on
    // whichever thread emits; the semaphore then blocks until either output or error has been
    // emitted.
    Predict2DModel node;
    node.setDependencyInjector(&services.container);
    node.valueChanged(QStringLiteral("detConstant"), constant);
    QSemaphore done;
    Matrix result;
    QString failure;
    QObject::connect(&node, &Predict2DModel::output, &node,
                     [&](Matrix m) {
                         result = m;
                         done.release();
                     },
                     Qt::DirectConnection);
    QObject::connect(&node, &kavrin::Node::error, &node,
                     [&](QString message) {
                         failure = message;
                         done.release();
                     },
                     Qt::DirectConnection);
    node.computationStarted();
    node.inputModel(model);
    // The clock starts after the model is given, so only the path from the data input to the
    // emitted result is measured.
    const auto start = Clock::now();
    node.input(input);
    done.acquire();
    *elapsed = seconds(start);
    // An empty failure message means the output handler released the semaphore.
    if (!failure.isEmpty())
        die(QStringLiteral("prediction failed: ") + failure);
    return result;
}

// B2: prediction on a cache miss; B3: the same request again, answered by the cache.
void benchPredict(const QString& dir, int rows, quint64 columns, int runs)
{
    // The services, and with them the cache, live for the whole function, so B3 can be answered by
    // results stored during B2.
    Services services(dir);
    const QString source = dir + QStringLiteral("/unknowns");
    QString sourceNumbers;
    {
        Matrix m = makeNumbers(source, quint64(rows), columns);
        fillUnknowns(m, rows);
        sourceNumbers = m->dataFileName();
    }
    warm(sourceNumbers);
    // One read-only input is shared by every prediction.
    const Matrix input(source, DataFile::ReadOnly);
    const MathModel2D model = calibrationModel();

    std::vector<double> library;
    std::vector<double> closing;
    QStringList outputs;
    for (int run = 0; run < runs; ++run) {
        double elapsed = 0.0;
        // The constant 100 + run makes each request differ, so each misses the cache. Dropping the
        // result is timed separately as close_s, and outputs other than the first and last are
        // deleted at once.
        Matrix result = predictOnce(services, input, model, 100 + run, &elapsed);
        library.push_back(elapsed);
        outputs << result->metaFileName();
        closing.push_back(timed([&] { result = Matrix(); }));
        // The first output is kept for the floors, the last for the cache hits.
        if (run > 0 && run < runs - 1)
            removeDataSet(outputs.last());
    }
    // Before any floor runs: the floors' own JSON documents must not count here.
    const double libraryPeak = peakResidentMiB();
    // The last miss used constant 100 + runs − 1, which B3 requests again; with a single run the
    // first and last output are the same file, so it is not deleted.
    const QString kept = outputs.last();

    std::vector<double> copyFloor;
    std::vector<double> writeFloor;
    QByteArray outputJson;
    {
        // The first output's metadata is parsed once; the floor for a miss is a kernel copy of the
        // numbers plus writing that same JSON again, indented.
        QFile file(outputs.first());
        if (!file.open(QIODevice::ReadOnly))
            die(QStringLiteral("cannot read ") + outputs.first());
        outputJson = file.readAll();
    }
    if (runs > 1)
        removeDataSet(outputs.first());
    const QJsonDocument document = QJsonDocument::fromJson(outputJson);
    // Frees the raw bytes, since only the parsed document is written from here on.
    outputJson.clear();
    // Fixed file names are enough because each floor file is deleted within its own run.
    for (int run = 0; run < runs; ++run) {
        const QString plain = dir + QStringLiteral("/plain.vkd");
        copyFloor.push_back(timed([&] { kernelCopy(sourceNumbers, plain); }));
        QFile::remove(plain);
        writeFloor.push_back(timed([&] {
            QFile file(dir + QStringLiteral("/plain.vki"));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || file.write(document.toJson(QJsonDocument::Indented)) < 0)
                die(QStringLiteral("cannot write the metadata floor"));
        }));
        QFile::remove(dir + QStringLiteral("/plain.vki"));
    }
    std::vector<double> floor;
    // Each floor sample is the sum of the copy and write samples from the same run index; there is
    // one per run, as in `library`.
    for (std::size_t i = 0; i < library.size(); ++i)
        floor.push_back(copyFloor[i] + writeFloor[i]);
    // The four metadata columns are those that fillUnknowns writes.
    const QString detail = QStringLiteral("\"samples\":%1,\"columns\":%2,\"metadata_columns\":4,")
                               .arg(rows)
                               .arg(columns);
    report(QStringLiteral("B2 Predict2DModel miss"), detail, library, floor,
           QStringLiteral("\"copy_floor_s\":%1,\"json_write_floor_s\":%2,\"close_s\":%3,"
                          "\"library_peak_rss_mib\":%4,")
               .arg(median(copyFloor), 0, 'f', 4)
               .arg(median(writeFloor), 0, 'f', 4)
               .arg(median(closing), 0, 'f', 4)
               .arg(libraryPeak, 0, 'f', 1));

    std::vector<double> hits;
    std::vector<double> opens;
    for (int run = 0; run < runs; ++run) {
        double elapsed = 0.0;
        // The path strings are compared first, and QFileInfo equality catches the same file under
        // a different spelling; anything else means the cache did not answer.
        Matrix result = predictOnce(services, input, model, 100 + runs - 1, &elapsed);
        if (result->metaFileName() != kept && QFileInfo(result->metaFileName()) != QFileInfo(kept))
            die(QStringLiteral("expected a cache hit"));
        hits.push_back(elapsed);
        result = Matrix();
        // The floor for a hit is opening the stored data set read-only and closing it again.
        opens.push_back(timed([&] { const Matrix stored(kept, DataFile::ReadOnly); }));
    }
    report(QStringLiteral("B3 Predict2DModel hit"), detail, hits, opens);
    removeDataSet(kept);
    removeDataSet(source + QStringLiteral(".vki"));
}

// B4: the least-squares fit against a plain three-pass loop, and the model node's row loop
// against reading the same cells by index.
struct Sums
{
    // Only values[0] is read: it folds in a figure from every pass, so each loop's work feeds the
    // returned value.
    double values[12] = {};
};

// Pass one gathers weights wi = 1/si², the range of y and plain and weighted sums. Pass two forms
// centred sums about the plain and weighted means, giving slope b1 = swxy/swxx and b0 = yw −
// b1·xw, and pass three sums the residuals. For x {0,1,2}, y {1,3,5} and unit s: xw = 1, yw = 3,
// swxy = 4, swxx = 2, so b1 = 2, b0 = 1 and the residuals are 0.
Sums threePass(const float* x, const float* y, const float* s, int n)
{
    Sums r;
    double w = 0, sx = 0, sy = 0, swx = 0, swy = 0, sxx0 = 0;
    double lo = y[0], hi = y[0];
    for (int i = 0; i < n; ++i) {
        const double xi = x[i], yi = y[i], si = s[i];
        const double wi = 1.0 / (si * si);
        lo = std::min(lo, yi);
        hi = std::max(hi, yi);
        w += wi;
        sx += xi;
        sy += yi;
        swx += wi * xi;
        swy += wi * yi;
        sxx0 += xi * xi;
    }
    const double mx = sx / n, my = sy / n, xw = swx / w, yw = swy / w;
    double sxx = 0, syy = 0, swxy = 0, swxx = 0, sxxw = 0;
    for (int i = 0; i < n; ++i) {
        const double xi = x[i], yi = y[i], si = s[i];
        const double wi = 1.0 / (si * si);
        sxx += (xi - mx) * (xi - mx);
        syy += (yi - my) * (yi - my);
        swxy += wi * (xi - xw) * (yi - yw);
        swxx += wi * (xi - xw) * (xi - xw);
        sxxw += (xi - xw) * (xi - xw);
    }
    const double b1 = swxy / swxx, b0 = yw - b1 * xw;
    double res = 0, resScaled = 0;
    for (int i = 0; i < n; ++i) {
        const double e = double(y[i]) - (double(x[i]) * b1 + b0);
        res += e * e;
        resScaled += e * e / (n - 2);
    }
    r.values[0] = lo + hi + sxx0 + sxx + syy + sxxw + res + resScaled + b0;
    return r;
}

void benchFit(const QString& dir, int points, int rows, int runs)
{
    // x cycles from 0 to 9.99 in steps of 0.01, y is 2x + 1 plus normal noise with a fixed seed,
    // and s cycles from 0.5 to 1.1.
    QVector<float> x(points);
    QVector<float> y(points);
    QVector<float> s(points);
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    for (int i = 0; i < points; ++i) {
        x[i] = float(i % 1000) * 0.01f;
        y[i] = 2.0f * x[i] + 1.0f + noise(random);
        s[i] = 0.5f + float(i % 7) * 0.1f;
    }
    std::vector<double> library;
    std::vector<double> floor;
    // Results are added into a volatile so that each timed computation has a use.
    volatile double sink = 0.0;
    for (int run = 0; run < runs; ++run) {
        floor.push_back(timed([&] {
            sink = sink + threePass(x.constData(), y.constData(), s.constData(), points).values[0];
        }));
        library.push_back(timed([&] {
            MathModel2DLeastSquare model;
            model.fit(x, y, s);
            sink = sink + model.b1();
        }));
    }
    report(QStringLiteral("B4 fit"), QStringLiteral("\"points\":%1,").arg(points), library,
           floor);

    // The node's run over a data set of reference samples.
    const QString path = dir + QStringLiteral("/standards");
    // The reference set has only sample rows and metadata, no wavelengths; intensity is about
    // 2·Conc + 1 plus a small offset that repeats every 13 rows.
    Matrix data(path, DataFile::ReadWriteTruncate);
    data->setSamples(quint64(rows));
    MetadataTable& table = data->metadata();
    const int conc = table.columnIndex(QStringLiteral("Conc"));
    const int inten = table.columnIndex(QStringLiteral("Int"));
    const int sd = table.columnIndex(QStringLiteral("SD"));
    for (int r = 0; r < rows; ++r) {
        table.cell(r, conc) = double(r % 1000) * 0.01;
        table.cell(r, inten) = 2.0 * double(r % 1000) * 0.01 + 1.0 + double(r % 13) * 0.001;
        table.cell(r, sd) = 0.5 + double(r % 7) * 0.1;
    }
    std::vector<double> node;
    std::vector<double> indexed;
    for (int run = 0; run < runs; ++run) {
        // The indexed floor looks up the three columns, then counts non-null cells over every row.
        indexed.push_back(timed([&] {
            const int columns[3] = { table.columnIndex(QStringLiteral("Conc")),
                                     table.columnIndex(QStringLiteral("Int")),
                                     table.columnIndex(QStringLiteral("SD")) };
            int present = 0;
            for (int r = 0; r < rows; ++r) {
                for (int c : columns)
                    present += table.value(r, c).isNull() ? 0 : 1;
            }
            sink = sink + present;
        }));
        // A fresh node per run; timing runs from the input to either the model output or an error,
        // and a failure ends the program after the sample is recorded.
        Create2DModel creator;
        creator.valueChanged(QStringLiteral("intensity"), QStringLiteral("Int"));
        creator.valueChanged(QStringLiteral("concentration"), QStringLiteral("Conc"));
        creator.valueChanged(QStringLiteral("uncertainties"), QStringLiteral("SD"));
        QSemaphore done;
        QString failure;
        QObject::connect(&creator, &Create2DModel::output, &creator,
                         [&](MathModel2D) { done.release(); }, Qt::DirectConnection);
        QObject::connect(&creator, &kavrin::Node::error, &creator,
                         [&](QString message) {
                             failure = message;
                             done.release();
                         },
                         Qt::DirectConnection);
        creator.computationStarted();
        const auto start = Clock::now();
        creator.input(data);
        done.acquire();
        node.push_back(seconds(start));
        if (!failure.isEmpty())
            die(QStringLiteral("fit failed: ") + failure);
    }
    report(QStringLiteral("B4 Create2DModel rows"), QStringLiteral("\"rows\":%1,").arg(rows),
           node, indexed);
    // The last reference held here is dropped, and the pool is drained, before the files are
    // removed.
    data = Matrix();
    QThreadPool::globalInstance()->waitForDone(); // finished runs may still hold the data set
    removeDataSet(path + QStringLiteral(".vki"));
}

// B5: opening and saving a data set with many metadata rows against QJsonDocument.
void benchDataFile(const QString& dir, int rows, int runs)
{
    const QString path = dir + QStringLiteral("/metadata");
    {
        // Sixteen wavelengths and the four unknown columns, plus Checked on every third row (true
        // at 0, 6, 12 and false at 3, 9) and a Tags list holding a number, a non-ASCII string and
        // a null on every 300th row.
        Matrix m(path, DataFile::ReadWriteTruncate);
        m->setWavelengths(16);
        m->setSamples(quint64(rows));
        fillUnknowns(m, rows);
        MetadataTable& table = m->metadata();
        const int flag = table.columnIndex(QStringLiteral("Checked"));
        const int tags = table.columnIndex(QStringLiteral("Tags"));
        for (int r = 0; r < rows; r += 3) {
            table.cell(r, flag) = (r % 2) == 0;
            if (r % 300 == 0)
                table.cell(r, tags) = QVariantList { r, QStringLiteral("ü"), QVariant() };
        }
        m->property(QStringLiteral("cached"))
            = QVariantMap { { QStringLiteral("op"), QStringLiteral("benchmark") } };
        m->save(true);
    }
    // The saved metadata file supplies the text for the parse floor and the document for the write
    // floor.
    QFile file(path + QStringLiteral(".vki"));
    if (!file.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read the metadata file"));
    const QByteArray text = file.readAll();
    file.close();
    const QJsonDocument document = QJsonDocument::fromJson(text);

    std::vector<double> opening;
    std::vector<double> parsing;
    std::vector<double> saving;
    std::vector<double> writing;
    std::vector<double> closing;
    volatile int sink = 0;
    // Each run pairs parsing with opening and toJson with saving; the order is the same in every
    // run.
    for (int run = 0; run < runs; ++run) {
        // Only the reading is timed; both results are released afterwards.
        {
            QJsonDocument parsed;
            parsing.push_back(timed([&] { parsed = QJsonDocument::fromJson(text); }));
            sink = sink + parsed.isNull();
        }
        {
            Matrix opened;
            opening.push_back(timed([&] { opened = Matrix(path, DataFile::ReadOnly); }));
            sink = sink + opened->metadata().rowCount();
        }
        writing.push_back(
            timed([&] { sink = sink + document.toJson(QJsonDocument::Indented).size(); }));
        Matrix writable(path, DataFile::ReadWrite);
        // Saves a data set that has not been changed, then times closing it on its own as
        // close_unchanged_s.
        saving.push_back(timed([&] { writable->save(true); }));
        closing.push_back(timed([&] { writable = Matrix(); }));
    }
    // json_mib is the size of the metadata file text in MiB.
    const QString detail = QStringLiteral("\"rows\":%1,\"json_mib\":%2,")
                               .arg(rows)
                               .arg(double(text.size()) / 1048576.0, 0, 'f', 1);
    report(QStringLiteral("B5 open"), detail, opening, parsing);
    report(QStringLiteral("B5 save"), detail, saving, writing,
           QStringLiteral("\"close_unchanged_s\":%1,").arg(median(closing), 0, 'f', 4));
    removeDataSet(path + QStringLiteral(".vki"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: toolkit_bench copy ROWS COLUMNS [RUNS]\n"
                     "       toolkit_bench predict SAMPLES COLUMNS [RUNS]\n"
                     "       toolkit_bench fit POINTS ROWS [RUNS]\n"
                     "       toolkit_bench datafile ROWS [RUNS]\n"
                     "The scratch directory is $TOOLKIT_BENCH_DIR, else the system temp dir.\n");
        return 2;
    }
    // Without TOOLKIT_BENCH_DIR the system temporary directory is used. mkpath makes sure the base
    // exists before QTemporaryDir fills in the XXXXXX template, and the scratch directory is
    // removed when `scratch` goes out of scope on a normal return.
    const QString base = qEnvironmentVariable("TOOLKIT_BENCH_DIR", QDir::tempPath());
    QDir().mkpath(base);
    QTemporaryDir scratch(base + QStringLiteral("/toolkit-bench-XXXXXX"));
    if (!scratch.isValid())
        die(QStringLiteral("cannot create a scratch directory in ") + base);
    const QString dir = scratch.path();
    const QString what = args.at(1);
    // The defaults are copy 1048576 rows × 256 columns, predict 1000000 samples × 256 columns, fit
    // 10000000 points and 1000000 rows, datafile 1000000 rows, and five runs each; a
    // std::exception from any benchmark also ends with status 2.
    try {
        if (what == QLatin1String("copy"))
            benchCopy(dir, quint64(argument(args, 2, 1048576)), quint64(argument(args, 3, 256)),
                      argument(args, 4, 5));
        else if (what == QLatin1String("predict"))
            benchPredict(dir, argument(args, 2, 1000000), quint64(argument(args, 3, 256)),
                         argument(args, 4, 5));
        else if (what == QLatin1String("fit"))
            benchFit(dir, argument(args, 2, 10000000), argument(args, 3, 1000000),
                     argument(args, 4, 5));
        else if (what == QLatin1String("datafile"))
            benchDataFile(dir, argument(args, 2, 1000000), argument(args, 3, 5));
        else
            die(QStringLiteral("unknown benchmark ") + what);
    } catch (const std::exception& e) {
        die(QStringLiteral("failed: ") + QString::fromLocal8Bit(e.what()));
    }
    return 0;
}

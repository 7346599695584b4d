// Helper process of tst_crashsafety: writes the metadata file of a data set or a model
// file, and dies by SIGKILL at a chosen point of that write.
//
//   crashwriter metadata|model PATH GENERATION [KILLPOINT]
//
// Writes generation GENERATION (a deterministic content) to the data set or model file at
// PATH, then exits 0. KILLPOINT:
//   bytes:N        SIGKILL once N bytes have gone to files (part of a write, if need be)
//   before:CALL    SIGKILL just before the system call CALL (linkat or rename) runs
//   after:CALL     SIGKILL just after it returned
//   loop           write generation after generation, printing "saved G" after each,
//                  until killed from outside
//
// The write points are caught by defining write(), linkat() and rename() here: the
// executable's definitions come first in symbol lookup, so Qt's calls reach them.

#include "calibration/mathmodel2dleastsquare.h"
#include "calibration/modelfile.h"
#include "data/datafile.h"
#include "data/matrix.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

long long killAfterBytes = -1;
long long bytesWritten = 0;
const char* killBefore = nullptr;
const char* killAfter = nullptr;

[[noreturn]] void die()
{
    raise(SIGKILL);
    _exit(99);
}

void beforeCall(const char* call)
{
    if (killBefore && std::strcmp(killBefore, call) == 0)
        die();
}

void afterCall(const char* call)
{
    if (killAfter && std::strcmp(killAfter, call) == 0)
        die();
}

// Generation g of the data set: 40 + g rows, every cell naming its generation, so any mix
// of two generations shows.
void writeMetadata(const QString& base, int generation)
{
    Matrix dataset(base, DataFile::ReadWrite);
    const int rows = 40 + generation;
    dataset->setSamples(quint64(rows));
    dataset->property(QStringLiteral("generation")) = generation;
    for (int row = 0; row < rows; ++row) {
        dataset->metadata().setValue(row, QStringLiteral("generation"), generation);
        dataset->metadata().setValue(row, QStringLiteral("label"),
            QStringLiteral("sample %1 of generation %2, written whole or not at all")
                .arg(row)
                .arg(generation));
    }
    dataset->save(true);
}

// Generation g of the model: a line of slope g + 1 through five points, its column names
// naming the generation.
void writeModel(const QString& path, int generation)
{
    auto* line = new MathModel2DLeastSquare;
    QVector<float> concentrations { 0, 1, 2, 3, 4 };
    QVector<float> intensities;
    for (float c : concentrations)
        intensities.append(float(generation + 1) * c + 0.5f + (int(c) % 2 ? 0.1f : -0.1f));
    line->fit(concentrations, intensities, QVector<float>(5, 1.0f));
    line->intensityColumn = QStringLiteral("Intensity of generation %1").arg(generation);
    line->concentrationColumn = QStringLiteral("Concentration of generation %1").arg(generation);
    writeModelFile(MathModel2D(line), path);
}

} // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    if (fd > 2 && killAfterBytes >= 0) {
        const long long left = killAfterBytes - bytesWritten;
        if (left <= (long long)count) {
            if (left > 0)
                syscall(SYS_write, fd, buffer, size_t(left));
            die();
        }
        bytesWritten += (long long)count;
    }
    return syscall(SYS_write, fd, buffer, count);
}

extern "C" int linkat(
    int fromDirectory, const char* from, int toDirectory, const char* to, int flags)
{
    beforeCall("linkat");
    const int result = int(syscall(SYS_linkat, fromDirectory, from, toDirectory, to, flags));
    afterCall("linkat");
    return result;
}

extern "C" int rename(const char* from, const char* to)
{
    beforeCall("rename");
    const int result = int(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
    afterCall("rename");
    return result;
}

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: crashwriter metadata|model PATH GENERATION [KILLPOINT]\n");
        return 2;
    }
    const QByteArray kind = argv[1];
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int generation = std::atoi(argv[3]);
    const QByteArray killPoint = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    const bool loop = killPoint == "loop";
    if (killPoint.startsWith("bytes:"))
        killAfterBytes = killPoint.mid(6).toLongLong();
    else if (killPoint.startsWith("before:"))
        killBefore = argv[4] + 7;
    else if (killPoint.startsWith("after:"))
        killAfter = argv[4] + 6;

    for (int g = generation;; ++g) {
        if (kind == "metadata")
            writeMetadata(path, g);
        else
            writeModel(path, g);
        if (!loop)
            return 0;
        std::printf("saved %d\n", g);
        std::fflush(stdout);
    }
}

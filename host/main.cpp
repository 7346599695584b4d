/*
 * Entry point of the calibrate tool. It sets up a GUI application that needs no display, parses
 * the options shared by all commands, and hands the first positional argument to Commands. import,
 * export and show run without a toolkit; nodes, fit, predict and run first load one through
 * ToolkitLoader, using --plugin when given. Usage errors exit with 2, and a toolkit that fails to
 * load or any std::exception from a command exits with 1.
 */
#include "commands.h"
#include "toolkitloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace {

// Printed to stdout for --help, and to stderr when no command or an unknown command is given.
const char* usage = R"(usage: calibrate COMMAND [options]

commands:
  nodes                                   list the node types of the toolkit
  import FILE.csv -o NAME                 make the data set NAME(.vki/.vkd) from a CSV file
  export NAME.vki -o FILE.csv             write a data set as CSV
  show NAME.vki                           counts, properties and metadata of a data set
  fit STANDARDS --concentration COL --intensity COL [--sd COL] [-o MODEL.2dm]
      [--report [--alpha A] [--beta B] [--k K]] [--plot FILE.png|FILE.svg]
                                          fit a calibration line and print it
  predict (--model MODEL.2dm | --standards STANDARDS --concentration C --intensity I [--sd S])
          SAMPLES [--determinations N | --determinations-column COL] [-o OUT.vki|OUT.csv]
          [--plot FILE.png|FILE.svg]
                                          predict concentrations with 95 % confidence
  run GRAPH.json                          run a graph of nodes (see README)

STANDARDS and SAMPLES are CSV files or .vki data sets.
common options: --settings FILE, --cache-dir DIR, --plugin FILE, --quiet
)";

} // namespace

int main(int argc, char* argv[])
{
    // Plots need fonts, hence a GUI application; it runs without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        // Without it Qt warns on every start; a private directory of our own will do.
        const QString runtime = QDir::tempPath() + QStringLiteral("/calibrate-runtime-")
            + QString::number(getuid());
        if (QDir().mkpath(runtime)) {
            // Access is narrowed to the owner after the directory is created; when mkpath() fails
            // the variable stays unset.
            QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        }
    }
    // Created only after the environment is set, since Qt chooses its platform plugin when the
    // application is constructed.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("calibrate"));

    QCommandLineParser options;
    // A single dash before a word reads as a long option, so -quiet acts like --quiet.
    options.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    options.addOptions({
        { { "o", "output" }, "Output file.", "FILE" },
        { "concentration", "Metadata column of the concentrations.", "COL" },
        { "intensity", "Metadata column of the intensities.", "COL" },
        { "sd", "Metadata column of the intensities' standard deviations.", "COL" },
        { "model", "Calibration model file.", "FILE" },
        { "standards", "Data set of the reference samples.", "FILE" },
        { "determinations", "Number of determinations behind each intensity.", "N" },
        { "determinations-column", "Metadata column with each sample's determinations.", "COL" },
        { "report", "Print limits of detection and quantification." },
        { "alpha", "Error probability of the first kind (default 0.05).", "A" },
        { "beta", "Error probability of the second kind (default 0.05).", "B" },
        { "k", "Limit of quantification at relative uncertainty 1/k (default 3).", "K" },
        { "plot", "Draw the calibration to a PNG or SVG file.", "FILE" },
        { "settings", "Settings file (INI).", "FILE" },
        { "cache-dir", "Cache directory for this run.", "DIR" },
        { "plugin", "Toolkit plug-in file.", "FILE" },
        { "quiet", "No progress and no notes." },
        { { "h", "help" }, "Show this help." },
    });
    // An unknown option or a missing option value exits with status 2.
    if (!options.parse(app.arguments())) {
        std::fprintf(stderr, "calibrate: %s\n", qPrintable(options.errorText()));
        return 2;
    }
    const QStringList arguments = options.positionalArguments();
    // --help prints to stdout with status 0; no command prints to stderr with status 2.
    if (options.isSet("help") || arguments.isEmpty()) {
        std::fputs(usage, arguments.isEmpty() && !options.isSet("help") ? stderr : stdout);
        return options.isSet("help") ? 0 : 2;
    }

    const QString command = arguments.first();
    // The command's own positional arguments; the options stay in the shared parser.
    const QStringList rest = arguments.mid(1);
    try {
        if (command == QLatin1String("import"))
            return Commands::importCsv(options, rest);
        if (command == QLatin1String("export"))
            return Commands::exportCsv(options, rest);
        if (command == QLatin1String("show"))
            return Commands::show(rest);

        const QStringList toolkitCommands { "nodes", "fit", "predict", "run" };
        // An unknown command is refused before any toolkit is loaded.
        if (!toolkitCommands.contains(command)) {
            std::fprintf(stderr, "calibrate: unknown command '%s'\n%s", qPrintable(command),
                         usage);
            return 2;
        }
        ToolkitLoader loader(options.value("plugin"));
        Toolkit* toolkit = loader.load();
        if (!toolkit) {
            std::fprintf(stderr, "calibrate: %s\n", qPrintable(loader.errorString()));
            return 1;
        }
        if (command == QLatin1String("nodes"))
            return Commands::nodes(toolkit);
        if (command == QLatin1String("fit"))
            return Commands::fit(toolkit, options, rest);
        if (command == QLatin1String("predict"))
            return Commands::predict(toolkit, options, rest);
        // Only "run" is left at this point.
        return Commands::runGraph(toolkit, options, rest);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "calibrate: %s\n", e.what());
        return 1;
    }
}

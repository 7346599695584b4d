#include "toolkitloader.h"

#include "toolkit/toolkit.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) != QLatin1String("nodes")) {
        err << "usage: calibrate nodes\n";
        return 2;
    }
    ToolkitLoader loader;
    Toolkit* toolkit = loader.load();
    if (!toolkit) {
        err << "calibrate: " << loader.errorString() << '\n';
        return 1;
    }
    out << toolkit->name() << ' ' << toolkit->version() << '\n';
    for (const kavrin::FactoryInfo& info : toolkit->factories())
        out << info.typeName << '\t' << info.title << '\t' << info.description << '\n';
    return 0;
}

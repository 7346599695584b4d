#pragma once

#include <QCommandLineParser>
#include <QStringList>

class Toolkit;

/// The commands of `calibrate`. Each returns the process exit status and prints one line
/// on standard error for a failure; they throw std::runtime_error for failures the caller
/// reports the same way.
namespace Commands {

int nodes(Toolkit* toolkit);
int importCsv(const QCommandLineParser& options, const QStringList& arguments);
int exportCsv(const QCommandLineParser& options, const QStringList& arguments);
int show(const QStringList& arguments);
int fit(Toolkit* toolkit, const QCommandLineParser& options, const QStringList& arguments);
int predict(Toolkit* toolkit, const QCommandLineParser& options, const QStringList& arguments);
int runGraph(Toolkit* toolkit, const QCommandLineParser& options, const QStringList& arguments);

} // namespace Commands

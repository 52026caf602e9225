// Wendrel, the SVM table generator: a window with one button, or, given
// options, a command for firmware builds that needs no display:
//   wendrel --output PATH [--format text|c]
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "quit_signals.h"
#include "raw_arguments.h"
#include "usage.h"
#include "table_writer.h"
#include "wendrel_window.h"

namespace {

// Returns the exit status for main. The checks form one chain whose first failure sets error, and
// an empty error lets the write go ahead; help and version come ahead of the --output check, so
// they work without it.
int runCommandLine(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // no display needed
  QCoreApplication::setApplicationVersion(QStringLiteral(WENDREL_VERSION));
  QCommandLineParser cli;
  cli.setApplicationDescription(QStringLiteral(
      "Writes the two 256-entry SVM timing tables TA and TB.\n"
      "Without options it opens its window. With --output it writes PATH exactly as\n"
      "given (the window's file-name rule, which may append \".txt\", does not apply)\n"
      "and exits: status 0 when written, 1 when not (with one line on standard error),\n"
      "2 for a usage error."));
  cli.addHelpOption();
  cli.addVersionOption();
  const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("The file to write."),
                                  QStringLiteral("PATH"));
  const QCommandLineOption format(QStringLiteral("format"),
                                  QStringLiteral("text: the table file the window writes (default); "
                                                 "c: a C header for firmware."),
                                  QStringLiteral("text|c"), QStringLiteral("text"));
  cli.addOption(output);
  cli.addOption(format);
  QString error;
  // parse is used rather than process, which would print and exit by itself, with status 1 on a
  // bad option; here help, version and errors are handled by hand, so a usage error can give 2.
  if (!cli.parse(app.arguments())) error = cli.errorText();
  else if (cli.isSet(QStringLiteral("help"))) {
    std::fputs(qPrintable(cli.helpText()), stdout);
    return 0;
  } else if (cli.isSet(QStringLiteral("version"))) {
    std::printf("wendrel %s\n", WENDREL_VERSION);
    return 0;
  } else if (!cli.positionalArguments().isEmpty())
    error = QStringLiteral("unexpected argument '%1'").arg(cli.positionalArguments().first());
  else if (!cli.isSet(output) || cli.value(output).isEmpty())
    error = QStringLiteral("--output PATH is needed");
  else if (cli.value(format) != QLatin1String("text") && cli.value(format) != QLatin1String("c"))
    error = QStringLiteral("--format takes text or c, not '%1'").arg(cli.value(format));
  if (!error.isEmpty()) {
    return cli::usageError("wendrel", error.toStdString());
  }
  // The path byte for byte, as given.
  const std::string file = cli::rawOptionValue(argc, argv, "output").toStdString();
  // The format was checked above and defaults to text, so whatever is not c here is text.
  const wendrel::WriteResult r =
      cli.value(format) == QLatin1String("c") ? wendrel::writeCHeaderFile(file) : wendrel::writeTableFile(file);
  if (r.status != wendrel::WriteResult::Status::Written) {
    std::fprintf(stderr, "wendrel: cannot write %s: %s\n", file.c_str(), r.systemError.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader gone or a file-size limit is a failed write, said as one.
  cli::ignoreWriteSignals();
  // The choice is made before any application object exists, as Qt allows one at a time and
  // QApplication would need a display. A single argument is enough to take this path, so a stray
  // word is a usage error and does not open the window.
  if (argc > 1) return runCommandLine(argc, argv);
  QApplication app(argc, argv);
  // The form is built after the application, which widgets need, and so is destroyed before it.
  wendrel::TForm1 form;
  form.show();
  return app.exec();
}

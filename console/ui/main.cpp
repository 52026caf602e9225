// Brenvik, the bench console.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSysInfo>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "command_line.h"
#include "headless_programs.h"
#include "paint_counter.h"
#include "quit_signals.h"
#include "raw_arguments.h"
#include "usage.h"
#include "instrument_clock.h"
#include "last_gasp.h"
#include "library.h"
#include "layout.h"
#include "library_commands.h"
#include "serial_port.h"
#include "french.h"
#include "tform1.h"

namespace {

// The device behind --com1/--com2 as given. Qt names devices by text: a path
// whose bytes are not valid UTF-8 opens through its canonical name (a link's
// target), which is refused only when that is not text either.
bool takeComDevice(int argc, char** argv, const char* option, const QString& comName) {
  QByteArray raw = cli::rawOptionValue(argc, argv, option);
  if (raw.isEmpty()) return true;
  if (!cli::isTextPath(raw)) {
    char* real = ::realpath(raw.constData(), nullptr);
    const QByteArray canonical = real ? QByteArray(real) : QByteArray();
    std::free(real);
    if (canonical.isEmpty() || !cli::isTextPath(canonical)) {
      std::fprintf(stderr, "brenvik: --%s %s: a device path that is not valid UTF-8 cannot be opened\n", option,
                   raw.constData());
      return false;
    }
    raw = canonical;
  }
  setComDevice(comName, QFile::decodeName(raw));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  cli::ignoreWriteSignals();
  // A crash or an abort still cuts the link (AA 50 00 00 AA) if it is on.
  last_gasp::install();
  // The command line is read before anything is shown: help, the version and
  // a usage error are answered without a display, and no window opens.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  ui::ConsoleCommandLine cli;
  const ui::ConsoleCommandLine::Outcome outcome = cli.parse(arguments);
  if (outcome != ui::ConsoleCommandLine::Outcome::Run) {
    QCoreApplication answer(argc, argv);
    switch (outcome) {
      case ui::ConsoleCommandLine::Outcome::Help:
        std::fputs(qPrintable(cli.helpText()), stdout);
        return 0;
      case ui::ConsoleCommandLine::Outcome::Version:
        std::printf("brenvik %s\n", BRENVIK_VERSION);
        return 0;
      default:
        return cli::usageError("brenvik", cli.errorText().toStdString());
    }
  }
  // The recording's path byte for byte. Anything at the path counts as
  // existing, a symbolic link too, even one to nothing.
  const QByteArray record = cli::rawOptionValue(argc, argv, "record");
  struct stat st {};
  if (!record.isEmpty() && ::lstat(record.constData(), &st) == 0 && !cli.options().overwrite) {
    std::fprintf(stderr, "brenvik: %s exists; add --overwrite to replace it\n", record.constData());
    return 2;
  }
  if (!takeComDevice(argc, argv, "com1", QStringLiteral("Com1")) ||
      !takeComDevice(argc, argv, "com2", QStringLiteral("Com2")))
    return 2;

  const ui::ConsoleOptions& o = cli.options();
  // The library: the one named, else the user's own. A lab's server is only
  // read: runs made here go to the bench's own library.
  const bool labLibrary = o.library.startsWith(QLatin1String("postgres"));
  if (o.history || !o.trend.isEmpty() || !o.libraryImport.isEmpty()) {
    QCoreApplication app(argc, argv);
    const QString where = o.library.isEmpty() ? library::defaultLibraryPath() : o.library;
    if (!o.libraryImport.isEmpty()) {
      if (labLibrary) {
        std::fprintf(stderr, "brenvik: --library-import goes into a bench's own library, not a lab's server\n");
        return 2;
      }
      return library::runImport(where, o.libraryImport, stdout, stderr);
    }
    library::Query query;
    query.where = where;
    query.trend = o.trend.toStdString();
    query.filter.serial = o.dut.toStdString();
    query.filter.script = o.script.toStdString();
    query.filter.outcome = o.outcome.toStdString();
    query.filter.firmware = o.firmware.toStdString();
    query.filter.bench = o.bench.toStdString();
    query.filter.since = o.since;
    query.filter.until = o.until;
    query.format = *library::textFormat(o.format);
    return library::runQuery(query, stdout, stderr);
  }
  const bool resultsAsked = !cli.options().results.isEmpty() || !cli.options().junit.isEmpty() ||
                            !cli.options().points.isEmpty() || !cli.options().report.isEmpty();
  if (!cli.options().view.isEmpty() && resultsAsked && cli.options().exportImage.isEmpty()) {
    QCoreApplication app(argc, argv);
    return headless::rebuildResults(cli.options());
  }
  if (!cli.options().exportImage.isEmpty()) {
    // One line on standard error at most, the program's own: Qt's notes on
    // the platform and its folders are not for this output.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "brenvik: %s\n", qPrintable(text));
    });
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    const int drawn = headless::exportRunImage(cli.options());
    if (drawn != 0 || !resultsAsked) return drawn;
    return headless::rebuildResults(cli.options());
  }
  // A sequence run or the line side alone needs no display: the window is
  // built (its controls hold the state), never shown.
  const bool headless = !cli.options().run.isEmpty() || cli.options().headless;
  if (headless) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Standard error holds the program's own lines: the offscreen platform's
    // notes ("does not support raise()") are not for it.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "brenvik: %s\n", qPrintable(text));
    });
  }
  QApplication app(argc, argv);
  // Qt's own dialogs and buttons in French, like the console's texts.
  const std::unique_ptr<QTranslator> french = ui::speakFrench(app);
  // The instruments' clock comes first, before any window.
  instruments::InstrumentClock clock;
  try {
    clock.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brenvik: %s\n", e.what());
    QMessageBox::critical(nullptr, ui::kApplicationTitle, QString::fromUtf8(e.what()));
    return 1;
  }
  // "." as decimal point in every number text, whatever the regional settings.
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(QLocale::c());
  // The application's title, used by the error boxes. Not the display name:
  // Qt would append that to the window caption.
  QApplication::setApplicationName(ui::kApplicationTitle);

  ui::TForm1 form;
  form.useLibrary(o.library.isEmpty() || labLibrary ? library::defaultLibraryPath() : o.library,
                  labLibrary ? o.library : QString());
  if (!o.dut.isEmpty() || !o.part.isEmpty() || !o.firmware.isEmpty() || !o.operatorName.isEmpty()) {
    sequences::SequenceControl::Unit unit = form.sequences().unit();
    for (const auto& [given, field] : {std::pair{&o.dut, &unit.serial}, std::pair{&o.part, &unit.part},
                                       std::pair{&o.firmware, &unit.firmware}, std::pair{&o.operatorName, &unit.operatorName}})
      if (!given->isEmpty()) *field = *given;
    form.sequences().setUnit(unit);
  }
  if (!o.bench.isEmpty()) form.sequences().benchName = [bench = o.bench.toStdString()] { return bench; };
  if (cli.options().limitsGiven) form.safety().useForThisRun(cli.options().limits, cli.options().silenceMs);
  // Without a window nobody reads the status bar: a refusal goes to standard
  // error, once each.
  if (headless)
    form.publishing().onRefusal = [](const QString& text) {
      std::fprintf(stderr, "brenvik: %s\n", qPrintable(text));
    };
  if (cli.options().publish) {
    publish::PublisherConfig c = *cli.options().publish;
    c.password = publish::PublishControl::passwordFromEnvironment();
    form.publishing().publishWith(c);
  } else {
    form.publishing().useSettings();
  }
  // Ctrl+C, SIGTERM and SIGHUP end the console as closing its window does
  // (a sequence run is stopped first, with the link switched off).
  cli::QuitOnSignals quit([&form, headless](int) {
    if (headless && form.sequences().runner().running()) {
      form.sequences().runner().stop(sequences::RunEnd::Stopped);  // by the signal, as quitBySignal said
      return;
    }
    form.close();
    QApplication::quit();
  });
  // The switch-off frame does not wait for the window's thread (a flooding
  // script may keep it busy): with the link on and a run owning it (or the
  // cut on quitting asked), the line side writes it as the signal arrives,
  // and holds the window's writes, so that the window's own stop on its way
  // out adds none.
  // Whether a quit cuts the link: it is on, and a run owns it (always
  // during --run) or the cut on quitting is asked for.
  const bool sequenceRun = !cli.options().run.isEmpty();
  const auto quitCutsLink = [&form, sequenceRun] {
    return form.lineSide.linkOn() &&
           (form.lineSide.cutOnQuit() || sequenceRun || form.sequences().runner().running());
  };
  quit.setAtOnce([&form, quitCutsLink](int sig) {
    form.sequences().runner().quitBySignal(sig);  // its record names the signal
    if (quitCutsLink()) form.lineSide.writeStop(true);
  });
  // A window that does not close within 2 s (held up, whatever the cause)
  // does not keep the process, nor the link: the line side finishes the
  // recording, cuts the link when it must, and the process ends.
  quit.setLastResort(std::chrono::seconds(2), [&form, quitCutsLink](int sig) {
    std::fprintf(stderr, "brenvik: the window did not close within 2 s of signal %d; ending without it\n", sig);
    if (quitCutsLink()) form.lineSide.writeStop();
    form.sequences().runner().endRowForExit();  // a run under way: its end recorded
    form.bench().recorder().finishForExit();
    std::fflush(nullptr);
    ::_exit(1);
  });
  // Without a window nobody sees a box: the summary and standard error say it.
  if (headless) form.recording().showError = [](const QString&) {};
  if (!record.isEmpty()) {
    const QString why = form.recording().startAtPath(record.toStdString());
    if (!why.isEmpty()) {
      std::fprintf(stderr, "brenvik: cannot record to %s: %s\n", record.constData(), qPrintable(why));
      return 1;
    }
  }
  if (!cli.options().run.isEmpty()) {
    const int rc = headless::runSequence(form, cli.options(), QString::fromLocal8Bit(record));
    clock.stop();
    return rc;
  }
  if (headless) {
    // The line side until SIGINT or SIGTERM: then the window's end closes the
    // recording and says {"online":false}.
    const QString why = ui::openAtStart(form.linkControl(), cli.options().open);
    if (!why.isEmpty()) {
      std::fprintf(stderr, "brenvik: cannot open %s: %s\n",
                   qPrintable(devicePathFor(ui::portNameFor(cli.options().open))), qPrintable(why));
      return 1;
    }
    int rc = app.exec();
    // The line goes quiet first (as at the window's end): every frame the
    // recording has, the publisher had too.
    form.ComPortT1.Close();
    if (!record.isEmpty()) {
      form.recording().stop();
      if (headless::recordingOutcome(form.recording(), QFile::decodeName(record)) != QFile::decodeName(record) && rc == 0) rc = 1;
    }
    clock.stop();
    return rc;
  }
  ui::PaintCounter::installIfAsked(&form);
  form.show();
  if (!cli.options().view.isEmpty()) form.runMenu().open(cli.options().view);
  if (!cli.options().open.isEmpty()) {
    const QString why = ui::openAtStart(form.linkControl(), cli.options().open);
    if (!why.isEmpty())
      std::fprintf(stderr, "brenvik: cannot open %s: %s\n",
                   qPrintable(devicePathFor(ui::portNameFor(cli.options().open))), qPrintable(why));
  }
  const int rc = app.exec();
  clock.stop();
  return rc;
}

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
#include <future>
#include <thread>

#include "command_line.h"
#include "export_file.h"
#include "paint_counter.h"
#include "quit_signals.h"
#include "raw_arguments.h"
#include "instrument_clock.h"
#include "last_gasp.h"
#include "layout.h"
#include "library.h"
#include "library_commands.h"
#include "results.h"
#include "run_report.h"
#include "run_results.h"
#include "run_window.h"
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

// The recording as a run without a window says it: its path, or with what
// went wrong ("run.csv FAILED: File too large", "run.csv, 12 rows dropped"),
// also said on standard error.
QString recordingOutcome(const monitor::RecordingControl& rec, const QString& path) {
  QString said = path;
  if (!rec.lastFailure().isEmpty()) said += QStringLiteral(" FAILED: %1").arg(rec.lastFailure());
  else if (rec.recorder().rowsDropped())
    said += QStringLiteral(", %1 rows dropped").arg(rec.recorder().rowsDropped());
  if (said != path) std::fprintf(stderr, "brenvik: recording %s\n", qPrintable(said));
  return said;
}

// brenvik --open PORT --run FILE.js: the sequence without a window; one
// summary line on standard output.
// Writes `bytes` to `path` whole (a new file or a regular file replaced), or
// says why not on standard error.
bool writeOutput(const QString& path, const QByteArray& bytes) {
  const QString why = files::writeExport(path, bytes);
  if (why.isEmpty()) return true;
  std::fprintf(stderr, "brenvik: cannot write %s: %s\n", qPrintable(path), qPrintable(why));
  return false;
}

// The test record, JUnit XML and points table asked for; false when one
// could not be written.
bool writeResults(const results::Record& r, const ui::ConsoleOptions& options, const QString& recordJson,
                  const QString& recording, double wheelDiameterCm) {
  bool ok = true;
  if (!options.report.isEmpty()) {
    const std::unique_ptr<runs::Run> run = runs::loadRun(QFile::encodeName(recording).toStdString(), wheelDiameterCm);
    ok = writeOutput(options.report, runs::htmlReport(*run, r, wheelDiameterCm)) && ok;
  }
  if (!recordJson.isEmpty()) ok = writeOutput(recordJson, results::recordJson(r)) && ok;
  if (!options.junit.isEmpty()) ok = writeOutput(options.junit, results::junitXml(r)) && ok;
  if (!options.points.isEmpty()) ok = writeOutput(options.points, results::pointsCsv(r.points)) && ok;
  return ok;
}

// RUN.results.json beside RUN.csv.
QString resultsBeside(const QString& recording) {
  QString base = recording;
  if (base.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) base.chop(4);
  return base + QStringLiteral(".results.json");
}

// brenvik --view RUN.csv --results/--junit/--points: rebuilt from the recording alone.
int rebuildResults(const ui::ConsoleOptions& options) {
  std::string error;
  const results::Record r = runs::recordOf(QFile::encodeName(options.view).toStdString(), &error);
  if (!error.empty()) std::fprintf(stderr, "brenvik: %s\n", error.c_str());
  const bool written = writeResults(r, options, options.results, options.view, ui::numericRows().front().value);
  std::printf("%s: %s, %s\n", qPrintable(QFileInfo(options.view).fileName()), results::outcomeName(r.outcome),
              results::countsText(r).c_str());
  return written && error.empty() ? 0 : 1;
}

int runSequence(ui::TForm1& form, const ui::ConsoleOptions& options, const QString& record) {
  const QString why = ui::openAtStart(form.linkControl(), options.open);
  if (!why.isEmpty()) {
    std::fprintf(stderr, "brenvik: cannot open %s: %s\n", qPrintable(devicePathFor(ui::portNameFor(options.open))),
                 qPrintable(why));
    return 1;
  }
  sequences::SequenceControl& seq = form.sequences();
  seq.logToStdout = true;
  // The record is published here, once the recording given is closed too.
  seq.onRecord = nullptr;
  QString failed;
  if (!seq.run(options.run, &failed)) {
    std::fprintf(stderr, "brenvik: cannot run %s: %s\n", qPrintable(options.run), qPrintable(failed));
    return 1;
  }
  const std::int64_t t0 = monitor::LineMonitor::nowUs();
  int code = 1;
  QObject::connect(&seq.runner(), &sequences::SequenceRunner::finished, &form, [&](sequences::RunEnd end) {
    using sequences::RunEnd;
    const sequences::SequenceRunner& runner = seq.runner();
    const results::Outcome outcome = runner.outcome();
    code = results::exitStatus(outcome, end == RunEnd::SafetyTrip);
    if (end == RunEnd::ScriptError)
      // A line where the script has one; a crash of its worker or a file
      // that cannot be read has none.
      std::fprintf(stderr, "brenvik: %s%s: %s\n", qPrintable(options.run),
                   runner.errorLine() > 0 ? qPrintable(QStringLiteral(":%1").arg(runner.errorLine())) : "",
                   qPrintable(runner.errorMessage()));
    if (end == RunEnd::SafetyTrip) std::fprintf(stderr, "brenvik: %s\n", qPrintable(form.safety().tripText()));
    const monitor::LinkStats stats = form.lineMonitor.stats(monitor::LineMonitor::nowUs());
    const QString recording = record.isEmpty() ? seq.ownRecording() : record;
    form.recording().stop();  // every row in the file before it is said
    const QString said = recordingOutcome(form.recording(), recording);
    results::Record r = seq.lastRecord();
    if (r.port.empty() && form.ComPortT1.isOpen()) r.port = devicePathFor(form.ComPortT1.ComName()).toStdString();
    // (lastRecord() says a recording that failed or lost rows: never passed.)
    if (!writeResults(r, options, options.results.isEmpty() ? resultsBeside(recording) : options.results, recording,
                      form.Diam_roue->ValueFloat()) &&
        code == 0)
      code = 1;
    publish::Publisher* publisher = form.publishing().publisher();
    const QByteArray json = results::recordJson(r);
    if (publisher && !form.archiver()) publisher->publishResults(json.toStdString());
    // Into the library, whatever the outcome; a library that cannot take it
    // changes neither the outcome nor the exit status.
    QString archived;
    if (library::Archiver* a = form.archiver()) {
      std::promise<library::Archived> got;
      a->add({r, json, QFileInfo(recording).absoluteFilePath().toStdString(),
              options.report.isEmpty() ? std::string() : QFileInfo(options.report).absoluteFilePath().toStdString(),
              publisher != nullptr},
             [&got](const library::Archived& x) { got.set_value(x); });
      // To the broker from the outbox: what it does not acknowledge before
      // the end goes out with the next console that publishes.
      if (publisher) publisher->publishRecord(r.runId, json.toStdString());
      std::future<library::Archived> answer = got.get_future();
      if (answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        const library::Archived x = answer.get();
        archived = x.ok ? QString() : x.text;
      } else {
        archived = QStringLiteral("non archiv\u00e9 : la biblioth\u00e8que ne r\u00e9pond pas");
      }
      if (!archived.isEmpty()) std::fprintf(stderr, "brenvik: %s\n", qPrintable(archived));
      // A broker that is there has a moment to acknowledge it (out of the outbox).
      for (int waited = 0; publisher && publisher->connected() && publisher->recordsWaiting() > 0 && waited < 3000; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      a->drain(std::chrono::seconds(3));
    }
    // Publishing: how it stands at the end ("MQTT : refusé (TLS : …)").
    const QString mqtt = form.publishing().statusText();
    std::printf("sequence %s: %s after %.1f s, %s, %s, frames received %llu, sent %llu, recording %s%s%s\n",
                qPrintable(QFileInfo(options.run).fileName()), qPrintable(runner.endDescription()),
                (monitor::LineMonitor::nowUs() - t0) / 1e6, results::outcomeName(r.outcome),
                results::countsText(r).c_str(), static_cast<unsigned long long>(stats.rx.frames),
                static_cast<unsigned long long>(stats.tx.frames), qPrintable(said),
                archived.isEmpty() ? "" : qPrintable(QStringLiteral(", ") + archived),
                mqtt.isEmpty() ? "" : qPrintable(QStringLiteral(", ") + mqtt));
    std::fflush(stdout);
    if (said != recording && code == 0) code = 1;
    QApplication::exit(code);
  });
  QApplication::exec();
  return code;
}

// brenvik --view RUN.csv --export-image OUT: the run's charts written without
// a display, the window built at its first size and never shown on screen.
int exportRunImage(const ui::ConsoleOptions& options) {
  const double wheel = ui::numericRows().front().value;  // Diam_roue as the console starts
  QString why;
  std::unique_ptr<runs::RunWindow> w(runs::openRunWindow(options.view, wheel, nullptr, &why));
  if (!w) {
    std::fprintf(stderr, "brenvik: %s\n", qPrintable(why));
    return 1;
  }
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  if (!w->run().error.empty())
    std::fprintf(stderr, "brenvik: %s: %s\n", qPrintable(options.view), qPrintable(w->notice()));
  w->setAttribute(Qt::WA_DontShowOnScreen);
  // No pointer, no cursor: the charts take the side table's room too.
  w->cursorTable()->hide();
  w->resize(1000, 760);
  w->show();
  QCoreApplication::processEvents();
  // --from and --to are seconds after the recording's start, inside the run.
  const double runEnd = static_cast<double>(w->run().lastUs) / 1e6;
  for (const auto& [name, value] : {std::pair{"from", options.fromS}, std::pair{"to", options.toS}})
    if (value && *value > runEnd) {
      std::fprintf(stderr, "brenvik: --%s %g: the run ends %.3f s after its start\n", name, *value, runEnd);
      return 2;
    }
  const std::int64_t start = options.fromS ? static_cast<std::int64_t>(*options.fromS * 1e6) : w->viewStartUs();
  const std::int64_t end = options.toS ? static_cast<std::int64_t>(*options.toS * 1e6) : w->viewEndUs();
  w->setView(start, end);
  QCoreApplication::processEvents();
  const auto size = options.imageSize.isEmpty() ? trends::TrendsWindow::ExportSize{}
                                                 : trends::TrendsWindow::exportSizeNamed(options.imageSize).value_or(
                                                       trends::TrendsWindow::ExportSize{});
  if (!w->exportImage(options.exportImage, &why, size)) {
    std::fprintf(stderr, "brenvik: cannot write %s: %s\n", qPrintable(options.exportImage), qPrintable(why));
    return 1;
  }
  // What could be read is drawn; a damaged recording is still a failure.
  return w->run().error.empty() ? 0 : 1;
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
        std::fprintf(stderr, "brenvik: %s\n\n%s", qPrintable(cli.errorText()), qPrintable(cli.helpText()));
        return 2;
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
    return rebuildResults(cli.options());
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
    const int drawn = exportRunImage(cli.options());
    if (drawn != 0 || !resultsAsked) return drawn;
    return rebuildResults(cli.options());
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
      form.sequences().runner().stop(sequences::RunEnd::Stopped);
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
  quit.setAtOnce([&form, quitCutsLink](int) {
    if (quitCutsLink()) form.lineSide.writeStop(true);
  });
  // A window that does not close within 2 s (held up, whatever the cause)
  // does not keep the process, nor the link: the line side finishes the
  // recording, cuts the link when it must, and the process ends.
  quit.setLastResort(std::chrono::seconds(2), [&form, quitCutsLink](int sig) {
    std::fprintf(stderr, "brenvik: the window did not close within 2 s of signal %d; ending without it\n", sig);
    if (quitCutsLink()) form.lineSide.writeStop();
    form.sequences().runner().endRowForExit();  // a run under way: its end recorded
    form.recording().recorder().finishForExit();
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
    const int rc = runSequence(form, cli.options(), QString::fromLocal8Bit(record));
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
      if (recordingOutcome(form.recording(), QFile::decodeName(record)) != QFile::decodeName(record) && rc == 0) rc = 1;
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

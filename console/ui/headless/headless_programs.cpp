#include "headless_programs.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

#include "export_file.h"
#include "handoff.h"
#include "layout.h"
#include "library.h"
#include "line_writer.h"
#include "results.h"
#include "run_report.h"
#include "run_results.h"
#include "run_window.h"
#include "serial_port.h"

namespace headless {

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

namespace {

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

}  // namespace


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
  // Standard output and error from threads of their own: a reader that does
  // not read costs lines, never the run, its stop or its record.
  std::signal(SIGPIPE, SIG_IGN);  // a reader gone costs its lines, not the process
  output::LineWriter out(STDOUT_FILENO), err(STDERR_FILENO);
  seq.printLog = [&out](const QString& text) { out.line(text.toStdString()); };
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
      err.line(QStringLiteral("brenvik: %1%2: %3")
                   .arg(options.run,
                        runner.errorLine() > 0 ? QStringLiteral(":%1").arg(runner.errorLine()) : QString(),
                        runner.errorMessage())
                   .toStdString());
    if (end == RunEnd::SafetyTrip) err.line("brenvik: " + form.safety().tripText().toStdString());
    const monitor::LinkStats stats = form.lineMonitor.stats(monitor::LineMonitor::nowUs());
    const QString recording = record.isEmpty() ? seq.ownRecording() : record;
    form.recording().stop();  // every row in the file before it is said
    const QString said = recordingOutcome(form.recording(), recording);
    results::Record r = seq.lastRecord();
    if (r.port.empty() && form.ComPortT1.isOpen()) r.port = devicePathFor(form.ComPortT1.ComName()).toStdString();
    // (lastRecord() says a recording that failed or lost rows: never passed.)
    if (!writeResults(r, options, options.results.isEmpty() ? ui::resultsBeside(recording) : options.results, recording,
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
      // Shared with the archiver's thread, which may answer after this has
      // stopped waiting.
      auto answer = std::make_shared<realtime::Reply<library::Archived>>();
      a->add({r, json, QFileInfo(recording).absoluteFilePath().toStdString(),
              options.report.isEmpty() ? std::string() : QFileInfo(options.report).absoluteFilePath().toStdString(),
              publisher != nullptr},
             [answer](const library::Archived& x) { answer->set(x); });
      // To the broker from the outbox: what it does not acknowledge before
      // the end goes out with the next console that publishes.
      if (publisher) publisher->publishRecord(r.runId, json.toStdString());
      const std::optional<library::Archived> got = answer->waitFor(std::chrono::seconds(10));
      if (got) {
        archived = got->ok ? QString() : got->text;
      } else {
        archived = QStringLiteral("non archiv\u00e9 : la biblioth\u00e8que ne r\u00e9pond pas");
      }
      if (!archived.isEmpty()) err.line("brenvik: " + archived.toStdString());
      // A broker that is there has a moment to acknowledge it (out of the outbox).
      for (int waited = 0; publisher && publisher->connected() && publisher->recordsWaiting() > 0 && waited < 3000; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      a->drain(std::chrono::seconds(3));
    }
    // Publishing: how it stands at the end ("MQTT : refusé (TLS : …)").
    const QString mqtt = form.publishing().statusText();
    const std::uint64_t linesLost = out.dropped();
    out.line(QString::asprintf("sequence %s: %s after %.1f s, %s, %s, frames received %llu, sent %llu, recording %s%s%s%s",
                               qPrintable(QFileInfo(options.run).fileName()), qPrintable(runner.endDescription()),
                               (monitor::LineMonitor::nowUs() - t0) / 1e6, results::outcomeName(r.outcome),
                               results::countsText(r).c_str(), static_cast<unsigned long long>(stats.rx.frames),
                               static_cast<unsigned long long>(stats.tx.frames), qPrintable(said),
                               archived.isEmpty() ? "" : qPrintable(QStringLiteral(", ") + archived),
                               mqtt.isEmpty() ? "" : qPrintable(QStringLiteral(", ") + mqtt),
                               linesLost == 0 ? "" : qPrintable(QStringLiteral(", %1 log lines not read").arg(linesLost)))
                 .toStdString());
    if (said != recording && code == 0) code = 1;
    QApplication::exit(code);
  });
  QApplication::exec();
  // A reader that takes them gets every line; one that does not holds the end no longer.
  out.flush(std::chrono::seconds(2));
  err.flush(std::chrono::seconds(1));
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

}  // namespace headless

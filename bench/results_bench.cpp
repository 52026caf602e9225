// What results cost:
//  1. the report, record and points rebuilt from a one-hour recording at line
//     rate (768 frames a second, 2.8 M rows, marks, measurements and points):
//     the time it takes and the HTML's size;
//  2. a sequence taking points at line rate against the same sequence only
//     waiting: the console's processor share with each (the real console,
//     offscreen, against the simulator at 768 frames a second).
//   results_bench [--seconds N]   (N: each sequence's run, default 20)

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <fstream>

#include "bench_support.h"
#include "recorder.h"
#include "results.h"
#include "run.h"
#include "run_report.h"
#include "run_results.h"
#include "sequence_control.h"
#include "tform1.h"

using namespace bench;

namespace {

// Builds the recording that main later times: the CSV header, a sequence start, then 768 × 3600 =
// 2,764,800 frame rows, with a mark, a measurement and a point added once a minute. The content is
// computed from the row index alone, so each run loads the same data. The stream closes on return,
// so the file is complete before anything reads it.
std::string hourAtLineRate(const QString& folder) {
  const std::string path = QFile::encodeName(folder + "/heure.csv").toStdString();
  std::ofstream out(path);
  out << monitor::kCsvHeader << "\n";
  const std::int64_t epoch = 1'797'415'445'000'000;
  const char letters[] = {'P', 'O', 'Q', 'I', 'B', 'S'};
  out << monitor::csvRow(monitor::LineMonitor::eventSample("sequence_start", "script=heure.js;sha256=00", 0), 0, epoch) << "\n";
  for (std::int64_t i = 0; i < 768LL * 3600; ++i) {
    // Multiplying before dividing keeps the times from drifting: row 1 falls at 1302 us, and row
    // 768 at exactly 1,000,000.
    const std::int64_t t = i * 1'000'000 / 768;
    const char letter = letters[i % 6];
    // P climbs one count every 7680 rows (10 s) from 300 to 499, then starts again; O stays at 36;
    // the other letters cycle below 20.
    const int word = letter == 'P' ? 300 + static_cast<int>(i / 7680 % 200) : letter == 'O' ? 36 : static_cast<int>(i % 20);
    out << monitor::csvRow(monitor::decodeFrame(monitor::Direction::Rx, static_cast<std::uint8_t>(letter),
                                                static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF), t),
                           0, epoch)
        << "\n";
    // True every 46,080 rows, so step runs from 0 to 59 over the hour.
    if (i % (768 * 60) == 0) {
      const int step = static_cast<int>(i / (768 * 60));
      out << monitor::csvRow(monitor::LineMonitor::eventSample("mark", "palier " + std::to_string(step), t), 0, epoch) << "\n";
      results::Accumulator a;
      // The hundred samples run from step to step + 0.99, so from step 20 on none lies below the
      // upper bound of 20.0 passed below.
      for (int k = 0; k < 100; ++k) a.add(step + k * 0.01);
      const results::Measurement m = results::measurement("courant " + std::to_string(step), "battery_current", "A",
                                                          a.stats(t / 1e6, t / 1e6 + 1), 0.0, 20.0);
      out << monitor::csvRow(monitor::LineMonitor::eventSample("measurement", results::measurementNote(m), t), 0, epoch) << "\n";
      results::Point p;
      p.label = "P" + std::to_string(step);
      p.mode = "voltage";
      p.voltageSet = step % 36;
      p.values = {{"speed", 10.0 + step, 0.1, 700}, {"battery_current", 2.0 + step * 0.1, 0.1, 700}};
      out << monitor::csvRow(monitor::LineMonitor::eventSample("point", results::pointNote(p), t), 0, epoch) << "\n";
    }
  }
  return path;
}

// The console on COM1, which the rig maps to the simulator's link.
double cpuShareWith(const QString& folder, const QByteArray& script, int seconds) {
  ui::TForm1 form;
  form.show();
  form.COM11->trigger();
  if (!form.ComPortT1.isOpen()) return -1;
  const QString file = folder + "/s.js";
  QFile f(file);
  f.open(QIODevice::WriteOnly);
  f.write(script);
  // Closed before the run, so that the whole script is on disk when the sequence is started from
  // its path.
  f.close();
  if (!form.sequences().run(file)) return -1;
  runFor(3000);  // the motor comes up, everything touched once
  const double cpu0 = processCpuSeconds();
  QElapsedTimer t;
  t.start();
  runFor(seconds * 1000);
  // Divides by the time really elapsed, since the event loop may return later than asked.
  const double share = 100.0 * (processCpuSeconds() - cpu0) / (t.elapsed() / 1000.0);
  // Both scripts loop for ever, so the sequence has to be stopped here; the event loop then turns
  // for 300 ms before the form is destroyed.
  form.sequences().runner().stop();
  form.recording().stop();
  runFor(300);
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform plugin when constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCommandLineParser cli;
  cli.addHelpOption();
  cli.addOption({QStringLiteral("seconds"), QStringLiteral("Each sequence's measured run (default 20)."), QStringLiteral("N"), "20"});
  cli.process(app);
  // Text that is not a number converts to 0 and so becomes 1, which keeps the measured run from
  // being empty.
  const int seconds = std::max(1, cli.value("seconds").toInt());

  ConsoleBench rig;
  const std::string path = hourAtLineRate(rig.dir.path());
  QElapsedTimer t;
  t.start();
  const std::unique_ptr<runs::Run> run = runs::loadRun(path, 70.0);
  std::string error;
  const results::Record record = runs::recordOf(path, &error);
  const QByteArray html = runs::htmlReport(*run, record, 70.0);
  // The points CSV counts only towards the time; its size is not printed.
  const QByteArray json = results::recordJson(record), csv = results::pointsCsv(record.points);
  std::printf("report from a one-hour recording (%llu rows, %lld MB): %.2f s; HTML %.2f MB, record %.2f MB, %zu points, %d checks\n",
              static_cast<unsigned long long>(run->rows), static_cast<long long>(QFile(QString::fromStdString(path)).size() >> 20),
              t.elapsed() / 1000.0, html.size() / 1048576.0, json.size() / 1048576.0, record.points.size(), record.checks());
  std::fflush(stdout);

  QProcess sim;
  sim.setStandardOutputFile(QProcess::nullDevice());
  sim.setStandardErrorFile(QProcess::nullDevice());
  if (!startSimulator(sim, rig.link, {"--rate", "768"})) return 1;
  // Both scripts share this prelude, so they differ only in what their loops do.
  const QByteArray prelude = "link(true);\nmode('voltage');\nvoltage(12);\n";
  const double waiting = cpuShareWith(rig.dir.path(), prelude + "for (;;) wait(1);\n", seconds);
  const double measuring =
      cpuShareWith(rig.dir.path(), prelude + "for (;;) { point('p', {settle: 0, seconds: 1}); measure('i', 'battery_current', 1, {low: 0, high: 50}); }\n", seconds);
  // The last figure is in percentage points: 3.00 waiting and 4.25 measuring give +1.25.
  std::printf("console at 768 frames/s: %.2f%% of a core waiting, %.2f%% taking points and measurements (%+.2f%%)\n", waiting,
              measuring, measuring - waiting);
  sim.kill();
  sim.waitForFinished(3000);
  return 0;
}

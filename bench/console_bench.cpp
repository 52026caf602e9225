// The whole console's cost: processor time per second of wall time of the
// console process and its resident memory, idle with no port, then with the
// simulated controller streaming at its default rate (80 frames/s) and then
// flooding the line (800 frames/s, 4000 bytes/s, more than the 500 bytes/s the
// console drains), every instrument animating. Runs the real main window on
// the offscreen platform; the simulator is a separate process.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>

#include <cstdio>

#include "bench_support.h"
#include "instrument_clock.h"
#include "tform1.h"

namespace {

using namespace bench;

void phase(const char* name, int ms, ui::TForm1& form) {
  const double cpu0 = processCpuSeconds();
  const quint64 ticks0 = form.DXTimer1().tickCount();
  QElapsedTimer wall;
  wall.start();
  runFor(ms);
  const double secs = wall.nsecsElapsed() / 1e9;
  std::printf("%-40s CPU %5.2f%% of one core   ticks/s %5.0f   queue %4.0f   RSS %6ld kB\n", name,
              100.0 * (processCpuSeconds() - cpu0) / secs, (form.DXTimer1().tickCount() - ticks0) / secs,
              form.Buf_RXD_gauge->Value(), statusKb("VmRSS:"));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ConsoleBench rig;
  const QString link = rig.link;
  QTemporaryDir& dir = rig.dir;

  ui::TForm1 form;
  form.show();
  runFor(500);
  std::printf("console process, %s platform\n", qgetenv("QT_QPA_PLATFORM").constData());
  phase("idle, no port open", 10000, form);

  QProcess sim;
  sim.setStandardErrorFile(QProcess::nullDevice());
  if (!startSimulator(sim, link, {})) {
    std::fprintf(stderr, "simulator did not start\n");
    return 1;
  }
  form.COM11->trigger();
  if (!form.ComPortT1.isOpen()) {
    std::fprintf(stderr, "could not open the simulator's port\n");
    return 1;
  }
  // Link on, voltage mode, setpoint at three quarters: the motor runs.
  form.Com_ON_OFF->setDown(true);
  form.linkControl().Com_ON_OFFDown();
  form.LedButton_T->setDown(true);
  form.operatorCommands().LedButton_TDown();
  form.Consigne_T->setValue(27);
  form.operatorCommands().Consigne_TChanging();
  runFor(2000);
  phase("simulator streaming 80 frames/s", 8000, form);
  form.Courbes->trigger();  // the trend plots open, redrawing live
  runFor(1000);
  phase("the same, trend plots open (1 min span)", 8000, form);
  form.trendsWindow().setSpan(600);
  phase("the same, trend plots open (10 min span)", 8000, form);
  form.trendsWindow().hide();

  form.COM11->trigger();  // close
  sim.terminate();
  sim.waitForFinished(3000);
  if (!startSimulator(sim, link, {"--rate", "800"})) return 1;
  form.COM11->trigger();
  runFor(1000);
  phase("simulator flooding 800 frames/s", 8000, form);
  std::printf("bytes dropped at the full receive queue %llu\n",
              static_cast<unsigned long long>(form.ComPortT1.overrunCount()));
  form.COM11->trigger();
  sim.terminate();
  sim.waitForFinished(3000);

  // The line at its full rate (768 frames, 3840 bytes a second), without and
  // with recording. The simulator streams from the link's switching on to its
  // switching off, and says at exit how many frames it sent.
  auto lineRate = [&](bool record) -> bool {
    QProcess flood;
    const QString log = dir.filePath(record ? "record.log" : "plain.log");
    flood.setStandardErrorFile(log);
    flood.start(QStringLiteral(BRENVIK_SIM_PATH), {"--link", link, "--rate", "768"});
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(link) && t.elapsed() < 3000) runFor(20);
    form.COM11->trigger();
    if (!form.ComPortT1.isOpen()) return false;
    const QString csv = dir.filePath("line.csv");
    if (record && !form.recording().startAt(csv).isEmpty()) return false;
    const quint64 framesBefore = form.lineMonitor.stats(0).rx.frames;
    form.Com_ON_OFF->setDown(true);
    form.linkControl().Com_ON_OFFDown();
    runFor(1000);
    phase(record ? "line rate 768 frames/s, recording" : "line rate 768 frames/s", 8000, form);
    form.Com_ON_OFF->setDown(false);
    form.linkControl().Com_ON_OFFUp();  // the stream stops
    runFor(500);
    const quint64 seen = form.lineMonitor.stats(0).rx.frames - framesBefore;
    form.COM11->trigger();
    flood.terminate();
    flood.waitForFinished(5000);
    QFile f(log);
    f.open(QIODevice::ReadOnly);
    const QByteArray text = f.readAll();
    const int at = text.indexOf("frames sent ");
    const long sent = at < 0 ? -1 : text.mid(at + 12).split(',').first().toLong();
    if (!record) {
      std::printf("%-40s frames sent %ld, seen by the line monitor %llu\n", "", sent,
                  static_cast<unsigned long long>(seen));
      return true;
    }
    form.recording().stop();
    QFile rows(csv);
    rows.open(QIODevice::ReadOnly);
    long rx = 0;
    for (const QByteArray& line : rows.readAll().split('\n'))
      if (line.contains(",rx,")) ++rx;
    std::printf("%-40s frames sent %ld, seen by the line monitor %llu, rows recorded %ld%s\n", "", sent,
                static_cast<unsigned long long>(seen), rx, sent == rx ? " (every frame)" : " (MISSING FRAMES)");
    return true;
  };
  if (!lineRate(false) || !lineRate(true)) {
    std::fprintf(stderr, "the line-rate runs failed\n");
    return 1;
  }
  // Ten minutes of history at the line's top rate in every curve at once
  // (more than the line can carry: each curve as if it had the line to
  // itself), then the plots shown over the whole span.
  const std::uint8_t letters[] = {'P', 'O', 'Q', 'I', 'B'};
  const std::int64_t t0 = monitor::LineMonitor::nowUs() - 600'000'000;
  const long perCurve = static_cast<long>(trends::TrendModel::kHistorySeconds * trends::TrendModel::kTopRate);
  for (std::uint8_t letter : letters)
    for (long i = 0; i < perCurve; ++i) {
      const std::uint8_t f[5] = {0xAA, letter, static_cast<std::uint8_t>(1 + (i >> 8) % 200), static_cast<std::uint8_t>(i), 0xAA};
      form.lineMonitor.received(f, 5, 0, t0 + i * 1302);
    }
  for (long i = 0; i < perCurve; ++i) {  // and the advance sent, as often
    const std::uint8_t f[5] = {0xAA, 'B', static_cast<std::uint8_t>(i % 40), 0, 0xAA};
    for (std::uint8_t b : f) form.lineMonitor.written(b, t0 + i * 1302);
  }
  form.Courbes->trigger();
  form.trendsWindow().setSpan(600);
  runFor(1000);
  QElapsedTimer redraw;
  redraw.start();
  for (int i = 0; i < 20; ++i) form.trendsWindow().redraw();
  const double msPerRedraw = redraw.nsecsElapsed() / 1e6 / 20;
  std::printf("10 min at 768 frames/s in every curve (%ld samples each): one redraw %.1f ms, RSS %ld kB\n",
              static_cast<long>(form.trendModel().series(trends::Series::Speed).size()), msPerRedraw,
              statusKb("VmRSS:"));
  phase("trend plots open over 10 min of full history", 5000, form);
  std::printf("peak resident memory %ld kB\n", statusKb("VmHWM:"));
  return 0;
}

// console_soak: the real console (offscreen) against the simulated controller
// for a given time, under the faults a bench sees: stray bytes, zero sector
// periods, a burst at every link-on that overflows the 4096-byte receive
// queue, and the device vanishing (the simulator killed) and coming back (a
// new simulator on the same link path), reopened by turns from the port menu
// and by the console's own watch for the lost device. Prints
// resident memory at the start and the end, processor time, frames decoded
// and bytes dropped.
//
// With --mix run, a bench's long run instead: the simulator streaming at
// 768 frames a second, a sequence ramping the voltage up and down for ever,
// every frame recorded and published to a local broker (Debian's mosquitto);
// resident memory and the heap in use are printed every minute, so what
// fills up (the plots' ten minutes of history) can be told from what leaks,
// and a leak from memory the allocator holds but no object uses.
//   console_soak [--seconds N] [--cycle S] [--mix faults|run]

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <random>

#include "bench_support.h"
#include "instrument_clock.h"
#include "mqtt_broker.h"
#include "publisher.h"
#include "sequence_control.h"
#include "tform1.h"

using namespace bench;

namespace {

// The long run: line rate, a looping ramp, recording and publishing.
// What the allocator has handed out and not had back, in kB.
long heapInUseKb() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// Chunks the plots' history holds, all series together.
std::size_t plotChunks(const ui::TForm1& form) {
  std::size_t n = 0;
  for (int s = 0; s < trends::kSeriesCount; ++s)
    n += form.trendModel().series(static_cast<trends::Series>(s)).chunksAllocated();
  return n;
}

int runMix(int seconds) {
  ConsoleBench rig;
  testsupport::MqttBroker broker;
  if (!broker.start()) {
    std::fprintf(stderr, "console_soak: mosquitto did not start\n");
    return 1;
  }
  QProcess sim;
  sim.setStandardErrorFile(QProcess::nullDevice());
  sim.setStandardOutputFile(QProcess::nullDevice());
  if (!startSimulator(sim, rig.link, {"--rate", "768"})) {
    std::fprintf(stderr, "console_soak: the simulator did not start\n");
    return 1;
  }
  ui::TForm1 form;
  form.show();
  form.COM11->trigger();
  if (!form.ComPortT1.isOpen()) {
    std::fprintf(stderr, "console_soak: COM1 did not open\n");
    return 1;
  }
  const QString recording = rig.dir.filePath(QStringLiteral("soak.csv"));
  if (const QString why = form.recording().startAt(recording); !why.isEmpty()) {
    std::fprintf(stderr, "console_soak: the recording did not start: %s\n", qPrintable(why));
    return 1;
  }
  publish::PublisherConfig c;
  c.broker = *publish::parseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/soak", nullptr);
  c.bench = "soak";
  form.publishing().publishWith(c);
  const QString script = rig.dir.filePath(QStringLiteral("boucle.js"));
  QFile f(script);
  if (!f.open(QIODevice::WriteOnly)) return 1;
  f.write("link(true);\nmode('voltage');\n"
          "for (;;) {\n  mark('montee');\n  ramp(24, 10);\n  wait(5);\n  mark('descente');\n  ramp(0, 10);\n}\n");
  f.close();
  QString why;
  if (!form.sequences().run(script, &why)) {
    std::fprintf(stderr, "console_soak: the sequence did not start: %s\n", qPrintable(why));
    return 1;
  }
  QElapsedTimer wall;
  wall.start();
  const double cpuStart = processCpuSeconds();
  const long rssStart = statusKb("VmRSS:");
  std::printf("minute  resident kB  heap in use kB  plot chunks  recorded MB\n");
  std::printf("%6d  %11ld  %14ld  %11zu  %11.1f\n", 0, rssStart, heapInUseKb(), plotChunks(form),
              QFileInfo(recording).size() / 1e6);
  std::fflush(stdout);
  for (int minute = 1; wall.elapsed() < seconds * 1000LL; ++minute) {
    while (wall.elapsed() < std::min<qint64>(minute * 60'000LL, seconds * 1000LL)) {
      runFor(200);
      if (!form.sequences().runner().running()) {
        std::fprintf(stderr, "console_soak: the sequence ended before its time: %s %s\n",
                     qPrintable(sequences::endText(form.sequences().runner().end())),
                     qPrintable(form.sequences().runner().errorMessage()));
        return 1;
      }
    }
    std::printf("%6d  %11ld  %14ld  %11zu  %11.1f\n", minute, statusKb("VmRSS:"), heapInUseKb(), plotChunks(form),
                QFileInfo(recording).size() / 1e6);
    std::fflush(stdout);
  }
  const double secs = wall.elapsed() / 1000.0;
  std::printf("frames seen on the line %llu, published batches lost %llu, rows the recorder dropped %llu\n",
              static_cast<unsigned long long>(form.lineMonitor.stats(0).rx.frames),
              static_cast<unsigned long long>(form.publishing().publisher()->droppedBatches()),
              static_cast<unsigned long long>(form.recording().recorder().rowsDropped()));
  std::printf("processor time %.1f s over %.0f s (%.1f%% of one core), peak resident %ld kB\n",
              processCpuSeconds() - cpuStart, secs, 100.0 * (processCpuSeconds() - cpuStart) / secs,
              statusKb("VmHWM:"));
  form.sequences().runner().stop();
  form.recording().stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCommandLineParser cli;
  cli.setApplicationDescription(QStringLiteral("Runs the console against a faulty simulated controller."));
  cli.addHelpOption();
  cli.addOption({QStringLiteral("seconds"), QStringLiteral("How long to run (default 60)."), QStringLiteral("N"), "60"});
  cli.addOption({QStringLiteral("cycle"), QStringLiteral("Seconds between device losses (default 12)."),
                 QStringLiteral("S"), "12"});
  cli.addOption({QStringLiteral("mix"), QStringLiteral("faults (default) or run: line rate, a looping ramp, recording and publishing."),
                 QStringLiteral("MIX"), "faults"});
  cli.process(app);
  if (cli.value("mix") == QLatin1String("run")) return cli.value("seconds").toInt() > 0 ? runMix(cli.value("seconds").toInt()) : 2;
  if (cli.value("mix") != QLatin1String("faults")) {
    std::fprintf(stderr, "console_soak: --mix takes faults or run\n");
    return 2;
  }
  const int seconds = cli.value("seconds").toInt();
  const int cycle = cli.value("cycle").toInt();
  if (seconds <= 0 || cycle <= 1) {
    std::fprintf(stderr, "console_soak: --seconds and --cycle take positive whole numbers\n");
    return 2;
  }

  ConsoleBench rig;
  const QString link = rig.link;
  ui::TForm1 form;
  int errorBoxes = 0;  // zero periods: counted instead of waiting for an operator
  form.errorBox.present = [&errorBoxes](const QString&, const QString&) { ++errorBoxes; };
  form.show();
  runFor(300);

  std::mt19937 rng(7);
  QProcess sim;
  sim.setStandardErrorFile(QProcess::nullDevice());
  sim.setStandardOutputFile(QProcess::nullDevice());
  const QStringList faults{"--rate", "300", "--garbage-every", "5", "--zero-period-every", "40", "--burst", "6000"};
  quint64 dropped = 0;
  int losses = 0, reopenFailures = 0, menuReopens = 0, watchReopens = 0;
  long rssStart = -1;
  double cpuStart = 0;
  QElapsedTimer wall;
  wall.start();
  qint64 measuredFrom = 0;
  qint64 lastReport = 0;
  while (wall.elapsed() < seconds * 1000LL) {
    // Every other return, the operator chooses COM1 in the menu before the
    // device is back (which ends the watch) and again once it is; otherwise
    // the console's watch reopens it by itself.
    const bool byMenu = losses % 2 == 0;
    if (byMenu && losses > 0) form.COM11->trigger();  // the device is not there yet
    if (!startSimulator(sim, link, faults)) {
      std::fprintf(stderr, "console_soak: the simulator did not start\n");
      return 1;
    }
    if (byMenu) {
      form.COM11->trigger();  // "Port COM" > "COM1"
      ++menuReopens;
    } else {
      QElapsedTimer back;
      back.start();
      while (!form.ComPortT1.isOpen() && back.elapsed() < 3000) runFor(50);
      ++watchReopens;
    }
    if (!form.ComPortT1.isOpen()) {
      ++reopenFailures;
      sim.kill();
      sim.waitForFinished(3000);
      continue;
    }
    // Link on (the burst overflows the queue), voltage mode, a setpoint.
    form.Com_ON_OFF->setDown(true);
    form.linkControl().Com_ON_OFFDown();
    form.LedButton_T->setDown(true);
    form.operatorCommands().LedButton_TDown();
    const QElapsedTimer cycleTime = [] { QElapsedTimer t; t.start(); return t; }();
    while (cycleTime.elapsed() < cycle * 1000LL && wall.elapsed() < seconds * 1000LL) {
      form.Consigne_T->setValue(static_cast<double>(rng() % 37));
      form.operatorCommands().Consigne_TChanging();
      form.Avance_Phase->setValue(static_cast<double>(static_cast<int>(rng() % 21) - 10));
      form.operatorCommands().Avance_PhaseChanged();
      runFor(500);
    }
    if (rssStart < 0) {  // after the first cycle: everything has been touched once
      rssStart = statusKb("VmRSS:");
      cpuStart = processCpuSeconds();
      measuredFrom = wall.elapsed();
      lastReport = measuredFrom;
      std::printf("resident memory at start %ld kB (after the first %lld s)\n", rssStart,
                  static_cast<long long>(measuredFrom / 1000));
      std::fflush(stdout);
    }
    // Resident memory every five minutes: what fills up (ten minutes of trend
    // history) levels off; a leak would not.
    if (rssStart >= 0 && wall.elapsed() - lastReport >= 300'000) {
      lastReport = wall.elapsed();
      std::printf("  after %3lld s: resident memory %ld kB\n", static_cast<long long>(lastReport / 1000),
                  statusKb("VmRSS:"));
      std::fflush(stdout);
    }
    // The device vanishes under the console.
    dropped += form.ComPortT1.overrunCount();
    sim.kill();
    sim.waitForFinished(3000);
    QElapsedTimer lost;
    lost.start();
    while (form.ComPortT1.isOpen() && lost.elapsed() < 3000) runFor(20);
    if (form.ComPortT1.isOpen()) {
      std::fprintf(stderr, "console_soak: the loss of the device went unnoticed\n");
      return 1;
    }
    ++losses;
  }
  const double secs = (wall.elapsed() - measuredFrom) / 1000.0;
  const long rssEnd = statusKb("VmRSS:");
  std::printf("ran %d s: %d device losses, reopened %d times from the menu and %d by the watch, %d reopen failures, "
              "%d error boxes (zero periods)\n",
              static_cast<int>(wall.elapsed() / 1000), losses, menuReopens, watchReopens, reopenFailures, errorBoxes);
  std::printf("frames decoded %llu, bytes dropped at the full receive queue %llu, frames seen on the line %llu\n",
              static_cast<unsigned long long>(form.receiveLoop().framesDecoded()),
              static_cast<unsigned long long>(dropped),
              static_cast<unsigned long long>(form.lineMonitor.stats(0).rx.frames));
  std::printf("processor time %.1f s over %.0f s measured (%.1f%% of one core)\n", processCpuSeconds() - cpuStart,
              secs, secs > 0 ? 100.0 * (processCpuSeconds() - cpuStart) / secs : 0.0);
  std::printf("resident memory at end %ld kB, growth %+ld kB, peak %ld kB\n", rssEnd, rssEnd - rssStart,
              statusKb("VmHWM:"));
  return 0;
}

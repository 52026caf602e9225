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
  instruments::InstrumentClock clock;
  clock.start();
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("com1"));
  qputenv("BRENVIK_COM1", link.toLocal8Bit());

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

  form.COM11->trigger();  // close
  sim.terminate();
  sim.waitForFinished(3000);
  if (!startSimulator(sim, link, {"--rate", "800"})) return 1;
  form.COM11->trigger();
  runFor(1000);
  phase("simulator flooding 800 frames/s", 8000, form);
  std::printf("peak resident memory %ld kB; bytes dropped at the full receive queue %llu\n",
              statusKb("VmHWM:"), static_cast<unsigned long long>(form.ComPortT1.overrunCount()));
  sim.terminate();
  sim.waitForFinished(3000);
  return 0;
}

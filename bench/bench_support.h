#pragma once
// Measuring helpers shared by the console benchmarks: processor time and
// memory of this process, waiting in the event loop, and the simulated
// controller started on a link path.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>

#include "instrument_clock.h"

namespace bench {

inline double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A kB figure of /proc/self/status ("VmRSS:", "VmHWM:").
inline long statusKb(const char* key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').first().toLong();
  return -1;
}

// What every console benchmark runs in: the instruments' clock started,
// COM1 mapped to a link path in a folder of its own for the simulator, and
// the console's settings in that folder too (a benchmark never adds its
// scripts to the operator's recent files nor changes a setting of theirs).
struct ConsoleBench {
  instruments::InstrumentClock clock;
  QTemporaryDir dir;
  QString link = dir.filePath(QStringLiteral("com1"));
  ConsoleBench() {
    clock.start();
    qputenv("BRENVIK_COM1", link.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("settings"))));
  }
};

inline void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Starts the simulator on `link` (streaming at once) and waits for the link.
inline bool startSimulator(QProcess& sim, const QString& link, const QStringList& extra) {
  sim.start(QStringLiteral(BRENVIK_SIM_PATH), QStringList{"--link", link, "--stream"} + extra);
  if (!sim.waitForStarted(3000)) return false;
  QElapsedTimer t;
  t.start();
  while (!QFile::exists(link) && t.elapsed() < 3000) runFor(20);
  return QFile::exists(link);
}

}  // namespace bench

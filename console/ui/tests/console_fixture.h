#pragma once
// What the console's tests share: the link's two frames, a frame maker,
// running the event loop (and so the ticks) until something is done, the
// real main window shown against a pseudo-terminal as COM1, and the
// programs run as separate processes (the console with no display at all,
// the simulator on a link path).

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <signal.h>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pty_pair.h"
#include "qt_files.h"
#include "run_until.h"
#include "tform1.h"

namespace consoletest {

using Bytes = std::vector<std::uint8_t>;
// A console built with ThreadSanitizer or AddressSanitizer runs several
// times slower: how long a test waits for one to end grows with it (what it
// checks does not).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSlower = 5;
#else
constexpr int kSlower = 1;
#endif

inline const Bytes kLinkOn{0xAA, 0x50, 0x01, 0x01, 0xAA};
inline const Bytes kLinkOff{0xAA, 0x50, 0x00, 0x00, 0xAA};

inline Bytes frame(std::uint8_t letter, std::uint16_t word) {
  return {0xAA, letter, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word), 0xAA};
}

using testsupport::runUntil;

// The environment of a program started with no display at all.
inline QProcessEnvironment withoutDisplay() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
  return env;
}

struct Ran {
  int status = -1;  // -1: it did not end by itself within its time, or crashed
  QString out, err;
};

// Runs a program to its end with no display at all: what answers without
// one must not need one.
inline Ran runWithoutDisplay(const QString& program, const QStringList& args, int ms = 10000) {
  QProcess p;
  p.setProcessEnvironment(withoutDisplay());
  p.start(program, args);
  Ran r;
  if (p.waitForFinished(ms) && p.exitStatus() == QProcess::NormalExit) r.status = p.exitCode();
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// Starts the simulator `program` on `link` (its output discarded, what it
// says on standard error in `errorLog` if given) and waits up to three
// seconds for the link; false when it did not come.
inline bool startSimulator(QProcess& sim, const QString& program, const QString& link, const QStringList& options,
                           const QString& errorLog = QString()) {
  sim.setStandardOutputFile(QProcess::nullDevice());
  sim.setStandardErrorFile(errorLog.isEmpty() ? QProcess::nullDevice() : errorLog);
  sim.start(program, QStringList{"--link", link} + options);
  // Ready once the link leads somewhere: looked at once a turn, never twice
  // (a link left by a simulator killed before can lead to the new one's
  // terminal, reusing its number, and vanish for an instant as it is replaced).
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 3000) {
    if (QFile::exists(link)) return true;
    QTest::qWait(10);
  }
  return false;
}

// A script file `name` in `dir` holding `text`.
inline QString writeScript(QTemporaryDir& dir, const char* name, const QByteArray& text) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  EXPECT_TRUE(testsupport::writeFile(path, text));
  return path;
}

// The console running a script headless against `controller`, recording.
class HeadlessConsole {
 public:
  // `port` in place of the controller's device path (a relative one, from
  // `workingDir`); `fileSizeLimit` in bytes (0: none).
  HeadlessConsole(testsupport::PtyPair& controller, const QString& script, const QStringList& extra = {},
                  const QString& port = {}, const QString& workingDir = {}, long fileSizeLimit = 0) {
    QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("safety"));
    csv = dir.filePath("run.csv");
    process.setProcessEnvironment(withoutDisplay());
    if (!workingDir.isEmpty()) process.setWorkingDirectory(workingDir);
    if (fileSizeLimit > 0)
      process.setChildProcessModifier([fileSizeLimit] {
        const rlimit l{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
        ::setrlimit(RLIMIT_FSIZE, &l);
      });
    process.start(QStringLiteral(BRENVIK_CONSOLE),
                  QStringList{"--open", port.isEmpty() ? QString::fromStdString(controller.slavePath()) : port, "--run",
                              script, "--record", csv} +
                      extra);
  }
  ~HeadlessConsole() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(3000);
    }
  }
  void signal(int sig) { ::kill(static_cast<pid_t>(process.processId()), sig); }
  // Kills the script's worker (the console's brenvik-script child) with
  // SIGKILL; false when there was none.
  bool killWorker() {
    QProcess pgrep;
    pgrep.start("pgrep", {"-P", QString::number(process.processId()), "brenvik-script"});
    if (!pgrep.waitForFinished(3000)) return false;
    const pid_t worker = QString::fromUtf8(pgrep.readAllStandardOutput()).trimmed().toInt();
    return worker > 0 && ::kill(worker, SIGKILL) == 0;
  }
  // Waits until the console has opened the port and recorded it (its quit
  // signals are handled from before then). False when it had not within `ms`.
  bool ready(int ms = 10000) {
    const auto opened = [this] { return rows().filter(QStringLiteral(",port_opened,")).size() > 0; };
    QElapsedTimer t;
    t.start();
    while (!opened() && t.elapsed() < ms && process.state() != QProcess::NotRunning) QTest::qWait(10);
    return opened();
  }
  // The exit status, or -(signal) when it died of the signal sent to it
  // (`lastSignal`), kCrashed when it died otherwise, or -1000 when it did
  // not end.
  static constexpr int kCrashed = -999;
  int end(int ms = 10000) {
    if (!process.waitForFinished(ms * kSlower)) return -1000;
    if (process.exitStatus() == QProcess::CrashExit) return lastSignal ? -lastSignal : kCrashed;
    return process.exitCode();
  }
  QString err() { return QString::fromUtf8(process.readAllStandardError()); }
  QString out() { return QString::fromUtf8(process.readAllStandardOutput()); }
  QStringList rows() const {
    QFile f(csv);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  QTemporaryDir dir;
  QString csv;
  QProcess process;
  // The signal the test sent (QProcess says "crashed" without naming one).
  int lastSignal = 0;
};

// The console's window, shown, with COM1 mapped to a fresh pseudo-terminal
// whose far end is `controller`.
class ConsoleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = std::make_unique<testsupport::PtyPair>();
    qputenv("BRENVIK_COM1", QByteArray::fromStdString(controller->slavePath()));
    form = std::make_unique<ui::TForm1>();
    form->show();
  }
  void TearDown() override {
    form.reset();
    qunsetenv("BRENVIK_COM1");
  }
  // COM1 from the menu, then the communication button down: the link-on frame goes out.
  void openCom1AndSwitchOn() {
    form->COM11->trigger();
    ASSERT_TRUE(form->COM11->isChecked());
    QTest::mouseClick(form->Com_ON_OFF, Qt::LeftButton, {}, QPoint(100, 16));
    ASSERT_EQ(controller->receive(5), kLinkOn);
  }

  std::unique_ptr<testsupport::PtyPair> controller;
  std::unique_ptr<ui::TForm1> form;
};

}  // namespace consoletest

// The cut-off that nothing stalls: whatever a script or a file does, whatever
// holds up the window, and when the console itself crashes, the link is cut
// (AA 50 00 00 AA on the wire) and what was recorded stays. The console runs
// as a real process against a pseudo-terminal, or as a window whose thread
// the test holds.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include "console_fixture.h"
#include "pty_pair.h"
#include "qt_files.h"
#include "run_window.h"
#include "tform1.h"

namespace {

using namespace consoletest;

// Every way a run goes wrong from the script's side or from outside, the
// link on: one switch-off frame on the wire, the status said, the rows kept.
TEST(CutOff, whateverEndsTheRunTheLinkIsCutOnce) {
  const struct {
    const char* what;
    QByteArray script;
    int signal;          // sent once the link is on (0: none)
    int status;          // the exit status; negative: died of that signal
    const char* saying;  // on standard error
  } cases[] = {
      {"SIGSEGV to the console", "link(true);\nwait(60);\n", SIGSEGV, -SIGSEGV, ""},
      {"SIGABRT to the console", "link(true);\nwait(60);\n", SIGABRT, -SIGABRT, ""},
      {"a script that crashes its engine",
       "link(true);\nwait(0.2);\nvar a = []; for (var i = 0; i < 1e5; i++) a = [a]; String(a);\n", 0, 4,
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)  // the sanitizer ends the worker with a status of its own
       "le script s'est arr\u00eat\u00e9 : statut"},
#else
       "le script s'est arr\u00eat\u00e9 : tu\u00e9 par le signal"},
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // the worker's address-space limit is off under a sanitizer
      {"a script that eats memory",
       "link(true);\nwait(0.2);\nvar a = []; while (true) a.push(new Array(1e7).fill(1.5));\n", 0, 4, "s1.js"},
#endif
      {"a script stuck in a built-in, then SIGTERM",
       "link(true);\nwait(0.2);\nArray.prototype.includes.call({length: 1e15}, 1);\n", SIGTERM, 1, ""},
      {"a script stuck in a built-in, then SIGINT",
       "link(true);\nwait(0.2);\nArray.prototype.includes.call({length: 1e15}, 1);\n", SIGINT, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::PtyPair controller;
    QTemporaryDir scripts;
    HeadlessConsole console(controller, writeScript(scripts, "s1.js", c.script));
    ASSERT_EQ(controller.receive(5, std::chrono::milliseconds(5000)), kLinkOn);
    ASSERT_TRUE(controller.send(frame('O', 38)));
    if (c.signal) {
      QTest::qWait(300);
      console.lastSignal = c.signal;
      console.signal(c.signal);
    }
    // Within a second of the fault: the stop, nothing else.
    EXPECT_EQ(controller.receive(5, std::chrono::milliseconds(c.signal ? 1000 : 30000)), kLinkOff);
    EXPECT_EQ(console.end(), c.status);
    EXPECT_TRUE(controller.drain().empty());
    const QString err = console.err();
    EXPECT_TRUE(err.contains(QString::fromUtf8(c.saying))) << err.toStdString();
    if (c.status >= 0) {
      // Not a crash of the console: its recording holds the run to its end,
      // the link switched off, then the sequence's last row.
      const QStringList rows = console.rows();
      ASSERT_GE(rows.size(), 3);
      EXPECT_TRUE(rows[rows.size() - 2].contains(",tx,P,link_switch,0,0,,")) << rows[rows.size() - 2].toStdString();
      EXPECT_TRUE(rows.last().contains(",event,,sequence_end,")) << rows.last().toStdString();
    }
  }
}

// The frames a recording says went out: letter and word of each tx row.
std::vector<std::pair<char, int>> txFramesOf(const QStringList& rows) {
  std::vector<std::pair<char, int>> out;
  for (const QString& row : rows) {
    const QStringList f = row.split(',');
    if (f.size() >= 6 && f[2] == QLatin1String("tx") && f[3].size() == 1) out.emplace_back(f[3][0].toLatin1(), f[5].toInt());
  }
  return out;
}

// A script that floods the line with modes, whichever way its run ends: the
// switch-off goes out once, last, right after the frame in flight, and the
// recording's tx rows are exactly the frames on the wire, in order.
TEST(CutOff, afterAModeFloodTheSwitchOffIsTheLastFrameAndTheRecordingHoldsTheWire) {
  const QByteArray flood = "link(true);\nfor (var i = 0; i < 400; i++) { mode('speed'); mode('voltage'); }\n";
  const struct {
    const char* what;
    QByteArray script;
    int signal;
    int status;
  } cases[] = {
      {"the run's end", flood, 0, 0},
      {"the script's link(false)", flood + "link(false);\nwait(0.3);\n", 0, 0},
      {"a script error", flood + "throw new Error('x');\n", 0, 4},
      {"SIGTERM", flood + "wait(60);\n", SIGTERM, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::PtyPair controller;
    QTemporaryDir scripts;
    HeadlessConsole console(controller, writeScript(scripts, "flot.js", c.script));
    Bytes wire = controller.receive(5, std::chrono::milliseconds(5000));
    ASSERT_EQ(wire, kLinkOn);
    if (c.signal) {
      QTest::qWait(500);
      console.signal(c.signal);
    }
    for (Bytes chunk; !(chunk = controller.receive(1, std::chrono::milliseconds(1500))).empty();)
      wire.insert(wire.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(console.end(), c.status) << console.err().toStdString();
    ASSERT_EQ(wire.size() % 5, 0u);
    ASSERT_GE(wire.size(), 10u);
    std::vector<std::pair<char, int>> onWire;
    for (std::size_t i = 0; i < wire.size(); i += 5) {
      ASSERT_EQ(wire[i], 0xAA);
      ASSERT_EQ(wire[i + 4], 0xAA);
      onWire.emplace_back(static_cast<char>(wire[i + 1]), wire[i + 2] * 256 + wire[i + 3]);
    }
    EXPECT_EQ(onWire.back(), std::make_pair('P', 0));
    EXPECT_EQ(std::count(onWire.begin(), onWire.end(), std::make_pair('P', 0)), 1);
    const QStringList rows = console.rows();
    EXPECT_EQ(txFramesOf(rows), onWire);
    ASSERT_GE(rows.size(), 2);
    EXPECT_TRUE(rows.last().contains(",event,,sequence_end,")) << rows.last().toStdString();
    // A quit signal is named as the run's end, not taken for a link cut by hand.
    if (c.signal) {
      EXPECT_TRUE(rows.last().contains(QString::fromUtf8("end=arr\u00eat\u00e9e : signal SIGTERM"))) << rows.last().toStdString();
    }
  }
}

// Standard output to a FIFO that is open and never read: the run goes to
// its end, its switch-off and its record, and the console ends; the lines
// the reader did not take are counted, not waited for.
TEST(CutOff, anUnreadStandardOutputHoldsUpNothing) {
  testsupport::PtyPair controller;
  QTemporaryDir dir;
  const QString fifo = dir.filePath("sortie");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);  // open, never read
  ASSERT_GE(reader, 0);
  const QString script = writeScript(dir, "bavard.js",
                                     "link(true);\nmode('voltage');\nvar s = new Array(1024).join('x');\n"
                                     "for (var i = 0; i < 2000; i++) log(i + ' ' + s);\nvoltage(0);\n");
  QProcess console;
  console.setProcessEnvironment(withoutDisplay());
  console.setStandardOutputFile(fifo);
  const QString csv = dir.filePath("run.csv");
  console.start(QStringLiteral(BRENVIK_CONSOLE),
                {"--open", QString::fromStdString(controller.slavePath()), "--run", script, "--record", csv});
  ASSERT_EQ(controller.receive(5, std::chrono::milliseconds(5000)), kLinkOn);
  ASSERT_TRUE(console.waitForFinished(30000 * kSlower));
  EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(console.exitCode(), 0) << console.readAllStandardError().toStdString();
  Bytes wire;
  for (Bytes chunk; !(chunk = controller.receive(1, std::chrono::milliseconds(300))).empty();)
    wire.insert(wire.end(), chunk.begin(), chunk.end());
  ASSERT_GE(wire.size(), 5u);
  EXPECT_EQ(Bytes(wire.end() - 5, wire.end()), kLinkOff);
  EXPECT_TRUE(QFileInfo(dir.filePath("run.results.json")).isFile());
  ::close(reader);
}

// A script path that never delivers (a FIFO nobody writes) holds up only the
// worker: SIGINT still ends the console, and a limit still trips.
TEST(CutOff, aScriptFromAFifoHoldsUpNothingButItsWorker) {
  for (const bool trip : {false, true}) {
    SCOPED_TRACE(trip ? "a trip" : "SIGINT");
    testsupport::PtyPair controller;
    QTemporaryDir scripts;
    const QString fifo = scripts.filePath("bloque.js");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    HeadlessConsole console(controller, fifo, {"--limit", "battery_current=..20"});
    ASSERT_TRUE(console.ready());
    QTest::qWait(300);  // the worker is waiting on the FIFO by now
    if (trip) {
      ASSERT_TRUE(controller.send(frame('Q', 27)));  // a controller left running, beyond the limit
      EXPECT_EQ(controller.receive(5, std::chrono::milliseconds(1000)), kLinkOff);
      EXPECT_EQ(console.end(3000), 3);
    } else {
      console.signal(SIGINT);
      EXPECT_EQ(console.end(3000), 1);
      EXPECT_TRUE(controller.drain().empty());  // the link was never on
    }
  }
}

// A script path that is a link to a device that never ends: the worker reads
// a bounded amount and says so; nothing grows.
TEST(CutOff, aScriptThatNeverEndsIsRefusedByItsSize) {
  testsupport::PtyPair controller;
  QTemporaryDir scripts;
  const QString script = scripts.filePath("zero.js");
  ASSERT_TRUE(QFile::link("/dev/zero", script));
  HeadlessConsole console(controller, script);
  EXPECT_EQ(console.end(), 4);
  EXPECT_TRUE(console.err().contains("larger than 16 MiB")) << console.err().toStdString();
}

// Durations and numbers a script hands over are checked before use.
TEST(CutOff, badSecondsAndThrowingConditionsAreScriptErrorsNamingTheFunction) {
  const struct {
    QByteArray call;
    const char* saying;
  } cases[] = {
      {"wait(NaN)", "wait(nan)"},
      {"wait(-1)", "wait(-1)"},
      {"wait(Infinity)", "wait(inf)"},
      {"ramp(30, -Infinity)", "ramp(30, -inf)"},
      {"wait(1e300)", "wait(1e+300)"},
      {"ramp(30, 1e13)", "ramp(30, 1e+13)"},
      {"ramp(30, NaN)", "ramp(30, nan)"},
      {"waitUntil(function () { return false; }, 2e5)", "waitUntil(fn, 200000)"},
      {"waitUntil(function () { throw 42; }, 1)", "waitUntil: the condition threw 42"},
      {"waitUntil(function () { throw new Error('capteur'); }, 1)", "waitUntil: the condition threw capteur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call.toStdString());
    testsupport::PtyPair controller;
    QTemporaryDir scripts;
    const QString script = writeScript(scripts, "s1.js", "link(true);\nmode('voltage');\n" + c.call + ";\nlog('jamais');\n");
    HeadlessConsole console(controller, script);
    EXPECT_EQ(console.end(), 4);
    const QString err = console.err();
    EXPECT_TRUE(err.contains(script + ":3: " + QString::fromLatin1(c.saying))) << err.toStdString();
    EXPECT_FALSE(console.out().contains("jamais"));
    const std::vector<std::uint8_t> wire = controller.drain();
    ASSERT_GE(wire.size(), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(wire.end() - 5, wire.end()), kLinkOff);
  }
}

// What a script says is bounded: a 20-million-character log line is cut,
// said once, and the run goes on to its end.
TEST(CutOff, aHugeLogLineIsCutAndTheRunGoesOn) {
  testsupport::PtyPair controller;
  QTemporaryDir scripts;
  HeadlessConsole console(controller, writeScript(scripts, "s1.js",
                                                  "link(true);\nlog('x'.repeat(2e7));\nmark('y'.repeat(1e6));\n"
                                                  "log('fin');\n"));
  EXPECT_EQ(console.end(), 0);
  EXPECT_EQ(console.err(), "");  // the program's own lines only: Qt's notes are not for it
  const QStringList lines = console.out().split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_LT(lines[0].size(), 5000);
  EXPECT_TRUE(lines[0].contains(QString::fromUtf8("texte coup\u00e9"))) << lines[0].left(200).toStdString();
  EXPECT_EQ(lines[1], "fin");
  // The mark's row is one the console's own reader takes.
  for (const QString& row : console.rows()) EXPECT_LT(row.size(), 10000);
}

// The window's thread held (a busy handler, a huge repaint): a limit's trip
// still goes out from the line thread, once, and the window follows later.
TEST_F(ConsoleWindow, aTripGoesOutWhileTheWindowsThreadIsHeldAndOnlyOnce) {
  QTemporaryDir dir;
  const QString csv = dir.filePath("run.csv");
  form->safety().useForThisRun({*safety::parseLimit("battery_current=..20", nullptr)}, 0);
  form->safety().showTrip = [](const QString&) {};
  ASSERT_EQ(form->recording().startAt(csv), "");
  openCom1AndSwitchOn();
  ASSERT_TRUE(controller->send(frame('Q', 27)));
  // No event loop runs here while the far end waits for the stop.
  EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(1000)), kLinkOff);
  QTest::qWait(20);
  ASSERT_TRUE(controller->send(frame('Q', 40)));
  ASSERT_TRUE(runUntil([&] { return !form->Com_ON_OFF->Down(); }));
  EXPECT_TRUE(controller->drain(std::chrono::milliseconds(100)).empty());  // the window wrote no second stop
  EXPECT_EQ(form->Consigne_T->Value(), 0.0);
  EXPECT_TRUE(form->safety().tripText().contains("Courant batterie 27 A > 20 A")) << form->safety().tripText().toStdString();
  form->recording().stop();
  QFile f(csv);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString rows = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(rows.contains(",event,Q,safety_trip,27,27,A,battery_current > 20")) << rows.toStdString();
  EXPECT_EQ(rows.count(",tx,P,link_switch,0,0,,"), 1);
  EXPECT_TRUE(rows.contains(",rx,Q,battery_current,40,40,A,"));  // every frame recorded
}

// A controller that sends while the console's link is off (left running, a
// console restarted after a kill): the status bar says so in red, and Escape
// stops it.
TEST_F(ConsoleWindow, escapeStopsAControllerThatSendsWhileTheLinkIsOff) {
  form->COM11->trigger();
  QTest::keyClick(form.get(), Qt::Key_Escape);  // nothing comes: Escape goes its way
  EXPECT_TRUE(controller->drain(std::chrono::milliseconds(50)).empty());
  ASSERT_TRUE(controller->send(frame('O', 38)));
  ASSERT_TRUE(runUntil([&] {
    form->linkStatus().refresh();
    return !form->linkStatus().shown().silence.isEmpty();
  }));
  EXPECT_EQ(form->linkStatus().shown().silence,
            QString::fromUtf8("Le contr\u00f4leur \u00e9met alors que la communication est coup\u00e9e"));
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(300)), kLinkOff);
  EXPECT_FALSE(form->Com_ON_OFF->Down());
}

// A recording opened from a FIFO held open by a writer that never writes:
// the window's thread stays free (Escape cuts the link at once), the
// progress box offers to give up, and giving up opens nothing.
TEST_F(ConsoleWindow, aRecordingThatNeverDeliversNeverHoldsUpTheWindow) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("bloque.csv");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);  // held open, silent
  ASSERT_GE(writer, 0);
  openCom1AndSwitchOn();
  QStringList errors;
  form->errorBox.present = [&](const QString&, const QString& text) { errors << text; };
  form->runMenu().showError = [&](const QString& text) { errors << text; };
  bool opened = false;
  form->runMenu().opened = [&](runs::RunWindow*) { opened = true; };
  QPointer<runs::RunLoader> loader = form->runMenu().open(fifo);
  ASSERT_TRUE(loader);
  ASSERT_TRUE(runUntil([&] { return loader->progressBox() && loader->progressBox()->isVisible(); }));
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(200)), kLinkOff);
  auto* cancel = loader->progressBox()->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Annuler");
  cancel->click();
  ASSERT_TRUE(runUntil([&] { return loader.isNull(); }));
  EXPECT_FALSE(opened);
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  ::close(writer);
}

}  // namespace

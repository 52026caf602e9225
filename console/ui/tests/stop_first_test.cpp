// The switch-off frame is never behind anything: whatever a script floods,
// however a run or the console ends, one whole AA 50 00 00 AA goes out
// within a frame's time, and the recording holds what arrived up to it.
// End to end, on pseudo-terminals and real processes.
#include <QDialog>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QLabel>
#include <QTableWidget>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console_fixture.h"
#include "pty_pair.h"
#include "qt_files.h"
#include "recorder.h"
#include "run_window.h"
#include "tform1.h"

namespace {

using namespace consoletest;
using Clock = std::chrono::steady_clock;

// The far end of a real line: it reads what the console writes no faster
// than 38400 baud carries it (3840 bytes a second), as a controller's UART.
class WireSpeedReader {
 public:
  explicit WireSpeedReader(testsupport::PtyPair& pty) : pty_(pty), thread_([this] { run(); }) {}
  ~WireSpeedReader() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(m_);
    return got_.size();
  }
  // What had reached the far end: read, or waiting in its input to be read.
  // Taken under the lock the reads hold, so no byte is between the two.
  std::size_t arrived() {
    std::lock_guard<std::mutex> lock(m_);
    int waiting = 0;
    if (::ioctl(pty_.masterFd(), FIONREAD, &waiting) != 0) waiting = 0;
    return got_.size() + static_cast<std::size_t>(waiting);
  }
  Bytes bytes() {
    std::lock_guard<std::mutex> lock(m_);
    return got_;
  }

 private:
  void run() {
    const auto start = Clock::now();
    std::size_t allowed = 0;
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      allowed = static_cast<std::size_t>(s * 3840);
      std::size_t have = size();
      if (have >= allowed) continue;
      std::uint8_t buf[64];
      std::lock_guard<std::mutex> lock(m_);  // the descriptor does not block
      const ssize_t n = ::read(pty_.masterFd(), buf, std::min(sizeof buf, allowed - have));
      if (n > 0) got_.insert(got_.end(), buf, buf + n);
    }
  }
  testsupport::PtyPair& pty_;
  std::mutex m_;
  Bytes got_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The frames in a byte stream, which must all be whole.
std::vector<Bytes> framesOf(const Bytes& stream, std::string* problem) {
  std::vector<Bytes> frames;
  for (std::size_t i = 0; i + 5 <= stream.size(); i += 5) {
    Bytes f(stream.begin() + static_cast<long>(i), stream.begin() + static_cast<long>(i + 5));
    if (f[0] != 0xAA || f[4] != 0xAA) {
      *problem = "a torn frame at byte " + std::to_string(i);
      return frames;
    }
    frames.push_back(f);
  }
  if (stream.size() % 5) *problem = "a half frame at the end";
  return frames;
}

// The link switched on first: what the script sends next (its mode's
// frames) may come in the same read.
bool linkOnFirst(testsupport::PtyPair& controller) {
  const Bytes got = controller.receive(5, std::chrono::milliseconds(5000));
  return got.size() >= 5 && Bytes(got.begin(), got.begin() + 5) == kLinkOn;
}

// A script setting the voltage three times faster than the line carries:
// a limit's trip, SIGTERM and a crash each put one whole stop on the wire
// right behind the frame in flight, the far end reading at the wire's speed.
TEST(StopFirst, aSetpointFloodNeverHoldsBackTheStop) {
  const struct {
    const char* what;
    int signal;  // 0: the trip
    int status;
  } cases[] = {
      {"a limit's trip", 0, 3},
      {"SIGTERM", SIGTERM, 1},
      {"SIGSEGV", SIGSEGV, -SIGSEGV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::PtyPair controller;
    QTemporaryDir scripts;
    const QString script = writeScript(scripts, "flot.js",
                                       "link(true);\nmode('voltage');\n"
                                       "for (var i = 0; ; i++) voltage(i % 2 ? 10 : 20);\n");
    HeadlessConsole console(controller, script, {"--limit", "battery_current=..20"});
    ASSERT_TRUE(linkOnFirst(controller));
    WireSpeedReader wire(controller);
    QTest::qWait(1500);  // the flood under way
    // Counted from what had reached the far end, so a reader held back by a
    // loaded machine does not count against the console.
    const std::size_t before = wire.arrived();
    if (c.signal) {
      console.lastSignal = c.signal;
      console.signal(c.signal);
    } else {
      ASSERT_TRUE(controller.send(frame('Q', 27)));
    }
    EXPECT_EQ(console.end(), c.status);
    QTest::qWait(300);
    wire.stop();
    const Bytes stream = wire.bytes();
    std::string problem;
    const std::vector<Bytes> frames = framesOf(stream, &problem);
    EXPECT_EQ(problem, "");
    int stops = 0;
    std::size_t stopAt = 0;
    for (std::size_t i = 0; i < frames.size(); ++i)
      if (frames[i] == kLinkOff) {
        ++stops;
        stopAt = i * 5;
      }
    EXPECT_EQ(stops, 1);
    // Behind at most the frame in flight and those written while the fault
    // reached the console.
    EXPECT_LE(stopAt, before + 4 * 5) << "the stop came " << (stopAt - before) / 5 << " frames after the fault";
    EXPECT_GT(before, 1000u);  // the flood was on the wire
  }
}

// The worker gone while the console waits or ramps for it: noticed at once,
// the run ends as the script's error naming the signal, the link cut.
TEST(StopFirst, aWorkerKilledWhileTheConsoleWaitsEndsTheRun) {
  for (const QByteArray& waiting : {QByteArray("wait(3600);"), QByteArray("ramp(30, 3600);")}) {
    SCOPED_TRACE(waiting.toStdString());
    testsupport::PtyPair controller;
    QTemporaryDir scripts;
    HeadlessConsole console(controller,
                            writeScript(scripts, "s1.js", "link(true);\nmode('voltage');\n" + waiting + "\n"));
    ASSERT_TRUE(linkOnFirst(controller));
    QTest::qWait(300);
    controller.drain();  // the mode's frames
    ASSERT_TRUE(console.killWorker());
    const Bytes tail = controller.receive(5, std::chrono::milliseconds(500));
    ASSERT_GE(tail.size(), 5u);
    EXPECT_EQ(Bytes(tail.end() - 5, tail.end()), kLinkOff);
    EXPECT_EQ(console.end(), 4);
    const QString err = console.err();
    EXPECT_TRUE(err.contains(QString::fromUtf8("s1.js: le script s'est arr\u00eat\u00e9 : tu\u00e9 par le signal 9 (SIGKILL)"))) << err.toStdString();
    EXPECT_FALSE(err.contains(":0:")) << "a crash has no line";
    EXPECT_TRUE(console.rows().last().contains("sequence_end,,,,outcome=error"));
  }
}

// Whatever a script throws is its error, with its text and its line.
TEST(StopFirst, anyThrownValueIsAScriptErrorWithItsLine) {
  const struct {
    const char* thrown;
    const char* saying;
  } cases[] = {
      {"42", ":3: uncaught exception: 42"},
      {"'x'", ":3: uncaught exception: \"x\""},
      {"{}", ":3: uncaught exception: {}"},
      {"{code: 7}", ":3: uncaught exception: {\"code\":7}"},
      {"new Error('capteur absent')", ":3: capteur absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thrown);
    testsupport::PtyPair controller;
    QTemporaryDir scripts;
    const QString script =
        writeScript(scripts, "s1.js", QByteArray("link(true);\nwait(0.1);\nthrow ") + c.thrown + ";\nlog('jamais');\n");
    HeadlessConsole console(controller, script, {"--junit", scripts.filePath("j.xml")});
    EXPECT_EQ(console.end(), 4);
    const QString err = console.err();
    EXPECT_TRUE(err.contains(script + QString::fromUtf8(c.saying))) << err.toStdString();
    // The summary, the JUnit error and the record's end carry the words too.
    const QString out = console.out();
    const QString words = QString::fromUtf8(c.saying).mid(4);  // after ":3: "
    EXPECT_TRUE(out.contains(QStringLiteral("erreur ligne 3 : ") + words)) << out.toStdString();
    EXPECT_TRUE(out.contains(", error,")) << out.toStdString();
    QFile junit(scripts.filePath("j.xml"));
    ASSERT_TRUE(junit.open(QIODevice::ReadOnly));
    const QString unquoted = words.left(words.indexOf(QLatin1Char('"')) < 0 ? words.size() : words.indexOf(QLatin1Char('"')));
    EXPECT_TRUE(QString::fromUtf8(junit.readAll()).contains(unquoted)) << unquoted.toStdString();
    const QString last = console.rows().last();
    EXPECT_TRUE(last.contains(",sequence_end,") && last.contains("outcome=error;end=erreur ligne 3 : ")) << last.toStdString();
    const Bytes wire = controller.drain();
    ASSERT_GE(wire.size(), 5u);
    EXPECT_EQ(Bytes(wire.end() - 5, wire.end()), kLinkOff);
  }
}

// A script asking for more checks than a run holds ends, as an error naming
// the bound, within moments; the summary, the files and the status follow.
TEST(StopFirst, aFloodOfChecksEndsAtItsBound) {
  testsupport::PtyPair controller;
  QTemporaryDir scripts;
  HeadlessConsole console(controller, writeScript(scripts, "s1.js",
                                                  "link(true);\nfor (var i = 0; i < 20000; i++) expect('x' + i, i, 0);\n"));
  EXPECT_EQ(console.end(30000), 4);
  EXPECT_TRUE(console.err().contains("more than 10000 checks and measurements in one run")) << console.err().toStdString();
  EXPECT_TRUE(console.out().contains("10000 checks")) << console.out().toStdString();
  const Bytes wire = controller.drain();
  ASSERT_GE(wire.size(), 5u);
  EXPECT_EQ(Bytes(wire.end() - 5, wire.end()), kLinkOff);
}

// A crash of the console: the recording holds every frame received up to
// 100 ms before it.
TEST(StopFirst, aCrashKeepsTheRowsReceivedBeforeIt) {
  testsupport::PtyPair controller;
  QTemporaryDir scripts;
  HeadlessConsole console(controller, writeScript(scripts, "s1.js", "link(true);\nwait(60);\n"));
  ASSERT_EQ(controller.receive(5, std::chrono::milliseconds(5000)), kLinkOn);
  int sent = 0, sentBeforeMargin = 0;
  const auto start = Clock::now();
  const auto killAt = start + std::chrono::milliseconds(800);
  while (Clock::now() < killAt) {
    ASSERT_TRUE(controller.send(frame('O', static_cast<std::uint16_t>(++sent))));
    if (Clock::now() < killAt - std::chrono::milliseconds(100)) sentBeforeMargin = sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  console.lastSignal = SIGSEGV;
  console.signal(SIGSEGV);
  EXPECT_EQ(console.end(), -SIGSEGV);
  int lastRecorded = 0;
  for (const QString& row : console.rows())
    if (row.contains(",rx,O,battery_voltage,")) lastRecorded = row.section(',', 5, 5).toInt();
  EXPECT_GE(lastRecorded, sentBeforeMargin) << "sent " << sent;
  EXPECT_GT(sentBeforeMargin, 100);
}

class StopFirstInTheWindow : public ConsoleWindow {
 protected:
  void SetUp() override {
    QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("safety"));
    ConsoleWindow::SetUp();
    QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).setValue("recording/folder", recordings.path());
    form->COM11->trigger();
    ASSERT_TRUE(form->ComPortT1.isOpen());
  }
  QString script(const QByteArray& text) { return writeScript(scripts, "s1.js", text); }
  // A controller streaming battery frames every 5 ms for `ms`, from a thread.
  std::thread stream(int ms) {
    return std::thread([this, ms] {
      const auto until = Clock::now() + std::chrono::milliseconds(ms);
      while (Clock::now() < until) {
        controller->send(frame('O', 38));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  QTemporaryDir scripts, recordings;
};

// Escape during a run: one press, one stop, from whichever window.
TEST_F(StopFirstInTheWindow, escapeDuringARunIsOneStop) {
  sequences::SequenceControl& seq = form->sequences();
  const QString file = script("link(true);\nwait(60);\n");
  seq.choose(file);  // the panel shows
  ASSERT_TRUE(seq.run(file));
  ASSERT_TRUE(runUntil([&] { return form->Com_ON_OFF->Down(); }));
  ASSERT_TRUE(runUntil([&] { return seq.panel()->isVisible(); }));
  EXPECT_EQ(controller->receive(5), kLinkOn);
  QTest::keyClick(seq.panel(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }));
  EXPECT_EQ(controller->drain(std::chrono::milliseconds(100)), kLinkOff);
}

// A script flooding checks and log lines: the panel takes them on its own
// clock, so Escape is answered at once and the run ends.
TEST_F(StopFirstInTheWindow, aFloodOfResultsNeverHoldsUpEscape) {
  sequences::SequenceControl& seq = form->sequences();
  const QString file = script("link(true);\nfor (var i = 0; i < 9000; i++) { expect('x' + i, i, 0); log('ligne ' + i); }\n"
                              "wait(60);\n");
  seq.choose(file);
  ASSERT_TRUE(seq.run(file));
  ASSERT_TRUE(runUntil([&] { return seq.runner().counts().checks == 9000; }, 20000));
  runUntil([] { return false; }, 300);
  controller->drain();
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(300)), kLinkOff);
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }, 3000));
  runUntil([] { return false; }, 300);
  auto* checks = seq.panel()->findChild<QTableWidget*>("checks");
  ASSERT_NE(checks, nullptr);
  EXPECT_EQ(checks->rowCount(), 9000);
  EXPECT_EQ(seq.panel()->findChild<QLabel*>("outcome")->text(),
            QString::fromUtf8("INTERROMPU \u2014 9000 contr\u00f4les (9000 dans les bornes), 0 point"));
}

// The link off, a controller still sending: a press in a dialog sends one
// stop and closes the dialog too; frames on their way at a switch-off the
// controller obeys raise no alarm, a controller still sending a second
// later does.
TEST_F(StopFirstInTheWindow, escapeWithAControllerSendingIsOneStopAndTheDialogStillCloses) {
  QTest::mouseClick(form->Com_ON_OFF, Qt::LeftButton, {}, QPoint(100, 16));
  ASSERT_EQ(controller->receive(5), kLinkOn);
  std::thread obeying = stream(150);  // the controller stops 150 ms after the switch-off
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_EQ(controller->receive(5), kLinkOff);
  const auto silenceText = [&] {
    form->linkStatus().refresh();
    return form->linkStatus().shown().silence;
  };
  bool alarm = false;
  runUntil([&] { return (alarm = alarm || !silenceText().isEmpty()); }, 600);
  obeying.join();
  EXPECT_FALSE(alarm) << "the frames on their way raised the alarm";
  // A controller that goes on sending.
  std::thread running = stream(2500);
  EXPECT_TRUE(runUntil([&] { return !silenceText().isEmpty(); }, 2000));
  QDialog dialog(form.get());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(300)), kLinkOff);
  EXPECT_TRUE(controller->drain(std::chrono::milliseconds(100)).empty());
  running.join();
}

// Closing the console's window during a run, the panel and a run window
// open: the run ends through its stop path (one stop, its last rows), every
// other window closes.
TEST_F(StopFirstInTheWindow, closingTheWindowEndsTheRunAndEveryOtherWindow) {
  sequences::SequenceControl& seq = form->sequences();
  const QString file = script("link(true);\nmode('voltage');\nvoltage(12);\nwait(60);\n");
  seq.choose(file);  // the panel shows
  ASSERT_TRUE(seq.run(file));
  ASSERT_TRUE(runUntil([&] { return form->Consigne_T->Value() > 11; }));
  runUntil([] { return false; }, 100);
  controller->drain();
  const QString recording = seq.runRecording();
  form->trendsWindow().show();
  // A recorded run looked at beside it.
  QString why;
  ASSERT_TRUE(testsupport::writeFile(recordings.filePath("avant.csv"),
                                     QByteArray(monitor::kCsvHeader) + "\n2026-12-16T10:04:05.000Z,0.000000,rx,O,battery_voltage,38,38,V,\n"
                                     "2026-12-16T10:04:06.000Z,1.000000,rx,O,battery_voltage,37,37,V,\n"));
  QPointer<runs::RunWindow> before = runs::openRunWindow(recordings.filePath("avant.csv"), 70, form.get(), &why);
  ASSERT_TRUE(before) << why.toStdString();
  before->show();
  ASSERT_TRUE(seq.panel()->isVisible());
  form->close();
  EXPECT_TRUE(before.isNull() || !before->isVisible());
  EXPECT_FALSE(seq.runner().running());
  EXPECT_EQ(controller->drain(std::chrono::milliseconds(100)), kLinkOff);
  for (QWidget* w : form->findChildren<QWidget*>())
    if (w->isWindow()) {
      EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    }
  QFile f(recording);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList rows = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(rows.size(), 2);
  EXPECT_TRUE(rows[rows.size() - 2].contains(",tx,P,link_switch,0,0,,")) << rows[rows.size() - 2].toStdString();
  EXPECT_TRUE(rows.last().contains(",sequence_end,,,,outcome=aborted")) << rows.last().toStdString();
}

}  // namespace

namespace {

QJsonObject readJson(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// The record written as a run ends and the one rebuilt from its recording
// alone (--view) say the same, field by field, however the run ended.
TEST(RecordRebuilt, equalsTheLiveOneFieldByField) {
  const struct {
    const char* what;
    QByteArray script;
    QStringList options;
    Bytes sendOnLinkOn;  // what the controller sends once the link is on
    int status;
    QStringList limits;  // every limit armed during the run, with its source
    const char* trip;
    bool killWorker = false;  // the script's process killed once the link is on
  } cases[] = {
      {"passed", "link(true);\nexpect('tension', 36, 30, 40);\nmark('fin');\n", {}, {}, 0, {}, ""},
      {"failed", "link(true);\nexpect('tension', 50, 30, 40);\n", {}, {}, 5, {}, ""},
      {"tripped on a command-line limit", "link(true);\nwait(5);\n", {"--limit", "battery_current=..20"},
       frame('Q', 27), 3, {"battery_current=..20 (command line)"}, "Courant batterie 27 A > 20 A"},
      {"tripped on a script limit", "limit('battery_voltage', null, 10);\nlink(true);\nwait(5);\n", {},
       frame('O', 37), 3, {"battery_voltage=..10 (script)"}, "Tension batterie 37 V > 10 V"},
      {"tripped on silence", "link(true);\nwait(5);\n", {"--silence", "300"}, {}, 3, {"silence=300 (command line)"},
       "Silence"},
      {"a script error", "link(true);\nthrow {code: 7};\n", {}, {}, 4, {}, ""},
      {"a worker crash", "link(true);\nmark('avant');\nwait(3600);\n", {}, {}, 4, {}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::PtyPair controller;
    QTemporaryDir scripts;
    HeadlessConsole console(controller, writeScript(scripts, "essai.js", c.script), c.options);
    ASSERT_EQ(controller.receive(5, std::chrono::milliseconds(5000)), kLinkOn);
    if (!c.sendOnLinkOn.empty()) {
      ASSERT_TRUE(controller.send(c.sendOnLinkOn));
    }
    if (c.killWorker) {
      QTest::qWait(300);
      ASSERT_TRUE(console.killWorker());
    }
    ASSERT_EQ(console.end(), c.status) << console.err().toStdString();
    const QJsonObject live = readJson(console.dir.filePath("run.results.json"));
    ASSERT_FALSE(live.isEmpty());
    const QString rebuiltPath = scripts.filePath("rebuilt.json");
    const Ran rebuilt = runWithoutDisplay(QStringLiteral(BRENVIK_CONSOLE), {"--view", console.csv, "--results", rebuiltPath});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err.toStdString();
    const QJsonObject again = readJson(rebuiltPath);
    for (const QString& key : live.keys())
      EXPECT_EQ(live.value(key), again.value(key)) << key.toStdString() << ": "
                                                   << QJsonDocument(QJsonObject{{"live", live.value(key)}, {"rebuilt", again.value(key)}})
                                                          .toJson(QJsonDocument::Compact)
                                                          .toStdString();
    EXPECT_EQ(live.keys(), again.keys());
    EXPECT_FALSE(live.value("bench").toString().isEmpty());
    QStringList limits;
    for (const QJsonValue& l : live.value("limits").toArray()) limits << l.toString();
    EXPECT_EQ(limits, c.limits);
    if (*c.trip) {
      const QString trip = live.value("trip").toString();
      EXPECT_TRUE(trip.startsWith(QString::fromUtf8("Arr\u00eat de s\u00e9curit\u00e9 : ") + QString::fromUtf8(c.trip)))
          << trip.toStdString();
    }
    if (c.killWorker) {
      EXPECT_TRUE(live.value("end_text").toString().startsWith(QString::fromUtf8("erreur : le script s'est arr\u00eat\u00e9 : tu\u00e9 par le signal 9 (SIGKILL)")))
          << live.value("end_text").toString().toStdString();
    }
    // The third reading: the run window's labels.
    const std::unique_ptr<runs::Run> run = runs::loadRun(QFile::encodeName(console.csv).toStdString(), 70.0);
    ASSERT_TRUE(run->error.empty()) << run->error;
    std::vector<std::pair<std::int64_t, QString>> labels;
    for (const auto& e : run->model.events()) labels.push_back({e.timeUs, QString::fromStdString(e.label)});
    QStringList marks, shown;
    for (const QJsonValue& v : live.value("events").toArray())
      if (v.toObject().value("kind").toString() == "mark") marks << v.toObject().value("note").toString();
    for (const auto& l : labels)
      if (marks.contains(l.second)) shown << l.second;
    EXPECT_EQ(shown, marks);
    if (*c.trip) {
      QString tripLabel;
      for (const auto& l : labels)
        if (l.second.startsWith(QString::fromUtf8("Arr\u00eat de s\u00e9curit\u00e9"))) tripLabel = l.second;
      EXPECT_FALSE(tripLabel.isEmpty());
      EXPECT_TRUE(live.value("trip").toString().startsWith(tripLabel))
          << live.value("trip").toString().toStdString() << " / " << tripLabel.toStdString();
    }
  }
}

}  // namespace

// Test sequences: headless runs of the console against the simulator (the
// frames on the wire, the exit status), and Stop in a console with a window.
#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <QImage>
#include <QUrl>
#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>

#include "console_fixture.h"
#include "operator_commands.h"
#include "pty_pair.h"
#include "qt_files.h"
#include "tform1.h"

namespace {

using namespace consoletest;

// One headless run against a simulator on a link path.
struct HeadlessRun {
  int status = -1;
  QString out, err;
  QStringList txRows;  // the recording's tx rows
  QStringList rows;    // every row
};

HeadlessRun runHeadless(const QString& script, const QStringList& simOptions, const QStringList& extra = {}) {
  QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("safety"));
  QTemporaryDir dir;
  const QString link = dir.filePath("com1");
  QProcess sim;
  HeadlessRun r;
  if (!startSimulator(sim, QStringLiteral(BRENVIK_SIM), link, simOptions)) return r;
  const QString csv = dir.filePath("run.csv");
  const Ran console = runWithoutDisplay(QStringLiteral(BRENVIK_CONSOLE),
                                        QStringList{"--open", link, "--run", script, "--record", csv} + extra, 120000);
  r.status = console.status;
  r.out = console.out;
  r.err = console.err;
  sim.terminate();
  sim.waitForFinished(3000);
  QFile f(csv);
  if (f.open(QIODevice::ReadOnly))
    for (const QByteArray& line : f.readAll().split('\n')) {
      if (line.contains(",tx,")) r.txRows << QString::fromUtf8(line);
      if (!line.isEmpty()) r.rows << QString::fromUtf8(line);
    }
  return r;
}

QString example(const char* name) { return QStringLiteral(BRENVIK_EXAMPLES "/%1").arg(name); }

TEST(HeadlessSequence, theVoltageRampSendsWhatTheControlsWouldAndAtMost50SetpointsASecond) {
  const HeadlessRun r = runHeadless(example("rampe_tension.js"), {});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("sequence rampe_tension.js: termin")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("palier 24 V : vitesse")) << "log() reaches standard output";
  ASSERT_GT(r.txRows.size(), 10);
  // The link on, voltage mode with its zero setpoint, as the buttons send them.
  EXPECT_TRUE(r.txRows[0].contains(",P,link_switch,257,1,"));
  EXPECT_TRUE(r.txRows[1].contains(",C,mode,21536,84,,T"));
  EXPECT_TRUE(r.txRows[2].contains(",T,voltage_setpoint,0,0,V,"));
  EXPECT_TRUE(r.txRows.last().contains(",P,link_switch,0,0,,"));
  // Up to 24 V's word and back to 0, each way monotonic, nothing else sent.
  std::vector<int> words;
  std::vector<double> times;
  for (int i = 3; i < r.txRows.size() - 1; ++i) {
    const QStringList f = r.txRows[i].split(',');
    // Two frames whose markers line up with a data byte 0xAA make one more
    // window by the frame rule; it is not a frame the console sent.
    if (f[3] == "0xAA") continue;
    ASSERT_EQ(f[4], "voltage_setpoint") << r.txRows[i].toStdString();
    words.push_back(f[5].toInt());
    times.push_back(f[1].toDouble());
  }
  const int top = static_cast<int>(std::lround(24 * 1023 / 36.0));
  const auto peak = std::max_element(words.begin(), words.end());
  EXPECT_EQ(*peak, top);
  EXPECT_TRUE(std::is_sorted(words.begin(), peak + 1));
  EXPECT_TRUE(std::is_sorted(peak, words.end(), std::greater<int>()));
  EXPECT_EQ(words.back(), 0);
  for (std::size_t i = 1; i < words.size(); ++i) EXPECT_NE(words[i], words[i - 1]) << "a frame without a change";
  // No 1-second window holds more than 50 of them.
  for (std::size_t i = 0; i < times.size(); ++i) {
    const auto inWindow = std::lower_bound(times.begin(), times.end(), times[i] + 1.0) - (times.begin() + static_cast<long>(i));
    EXPECT_LE(inWindow, 50) << "at " << times[i] << " s";
  }
}

TEST(HeadlessSequence, theAdvanceSweepSendsItsTwentyOneFramesInOrder) {
  const HeadlessRun r = runHeadless(example("balayage_avance.js"), {});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  QStringList advances;
  for (const QString& row : r.txRows)
    if (row.contains(",phase_advance,")) advances << row.split(',')[5];
  QStringList expected;
  for (int deg = -10; deg <= 10; ++deg)
    expected << QString::number(static_cast<std::uint16_t>(commands::OperatorCommands::phaseAdvanceWord(deg)));
  expected << QString::number(commands::OperatorCommands::phaseAdvanceWord(0));  // back to 0 at the end
  EXPECT_EQ(advances, expected);
  EXPECT_TRUE(r.out.contains("courant le plus bas a ")) << r.out.toStdString();
  // Each step's mean takes every battery-current frame of its last second:
  // as many as the recording holds in that second (give or take its edges).
  std::map<int, double> markAt;
  std::vector<double> currentAt;
  for (const QString& row : r.rows) {
    const QStringList f = row.split(',');
    if (f.size() < 9) continue;
    if (f[2] == "event" && f[4] == "mark" && f[8].startsWith("avance ")) markAt[f[8].section(' ', 1, 1).toInt()] = f[1].toDouble();
    if (f[2] == "rx" && f[4] == "battery_current") currentAt.push_back(f[1].toDouble());
  }
  ASSERT_EQ(markAt.size(), 21u);
  const auto count = [&](double from, double to) {
    return std::count_if(currentAt.begin(), currentAt.end(), [&](double t) { return t >= from && t <= to; });
  };
  for (const QString& line : r.out.split('\n')) {
    if (!line.contains("courant moyen")) continue;
    const int deg = line.section(' ', 1, 1).toInt();
    const int n = line.section('(', 1).section(' ', 0, 0).toInt();
    const double t = markAt.at(deg);
    EXPECT_GE(n, count(t + 1.06, t + 1.94)) << line.toStdString();
    EXPECT_LE(n, count(t + 0.94, t + 2.1)) << line.toStdString();
    EXPECT_GE(n, 5) << line.toStdString();
  }
}

// The example trips on its simulator's fault, and only on it: against a
// plain simulator it ends its wait with status 0.
TEST(HeadlessSequence, aSafetyTripEndsWithStatus3AndTheLinkOff) {
  const HeadlessRun r = runHeadless(example("limites.js"), {"--fault", "overcurrent@1"});
  EXPECT_EQ(r.status, 3) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("Courant batterie")) << r.err.toStdString();
  ASSERT_FALSE(r.txRows.isEmpty());
  EXPECT_TRUE(r.txRows.last().contains(",P,link_switch,0,0,,"));
  const HeadlessRun plain = runHeadless(example("limites.js"), {});
  EXPECT_EQ(plain.status, 0) << plain.err.toStdString() << plain.out.toStdString();
  ASSERT_FALSE(plain.txRows.isEmpty());
  EXPECT_TRUE(plain.txRows.last().contains(",P,link_switch,0,0,,"));
}

TEST(HeadlessSequence, aScriptErrorEndsWithStatus4AndItsLine) {
  QTemporaryDir dir;
  const QString script = dir.filePath("faute.js");
  ASSERT_TRUE(testsupport::writeFile(script, "link(true);\nmode(\"voltage\");\nvoltage(50);\nlog(\"never\");\n"));
  const HeadlessRun r = runHeadless(script, {});
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(r.err.contains(script + ":3: voltage(50)")) << r.err.toStdString();
  EXPECT_FALSE(r.out.contains("never"));
  ASSERT_FALSE(r.txRows.isEmpty());
  EXPECT_TRUE(r.txRows.last().contains(",P,link_switch,0,0,,"));  // switched off at the end
}

// What a script leaves to promises runs: after the script and after each
// call that waits. A rejection nothing handles is the script's error.
TEST(HeadlessSequence, promiseJobsRunAndAnUnhandledRejectionIsAScriptError) {
  const struct {
    const char* what;
    QByteArray script;
    int status;
    const char* saying;  // on standard output (status 0 or 5) or standard error
  } cases[] = {
      {"a failing check in a callback", "Promise.resolve().then(function () { expect('x', 100, 0, 1); });\n", 5,
       ", failed, 1 checks (0 inside)"},
      {"a callback after a wait", "var p = Promise.resolve(2);\nwait(0.1);\np.then(function (v) { expect('y', v, 0, 5); });\nwait(0.1);\n", 0,
       ", passed, 1 checks (1 inside)"},
      {"a rejection nothing handles", "link(true);\nPromise.reject(new Error('non tenu'));\n", 4,
       ":2: unhandled promise rejection: non tenu"},
      {"a throw in a then", "new Promise(function (ok) { ok(1); })\n  .then(function () { throw new Error('dans then'); });\n", 4,
       ":2: unhandled promise rejection: dans then"},
      {"a rejection caught", "Promise.reject(new Error('pris')).catch(function (e) { expect('z', 1, 0, 2); });\n", 0,
       ", passed, 1 checks (1 inside)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString script = dir.filePath("promesse.js");
    ASSERT_TRUE(testsupport::writeFile(script, c.script));
    const HeadlessRun r = runHeadless(script, {});
    EXPECT_EQ(r.status, c.status) << r.err.toStdString() << r.out.toStdString();
    const QString said = c.status == 4 ? r.err : r.out;
    EXPECT_TRUE(said.contains(QString::fromUtf8(c.saying))) << said.toStdString();
  }
}

TEST(HeadlessSequence, aPortThatCannotBeOpenedIsStatus1AndRunWithoutOpenIsAUsageError) {
  const QString console = QStringLiteral(BRENVIK_CONSOLE);
  EXPECT_EQ(runWithoutDisplay(console, {"--open", "/nonexistent/tty", "--run", example("rampe_tension.js")}, 20000).status, 1);
  EXPECT_EQ(runWithoutDisplay(console, {"--run", example("rampe_tension.js")}, 20000).status, 2);
}

// A run's own replay, recorded again, holds the same received rows in the
// same order: the simulator plays the recording back from the link-on.
TEST(Replay, aRecordingReplayedAndRecordedAgainHoldsTheSameReceivedRows) {
  QTemporaryDir dir;
  const QString script = dir.filePath("tour.js");
  ASSERT_TRUE(testsupport::writeFile(script, "link(true);\nmode('voltage');\nvoltage(12);\nwait(1.5);\nlink(false);\nwait(0.3);\n"));
  // The rx rows' letter and word, and how many came before the link's switching off.
  auto rxRows = [](const QString& csv, int* beforeOff) {
    QStringList rx;
    QFile in(csv);
    if (!in.open(QIODevice::ReadOnly)) return rx;
    for (const QByteArray& line : in.readAll().split('\n')) {
      const QStringList c = QString::fromUtf8(line).split(',');
      if (c.size() < 8) continue;
      if (c[2] == "tx" && c[4] == "link_switch" && c[6] == "0" && beforeOff && *beforeOff < 0) *beforeOff = static_cast<int>(rx.size());
      if (c[2] == "rx") rx << c[3] + "," + c[5];
    }
    return rx;
  };
  // The last --record given wins: the recordings are kept here.
  const QString a = dir.filePath("a.csv"), b = dir.filePath("b.csv");
  const HeadlessRun original = runHeadless(script, {"--rate", "200"}, {"--record", a});
  ASSERT_EQ(original.status, 0) << original.err.toStdString();
  int offA = -1;
  const QStringList rowsA = rxRows(a, &offA);
  ASSERT_GT(offA, 100);
  const HeadlessRun replayed = runHeadless(script, {"--replay", a}, {"--record", b});
  ASSERT_EQ(replayed.status, 0) << replayed.err.toStdString();
  const QStringList rowsB = rxRows(b, nullptr);
  // Most of the run (the two link-offs need not fall on the same frame).
  ASSERT_GE(rowsB.size(), offA * 4 / 5);
  ASSERT_LE(rowsB.size(), rowsA.size());
  EXPECT_EQ(rowsB, rowsA.mid(0, rowsB.size()));
}

class SequenceInTheWindow : public ConsoleWindow {
 protected:
  void SetUp() override {
    QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("safety"));
    ConsoleWindow::SetUp();
    form->COM11->trigger();
    ASSERT_TRUE(form->ComPortT1.isOpen());
    ASSERT_TRUE(recording.isValid());
    QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).setValue("recording/folder", recording.path());
  }
  QString script(const QByteArray& text) {
    const QString path = scripts.filePath(QStringLiteral("s%1.js").arg(++count));
    EXPECT_TRUE(testsupport::writeFile(path, text));
    return path;
  }
  QTemporaryDir scripts, recording;
  int count = 0;
  // The records handed on: the fixture's, since the console hands on a last
  // one as it closes, after a test's own body has ended.
  std::vector<results::Record> ended;
};

// Stop during wait(60), and Stop on a script that loops without waiting:
// the switch-off frame goes out at once (within the 100 ms the far end is
// given), and the run ends once its worker is gone (killed 100 ms after
// being asked when it does not listen).
TEST_F(SequenceInTheWindow, stopEndsTheRunAndSwitchesTheLinkOffAtOnce) {
  for (const QByteArray& text : {QByteArray("link(true);\nwait(60);\n"), QByteArray("link(true);\nwhile (true) {}\n")}) {
    sequences::SequenceControl& seq = form->sequences();
    ASSERT_TRUE(seq.run(script(text)));
    ASSERT_TRUE(runUntil([&] { return form->Com_ON_OFF->Down(); }));
    controller->drain();
    runUntil([] { return false; }, 200);
    EXPECT_FALSE(seq.statusText().isEmpty());
    form->Sequence->findChild<QAction*>("stopSequence")->trigger();
    EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(100)), kLinkOff) << text.toStdString();
    ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }, 2000)) << text.toStdString();
    EXPECT_FALSE(form->Com_ON_OFF->Down());
    EXPECT_EQ(seq.runner().end(), sequences::RunEnd::Stopped);
    // The run recorded into a file of its own, named after the script.
    EXPECT_TRUE(QFileInfo(seq.ownRecording()).fileName().startsWith(QStringLiteral("s%1-").arg(count)));
    EXPECT_FALSE(form->recording().recorder().recording());
  }
}

// Escape ends the run and switches the link off, from the panel too.
TEST_F(SequenceInTheWindow, escapeEndsTheRunAndSwitchesTheLinkOff) {
  sequences::SequenceControl& seq = form->sequences();
  ASSERT_TRUE(seq.run(script("link(true);\nwait(60);\n")));
  ASSERT_TRUE(runUntil([&] { return form->Com_ON_OFF->Down(); }));
  controller->drain();
  seq.panel()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(seq.panel()));
  QTest::keyClick(seq.panel(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }, 500));
  EXPECT_EQ(seq.runner().end(), sequences::RunEnd::Stopped);
  EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(100)), kLinkOff);
  EXPECT_TRUE(controller->drain().empty());  // one switch-off frame, not two
}

// The operator raising the communication button ends the run; the script's
// own link(false) does not.
TEST_F(SequenceInTheWindow, theOperatorsSwitchOffEndsTheRunButTheScriptsOwnDoesNot) {
  sequences::SequenceControl& seq = form->sequences();
  ASSERT_TRUE(seq.run(script("link(true);\nlink(false);\nlink(true);\nmark(\"palier\");\nwait(60);\n")));
  ASSERT_TRUE(runUntil([&] { return seq.runner().lastMark() == "palier"; }));
  EXPECT_TRUE(seq.runner().running());
  EXPECT_TRUE(seq.statusText().endsWith(QString::fromUtf8(" \u2014 palier"))) << seq.statusText().toStdString();
  QTest::mouseClick(form->Com_ON_OFF, Qt::LeftButton, {}, QPoint(100, 16));
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }, 500));
  EXPECT_EQ(seq.runner().end(), sequences::RunEnd::LinkCut);
}

// Modes by the operator's clicks, the voltage only in voltage mode, values
// from the line monitor, the run's limits gone after it.
// The menu after "Sécurité": "Ouvrir…", the last ten in "Récents" (newest
// first), "Lancer" (F5) and "Arrêter" (Shift+F5); a file taken from
// "Récents" is the one F5 runs.
TEST_F(SequenceInTheWindow, theMenuKeepsTheLastTenAndF5RunsTheOneChosen) {
  QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("sequences"));
  const QList<QAction*> bar = form->menuBar()->actions();
  const int securite = static_cast<int>(bar.indexOf(form->Securite->menuAction()));
  ASSERT_GE(securite, 0);
  EXPECT_EQ(bar.indexOf(form->Sequence->menuAction()), securite + 1);
  EXPECT_EQ(form->Sequence->title(), QString::fromUtf8("S\u00e9quence"));
  auto* open = form->Sequence->findChild<QAction*>("openSequence");
  auto* start = form->Sequence->findChild<QAction*>("startSequence");
  auto* stop = form->Sequence->findChild<QAction*>("stopSequence");
  auto* recent = form->Sequence->findChild<QMenu*>("recentSequences");
  ASSERT_TRUE(open && start && stop && recent);
  EXPECT_EQ(open->text(), QString::fromUtf8("Ouvrir\u2026"));
  EXPECT_EQ(start->text(), "Lancer");
  EXPECT_EQ(start->shortcut(), QKeySequence(Qt::Key_F5));
  EXPECT_EQ(stop->text(), QString::fromUtf8("Arr\u00eater"));
  EXPECT_EQ(stop->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F5));
  sequences::SequenceControl& seq = form->sequences();
  QStringList files;
  for (int i = 0; i < 12; ++i) files << script("link(true);\nlink(false);\n");
  for (const QString& f : files) {
    seq.chooseFile = [f] { return f; };
    open->trigger();
  }
  EXPECT_EQ(seq.panel()->windowTitle(), QString::fromUtf8("S\u00e9quence \u2014 Brenvik"));
  const QList<QAction*> listed = recent->actions();
  ASSERT_EQ(listed.size(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(listed[i]->text(), files[11 - i]);
  listed[4]->trigger();  // the eighth file opened
  start->trigger();
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running() && !seq.runner().file().isEmpty(); }, 5000));
  EXPECT_EQ(seq.runner().file(), files[7]);
  EXPECT_EQ(seq.runner().end(), sequences::RunEnd::Finished);
}

// "Ouvrir…" asks in the folder of the script last chosen, not wherever the
// console was started.
TEST_F(SequenceInTheWindow, openAsksInTheFolderOfTheLastScript) {
  sequences::SequenceControl& seq = form->sequences();
  const QString chosen = script("link(false);\n");
  ASSERT_NE(QFileInfo(chosen).absolutePath(), QDir::currentPath());
  seq.choose(chosen);
  QString asked;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      asked = d->directory().absolutePath();
      d->reject();
    }
  });
  answer.start(20);
  form->Sequence->findChild<QAction*>("openSequence")->trigger();
  EXPECT_EQ(asked.toStdString(), QFileInfo(chosen).absolutePath().toStdString());
  EXPECT_EQ(seq.runner().file(), QString());  // nothing run
  // That folder gone since: the dialog's own choice, never the folder's name
  // offered as a file's.
  ASSERT_TRUE(QDir(QFileInfo(chosen).absolutePath()).removeRecursively());
  QString name;
  QObject::disconnect(&answer, nullptr, nullptr, nullptr);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      name = d->findChild<QLineEdit*>("fileNameEdit")->text();
      d->reject();
    }
  });
  form->Sequence->findChild<QAction*>("openSequence")->trigger();
  EXPECT_EQ(name.toStdString(), "");
}

TEST_F(SequenceInTheWindow, modesValuesAndRunLimits) {
  sequences::SequenceControl& seq = form->sequences();
  ASSERT_TRUE(seq.run(script("link(true);\n"
                             "limit('battery_current', null, 50);\n"
                             "mode('speed'); mode('speed'); mode('idle'); mode('torque'); mode('voltage');\n"
                             "voltage(9);\n"
                             "waitUntil(function () { return value('battery_voltage') === 38; }, 5);\n"
                             "log('age ' + (age('battery_voltage') < 5000));\n"
                             "link(false);\n")));
  EXPECT_TRUE(runUntil([&] { return form->safety().limits().activeCount() == 1; }));
  runUntil([] { return false; }, 300);
  ASSERT_TRUE(controller->send({0xAA, 'O', 0x00, 38, 0xAA}));
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }));
  EXPECT_EQ(seq.runner().end(), sequences::RunEnd::Finished) << seq.runner().errorMessage().toStdString();
  EXPECT_EQ(form->safety().limits().activeCount(), 0);
  const Bytes wire = controller->drain();
  // link on; speed (V); idle by way of voltage (T, setpoint 0, P); torque (C);
  // voltage (T, setpoint 0); the setpoint 9 V = word 256; link off. The
  // script's modes and setpoints that come faster than the line carries them
  // merge into the newest (which of them do depends on the machine's pace):
  // what goes out is some of these, in this order, the same last state, and
  // the link off last.
  const std::vector<Bytes> asked{{0xAA, 'P', 1, 1, 0xAA},      {0xAA, 'C', 'V', 0x20, 0xAA}, {0xAA, 'C', 'T', 0x20, 0xAA},
                                 {0xAA, 'T', 0, 0, 0xAA},      {0xAA, 'C', 'P', 0x20, 0xAA}, {0xAA, 'C', 'C', 0x20, 0xAA},
                                 {0xAA, 'C', 'T', 0x20, 0xAA}, {0xAA, 'T', 0, 0, 0xAA},      {0xAA, 'T', 1, 0, 0xAA},
                                 {0xAA, 'P', 0, 0, 0xAA}};
  ASSERT_EQ(wire.size() % 5, 0u);
  std::vector<Bytes> sent;
  for (std::size_t i = 0; i < wire.size(); i += 5) sent.emplace_back(wire.begin() + long(i), wire.begin() + long(i) + 5);
  std::size_t at = 0;
  for (const Bytes& f : sent) {
    while (at < asked.size() && asked[at] != f) ++at;
    EXPECT_LT(at, asked.size()) << "a frame not asked for, or out of order";
    ++at;
  }
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent.front(), asked.front());
  // The last mode sent is voltage, then only voltage setpoints, 9 V last, then the link off.
  const auto lastMode = std::find_if(sent.rbegin(), sent.rend(), [](const Bytes& f) { return f[1] == 'C'; });
  ASSERT_NE(lastMode, sent.rend());
  EXPECT_EQ(*lastMode, asked[6]);
  for (auto f = sent.rbegin() + 1; f != lastMode; ++f) EXPECT_EQ((*f)[1], 'T');
  EXPECT_EQ(sent[sent.size() - 2], asked[8]);
  EXPECT_EQ(sent.back(), asked.back());
}

// A recording that fails or loses rows is never a silent success: one line
// on standard error, the summary says it, and the status is 1.
TEST(HeadlessSequence, aRecordingBeyondTheFileSizeLimitIsSaidAndIsStatus1) {
  testsupport::PtyPair controller;
  QTemporaryDir scripts;
  const QString script = scripts.filePath("hold.js");
  ASSERT_TRUE(testsupport::writeFile(script, "link(true);\nwait(1.5);\n"));
  HeadlessConsole console(controller, script, {}, {}, {}, 50 * 1024);
  ASSERT_EQ(controller.receive(5, std::chrono::milliseconds(5000)), kLinkOn);
  Bytes burst;
  for (int i = 0; i < 4000; ++i) {
    const Bytes f = frame('O', static_cast<std::uint16_t>(30 + i % 8));
    burst.insert(burst.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(controller.send(burst));
  EXPECT_EQ(console.end(), 1);
  const QString out = console.out(), err = console.err();
  EXPECT_TRUE(out.contains("run.csv FAILED: File too large")) << out.toStdString();
  EXPECT_TRUE(out.contains(", error,")) << "never passed: " << out.toStdString();
  EXPECT_TRUE(err.contains("brenvik: recording ")) << err.toStdString();
  EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
  // The record says so, and how many rows were lost.
  QFile record(console.dir.filePath("run.results.json"));
  ASSERT_TRUE(record.open(QIODevice::ReadOnly));
  const QJsonObject o = QJsonDocument::fromJson(record.readAll()).object();
  EXPECT_EQ(o.value("outcome").toString(), "error");
  const QString end = o.value("end_text").toString();
  EXPECT_TRUE(end.contains(QString::fromUtf8("enregistrement en \u00e9chec : File too large, "))) << end.toStdString();
  EXPECT_TRUE(end.contains("lignes perdues")) << end.toStdString();
}

// A relative path to a device is the working folder's, as everywhere a path is taken.
TEST(HeadlessSequence, aRelativePortPathOpensFromTheWorkingFolder) {
  testsupport::PtyPair controller;
  QTemporaryDir scripts;
  const QString script = scripts.filePath("on.js");
  ASSERT_TRUE(testsupport::writeFile(script, "link(true);\n"));
  const QFileInfo slave(QString::fromStdString(controller.slavePath()));
  const QString relative = slave.dir().dirName() + "/" + slave.fileName();  // "pts/3" from /dev
  QDir up = slave.dir();
  up.cdUp();
  HeadlessConsole console(controller, script, {}, relative, up.path());
  EXPECT_EQ(controller.receive(5, std::chrono::milliseconds(5000)), kLinkOn);
  EXPECT_EQ(console.end(), 0) << console.err().toStdString();
}

// Runs that record into files of their own never share one: three runs in
// the same second write three files.
TEST_F(SequenceInTheWindow, runsInTheSameSecondRecordIntoFilesOfTheirOwn) {
  const QString quick = script("log('vite');\n");
  QStringList written;
  for (int i = 0; i < 3; ++i) {
    sequences::SequenceControl& seq = form->sequences();
    ASSERT_TRUE(seq.run(quick));
    ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }, 5000));
    written << seq.ownRecording();
  }
  EXPECT_EQ(written.removeDuplicates(), 0) << written.join(' ').toStdString();
  for (const QString& f : written) EXPECT_TRUE(QFileInfo(f).isFile()) << f.toStdString();
}

// F5 with nothing chosen only loads the file chosen; F5 again runs it. After
// a run the panel keeps its duration, where it was recorded and why it ended
// (a trip names its limit); choosing another script clears all of that.
TEST_F(SequenceInTheWindow, thePanelKeepsTheLastRunUntilAnotherScriptIsChosen) {
  QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("sequences"));
  sequences::SequenceControl& seq = form->sequences();
  auto* start = form->Sequence->findChild<QAction*>("startSequence");
  auto* stopButton = seq.panel()->findChild<QPushButton*>("stopSequenceButton");
  auto* runButton = seq.panel()->findChild<QPushButton*>("runSequenceButton");
  ASSERT_TRUE(start && stopButton && runButton);
  const QString tripping = script(
      "link(true);\nlimit('battery_current', null, 20);\nmark('palier 24 V');\n"
      "for (var i = 0; i < 60; i++) log('ligne ' + i);\nwait(60);\n");
  seq.chooseFile = [tripping] { return tripping; };
  start->trigger();
  runUntil([] { return false; }, 200);
  EXPECT_FALSE(seq.runner().running()) << "choosing is not running";
  EXPECT_FALSE(form->Com_ON_OFF->Down());
  EXPECT_TRUE(runButton->isEnabled());
  EXPECT_FALSE(stopButton->isEnabled());
  runButton->click();  // "Lancer"
  ASSERT_TRUE(runUntil([&] { return form->safety().limits().activeCount() == 1 && seq.runner().lastMark() == "palier 24 V"; }));
  EXPECT_TRUE(stopButton->isEnabled());
  runUntil([] { return false; }, 1100);
  ASSERT_TRUE(controller->send({0xAA, 'Q', 0x00, 27, 0xAA}));  // 27 A
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }));
  ASSERT_EQ(seq.runner().end(), sequences::RunEnd::SafetyTrip);
  auto field = [&](const char* row) -> QLabel* {
    auto* form = qobject_cast<QFormLayout*>(seq.panel()->layout()->itemAt(0)->layout());
    for (int r = 0; r < form->rowCount(); ++r) {
      auto* name = qobject_cast<QLabel*>(form->itemAt(r, QFormLayout::LabelRole)->widget());
      if (name && name->text() == QString::fromUtf8(row)) {
        QLayoutItem* item = form->itemAt(r, QFormLayout::FieldRole);
        if (auto* l = qobject_cast<QLabel*>(item->widget())) return l;
        return qobject_cast<QLabel*>(item->layout()->itemAt(0)->widget());
      }
    }
    return nullptr;
  };
  auto label = [&](const char* row) { return field(row) ? field(row)->text() : QStringLiteral("(no row)"); };
  runUntil([] { return false; }, 300);  // the panel's tick
  EXPECT_NE(label("Dur\u00e9e :"), "00:00") << "the duration stays";
  EXPECT_EQ(label("Rep\u00e8re :"), "palier 24 V");
  EXPECT_TRUE(label("\u00c9tat :").contains("Courant batterie 27 A > 20 A")) << label("\u00c9tat :").toStdString();
  EXPECT_FALSE(seq.runRecording().isEmpty());
  // The recording's name whole, the panel at its narrowest too (the path in
  // the tooltip).
  const QString name = QFileInfo(seq.runRecording()).fileName();
  seq.panel()->resize(seq.panel()->minimumWidth(), seq.panel()->height());
  runUntil([] { return false; }, 50);
  EXPECT_EQ(label("Enregistrement :").toStdString(), name.toStdString());
  QLabel* recordName = field("Enregistrement :");
  EXPECT_GE(recordName->contentsRect().width(), recordName->fontMetrics().horizontalAdvance(name)) << "not cut";
  // The script's path shortened in its middle, never cut mid-word, whole in
  // its tooltip.
  QLabel* file = field("Fichier :");
  EXPECT_GE(file->contentsRect().width(), file->fontMetrics().horizontalAdvance(file->text())) << file->text().toStdString();
  EXPECT_TRUE(file->text().contains(QString::fromUtf8("\u2026")) || file->text() == tripping) << file->text().toStdString();
  EXPECT_EQ(file->toolTip(), tripping);
  // The log's last line in sight after the run, below what its end added.
  auto* log = seq.panel()->findChild<QPlainTextEdit*>();
  ASSERT_NE(log, nullptr);
  EXPECT_GT(log->verticalScrollBar()->maximum(), 0) << "more lines than the log shows";
  EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
  EXPECT_TRUE(QFileInfo(seq.runRecording()).isFile());
  // The recording is the newest under "Enregistrement" > "Récents".
  ASSERT_FALSE(form->runMenu().recentMenu()->actions().isEmpty());
  // With how the run ended beside it, and beside the script too.
  EXPECT_EQ(form->runMenu().recentMenu()->actions().first()->text(),
            QFileInfo(seq.runRecording()).absoluteFilePath() + QString::fromUtf8("  \u2014  interrompu"));
  auto* scripts = form->findChild<QMenu*>("recentSequences");
  ASSERT_NE(scripts, nullptr);
  ASSERT_FALSE(scripts->actions().isEmpty());
  EXPECT_TRUE(scripts->actions().first()->text().endsWith(QString::fromUtf8("\u2014  interrompu")))
      << scripts->actions().first()->text().toStdString();
  QString opened, shown;
  seq.openRun = [&](const QString& p) { opened = p; };
  seq.showFolder = [&](const QString& p) { shown = p; };
  seq.panel()->findChild<QPushButton*>("openRunRecording")->click();
  seq.panel()->findChild<QPushButton*>("showRunFolder")->click();
  EXPECT_EQ(opened, seq.runRecording());
  EXPECT_EQ(shown, seq.runRecording());
  // Another script: the panel starts afresh.
  seq.choose(script("link(true);\nlink(false);\n"));
  EXPECT_EQ(label("Dur\u00e9e :"), "00:00");
  EXPECT_EQ(label("Rep\u00e8re :"), "");
  EXPECT_EQ(label("Enregistrement :"), QString::fromUtf8("\u2014"));
  EXPECT_TRUE(label("\u00c9tat :").startsWith(QString::fromUtf8("pr\u00eate"))) << label("\u00c9tat :").toStdString();
  EXPECT_FALSE(seq.panel()->findChild<QPushButton*>("openRunRecording")->isEnabled());
}

// The panel shows the checks as they come (a green or red mark) and, at the
// end, the outcome in words and colour; stopOnFail ends the run on the first
// failed check through the stop path.
TEST_F(SequenceInTheWindow, thePanelShowsTheChecksAndTheOutcome) {
  sequences::SequenceControl& seq = form->sequences();
  seq.onRecord = [&](const results::Record& r, const QString&) { ended.push_back(r); };
  ASSERT_TRUE(seq.run(script("link(true);\n"
                             "mark('mesure');\n"
                             "var m = measure('courant', 'battery_current', 1.0, {low: 0, high: 20});\n"
                             "log('n=' + m.n + ' mean=' + m.mean);\n"
                             "expect('calcul', 3, 0, 2);\n"
                             "point('P1', {settle: 0, seconds: 0.1});\n"
                             "link(false);\n")));
  // The measurement under way (it follows the mark), then five frames in its second.
  ASSERT_TRUE(runUntil([&] { return seq.runner().lastMark() == "mesure"; }, 5000));
  for (int i = 0; i < 5; ++i) {
    runUntil([] { return false; }, 60);
    ASSERT_TRUE(controller->send({0xAA, 'Q', 0x00, static_cast<std::uint8_t>(4 + 2 * i), 0xAA}));
  }
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }, 10000));
  EXPECT_EQ(seq.runner().end(), sequences::RunEnd::Finished) << seq.runner().errorMessage().toStdString();
  EXPECT_EQ(seq.runner().outcome(), results::Outcome::Failed);
  const std::vector<results::Measurement> ms = seq.runner().measurements();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].stats.n, 5u);
  EXPECT_DOUBLE_EQ(ms[0].stats.mean, 8.0);  // 4, 6, 8, 10, 12 A
  auto* checks = seq.panel()->findChild<QTableWidget*>("checks");
  ASSERT_NE(checks, nullptr);
  ASSERT_EQ(checks->rowCount(), 2);
  EXPECT_EQ(checks->item(0, 0)->text(), "courant");
  EXPECT_EQ(checks->item(0, 1)->text(), "8.00 A");
  EXPECT_EQ(checks->item(0, 2)->text(), "0..20 A");
  EXPECT_EQ(checks->item(0, 3)->text(), QString::fromUtf8("\u2714"));
  EXPECT_EQ(checks->item(1, 3)->text(), QString::fromUtf8("\u2718"));
  EXPECT_EQ(checks->item(1, 3)->toolTip(), "mean 3 outside 0..2");
  auto* outcome = seq.panel()->findChild<QLabel*>("outcome");
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->text(), QString::fromUtf8("\u00c9CHEC \u2014 2 contr\u00f4les (1 dans les bornes), 1 point"));
  EXPECT_TRUE(outcome->styleSheet().contains("#c62828"));
  // The record handed on at the end (to the broker, when publishing), once
  // its recording is read, and "Rapport…".
  ASSERT_TRUE(runUntil([&] { return !ended.empty(); }, 5000));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].port, controller->slavePath()) << "the recording's own rows";
  EXPECT_EQ(ended[0].outcome, results::Outcome::Failed);
  EXPECT_EQ(ended[0].checks(), 2);
  EXPECT_EQ(ended[0].points.size(), 1u);
  EXPECT_EQ(ended[0].scriptSha256.size(), 64u);
  auto* reportButton = seq.panel()->findChild<QPushButton*>("reportButton");
  ASSERT_NE(reportButton, nullptr);
  EXPECT_TRUE(reportButton->isEnabled());
  QString proposed;
  const QString report = scripts.filePath("rapport.html");
  seq.chooseReportFile = [&](const QString& p) {
    proposed = p;
    return report;
  };
  QString opened;
  seq.openReport = [&](const QString& p) { opened = p; };
  reportButton->click();
  EXPECT_TRUE(proposed.endsWith("-rapport.html")) << proposed.toStdString();
  // The panel says where it went, and opens it.
  EXPECT_EQ(seq.panel()->findChild<QLabel*>("reportWritten")->text(), QString::fromUtf8("\u00e9crit : rapport.html"));
  seq.panel()->findChild<QPushButton*>("openReport")->click();
  EXPECT_EQ(opened, report);
  QFile html(report);
  ASSERT_TRUE(html.open(QIODevice::ReadOnly));
  const QString page = QString::fromUtf8(html.readAll());
  EXPECT_TRUE(page.contains(QString::fromUtf8("\u00c9CHEC"))) << page.left(300).toStdString();
  EXPECT_TRUE(page.contains("courant"));
  // stopOnFail: the first failure ends the run, the link cut.
  ASSERT_TRUE(seq.run(script("link(true);\nstopOnFail(true);\nexpect('x', 5, 0, 1);\nwait(60);\n")));
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }, 5000));
  EXPECT_EQ(seq.runner().end(), sequences::RunEnd::CheckFailed);
  EXPECT_EQ(seq.runner().outcome(), results::Outcome::Failed);
  EXPECT_FALSE(form->Com_ON_OFF->Down());
}

// Renders a report in headless Chromium: its page (the outcome's banner,
// the checks, the points, the plots) and a picture with the banner's colour.
void checkReportInABrowser(const QString& report, bool passed, int checks, int points) {
  ASSERT_TRUE(QFileInfo(report).isFile()) << report.toStdString();
  EXPECT_LT(QFileInfo(report).size(), 2 * 1024 * 1024);
  const QStringList common{"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--window-size=1000,2400"};
  QProcess dom;
  dom.start("chromium", common + QStringList{"--dump-dom", QUrl::fromLocalFile(report).toString()});
  ASSERT_TRUE(dom.waitForFinished(60000)) << "chromium (Debian's package) renders the report";
  const QString page = QString::fromUtf8(dom.readAllStandardOutput());
  EXPECT_TRUE(page.contains(passed ? QString::fromUtf8("R\u00c9USSI") : QString::fromUtf8("\u00c9CHEC"))) << page.left(400).toStdString();
  // Five charts in time (speed, battery voltage, battery current, modulation
  // index, angles), and three more for the points.
  EXPECT_EQ(page.count("<svg"), 5 + (points >= 2 ? 3 : 0));
  EXPECT_EQ(page.count(QString::fromUtf8("\u2714 dans les bornes")) + page.count(QString::fromUtf8("\u2718 ")), checks);
  EXPECT_FALSE(page.contains("<script"));
  if (points >= 2) {
    // The unit beside the slope it belongs to, then R².
    EXPECT_TRUE(QRegularExpression(QString::fromUtf8("pente -?[0-9.]+ km/h par V, R\u00b2 = [0-9.]+ ; soit [0-9.]+ tr/min par V"))
                    .match(page)
                    .hasMatch())
        << "the slope in km/h and rpm per V";
  }
  QTemporaryDir shots;
  const QString png = shots.filePath("rapport.png");
  QProcess shot;
  shot.start("chromium", common + QStringList{"--screenshot=" + png, QUrl::fromLocalFile(report).toString()});
  ASSERT_TRUE(shot.waitForFinished(60000));
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  const QRgb banner = passed ? qRgb(0x2e, 0x7d, 0x32) : qRgb(0xc6, 0x28, 0x28);
  int bannerPixels = 0, dark = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < image.width(); ++x) {
      bannerPixels += (image.pixel(x, y) & 0xFFFFFF) == (banner & 0xFFFFFF);
      dark += qGray(image.pixel(x, y)) < 80;
    }
  EXPECT_GT(bannerPixels, 10000) << "the outcome's coloured banner";
  EXPECT_GT(dark, 500) << "text on the page";
}

// A script's hostile names, read back as a browser shows the report: the
// check's name as it stands (no placeholder replaced, no markup made of it),
// control characters as U+FFFD, thousands of marks without growing the page.
TEST(HeadlessResults, aReportWithHostileNamesReadsAsTheScriptWroteThem) {
  testsupport::PtyPair controller;
  QTemporaryDir scripts;
  HeadlessConsole console(
      controller,
      writeScript(scripts, "hostile.js",
                  "link(true);\nfor (var i = 0; i < 9000; ++i) mark('rep\\u00e8re ' + i);\n"
                  "expect('%1 %2 %9 <b>gras</b>', 1, 0, 2);\nexpect('nul\\u0000ici\\u0001', 1, 0, 2);\nlink(false);\n"),
      {"--report", scripts.filePath("rapport.html")});
  ASSERT_EQ(console.end(60000), 0) << console.err().toStdString();
  const QString report = scripts.filePath("rapport.html");
  ASSERT_TRUE(QFileInfo(report).isFile());
  EXPECT_LT(QFileInfo(report).size(), 2 * 1024 * 1024);
  QProcess dom;
  dom.start("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--dump-dom", QUrl::fromLocalFile(report).toString()});
  ASSERT_TRUE(dom.waitForFinished(60000));
  const QString page = QString::fromUtf8(dom.readAllStandardOutput());
  EXPECT_TRUE(page.contains(QStringLiteral("%1 %2 %9 &lt;b&gt;gras&lt;/b&gt;"))) << "the name as text";
  EXPECT_FALSE(page.contains(QStringLiteral("<b>gras</b>"))) << "no markup from a script";
  EXPECT_TRUE(page.contains(QString::fromUtf8("nul\uFFFDici\uFFFD")));
  EXPECT_TRUE(page.contains(QString::fromUtf8("rep\u00e8res"))) << "the marks with no room, counted";
}

// A run inside the operator's recording, which goes on: the record handed
// on at the end holds the run's rows up to its last (the writer had not
// written them yet when the run ended) and only the run's.
TEST_F(SequenceInTheWindow, aRunInsideARecordingUnderWayHandsOnItsWholeRecord) {
  const QString path = recording.filePath(QStringLiteral("operateur.csv"));
  ASSERT_EQ(form->recording().startAt(path), QString());
  form->lineMonitor.event(monitor::LineMonitor::eventSample("mark", "avant", monitor::LineMonitor::nowUs()));
  sequences::SequenceControl& seq = form->sequences();
  seq.onRecord = [&](const results::Record& r, const QString&) { ended.push_back(r); };
  ASSERT_TRUE(seq.run(script("link(true);\nmark('fin');\nlink(false);\n")));
  ASSERT_TRUE(runUntil([&] { return !ended.empty(); }, 10000));
  EXPECT_TRUE(form->recording().recorder().recording());
  EXPECT_EQ(seq.runRecording(), path);
  std::vector<std::string> notes;
  for (const results::Record::Event& e : ended[0].events) notes.push_back(e.note);
  EXPECT_EQ(notes, std::vector<std::string>{"fin"});
  EXPECT_GT(ended[0].toUs, ended[0].fromUs);
  // "Rapport…" at once after another run: that run's rows first.
  seq.onRecord = nullptr;
  ASSERT_TRUE(seq.run(script("link(true);\nmark('encore');\nlink(false);\n")));
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }, 10000));
  const QString report = scripts.filePath(QStringLiteral("rapport.html"));
  ASSERT_EQ(seq.writeReport(report), QString());
  QFile written(report);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(written.readAll());
  EXPECT_TRUE(html.contains(">encore</text>"));
  EXPECT_FALSE(html.contains(">fin</text>")) << "the first run's mark";
  form->recording().stop();
}

// A point averages only its own window: what arrives while it settles does
// not count; the setpoints it records are those the frames sent carried.
TEST_F(SequenceInTheWindow, aPointsWindowLeavesOutItsSettling) {
  sequences::SequenceControl& seq = form->sequences();
  ASSERT_TRUE(seq.run(script("link(true);\nmode('voltage');\nvoltage(12);\nadvance(-3);\n"
                             "var p = point('V=12', {settle: 0.8, seconds: 0.8});\n"
                             "log('courant ' + p.values.battery_current);\nlink(false);\n")));
  ASSERT_TRUE(runUntil([&] { return form->Avance_Phase->Value() == -3; }, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  // 40 A while it settles, then 6 A and 8 A in its window.
  ASSERT_TRUE(controller->send({0xAA, 'Q', 0x00, 40, 0xAA}));
  runUntil([&] { return std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(1000); }, 2000);
  ASSERT_TRUE(controller->send({0xAA, 'Q', 0x00, 6, 0xAA}));
  runUntil([] { return false; }, 200);
  ASSERT_TRUE(controller->send({0xAA, 'Q', 0x00, 8, 0xAA}));
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }, 10000));
  const std::vector<results::Point> points = seq.runner().points();
  ASSERT_EQ(points.size(), 1u);
  const results::Point& p = points[0];
  EXPECT_EQ(p.label, "V=12");
  EXPECT_EQ(p.mode, "voltage");
  // As the frames carried them: 341/1023 of 36 V, -6554 counts of a turn.
  ASSERT_TRUE(p.voltageSet && p.advanceSet);
  EXPECT_DOUBLE_EQ(*p.voltageSet, 12);
  EXPECT_DOUBLE_EQ(*p.advanceSet, -6554 * 360 / 786432.0);
  EXPECT_NEAR(p.t1 - p.t0, 0.8, 1e-6);
  bool found = false;
  for (const results::PointValue& v : p.values)
    if (v.quantity == "battery_current") {
      found = true;
      EXPECT_EQ(v.n, 2u);
      EXPECT_DOUBLE_EQ(v.mean, 7.0);
    }
  EXPECT_TRUE(found);
}

// A run in the window whose recording fails (a file-size limit standing in
// for a full disk): the record it hands on (to the broker, the report) and
// the one "Rapport…" reads are never passed, and say what happened.
TEST_F(SequenceInTheWindow, aRunWhoseRecordingFailedIsNeverPassed) {
  form->errorBox.present = [](const QString&, const QString&) {};
  sequences::SequenceControl& seq = form->sequences();
  seq.onRecord = [&](const results::Record& r, const QString&) { ended.push_back(r); };
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 3000;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool started = seq.run(script("link(true);\nwait(1);\nexpect('tension', 36, 30, 40);\nlink(false);\n"));
  Bytes burst;
  for (int i = 0; i < 400; ++i) burst.insert(burst.end(), {0xAA, 'I', 0x00, static_cast<std::uint8_t>(i), 0xAA});
  if (started) controller->send(burst);
  const bool ran = started && runUntil([&] { return !seq.runner().running(); }, 10000);
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(ran);
  ASSERT_TRUE(runUntil([&] { return !ended.empty(); }, 10000));
  for (const results::Record& r : {ended[0], seq.lastRecord()}) {
    EXPECT_EQ(r.outcome, results::Outcome::Error);
    EXPECT_NE(r.endText.find("enregistrement en \u00e9chec : File too large"), std::string::npos) << r.endText;
    EXPECT_EQ(r.measurements.size(), 1u);  // what the run knows first-hand is kept
  }
}

// A point states the setpoints the controller was sent since the port was
// opened, never what a control merely shows: the slider moved without a
// frame (as it stands after a reopened port) leaves the advance unknown, in
// the record and in the status bar.
TEST_F(SequenceInTheWindow, aPointsSetpointNeverSentIsUnknown) {
  form->Avance_Phase->setValue(5.2);  // shown, never sent
  sequences::SequenceControl& seq = form->sequences();
  ASSERT_TRUE(seq.run(script("link(true);\nmode('voltage');\nvoltage(12);\n"
                             "point('sans avance', {settle: 0, seconds: 0.2});\nlink(false);\n")));
  ASSERT_TRUE(runUntil([&] { return !seq.runner().running(); }, 10000));
  const std::vector<results::Point> points = seq.runner().points();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].mode, "voltage");
  ASSERT_TRUE(points[0].voltageSet);
  EXPECT_DOUBLE_EQ(*points[0].voltageSet, 12);
  EXPECT_FALSE(points[0].advanceSet) << *points[0].advanceSet;
  const QJsonObject point =
      QJsonDocument::fromJson(results::recordJson(seq.lastRecord())).object().value("points").toArray().at(0).toObject();
  EXPECT_TRUE(point.value("advance_set").isNull());
  EXPECT_DOUBLE_EQ(point.value("voltage_set").toDouble(), 12);
  // The bar says so until an advance frame goes out.
  form->linkStatus().refresh();
  EXPECT_TRUE(form->linkStatus().shown().setpoint.contains(QStringLiteral("5.2"))) << form->linkStatus().shown().setpoint.toStdString();
  form->operatorCommands().Avance_PhaseChanged();
  ASSERT_TRUE(runUntil([&] { return form->lineSide.setpointsOnWire().advance.has_value(); }, 2000));
  form->linkStatus().refresh();
  EXPECT_EQ(form->linkStatus().shown().setpoint, QString());
  // A closed port forgets what the controller was told.
  form->lineSide.portClosed();
  EXPECT_FALSE(form->lineSide.setpointsOnWire().advance);
  EXPECT_EQ(form->lineSide.setpointsOnWire().mode, "");
}

// A bench test's verdict: the exit status, the test record (checked against
// its schema), JUnit XML (read by junitparser), the means (against pandas on
// the same rows), the points table (read by pandas), and all of it rebuilt
// from the recording alone.
TEST(HeadlessResults, eachOutcomeHasItsStatusRecordAndJUnit) {
  const QString trips = QStringLiteral(
      "link(true);\nlimit('battery_current', null, 20);\nmode('voltage');\nramp(12, 3);\n"
      "measure('courant', 'battery_current', 3, {low: 0, high: 20});\nlink(false);\n");
  const struct {
    const char* what;
    QString script;  // a file, or a script's text
    QStringList sim;
    int status;
    const char* outcome;
    int checks, inside, points;
  } cases[] = {
      {"passed", example("recette.js"), {}, 0, "passed", 3, 3, 0},
      {"failed: too much current", example("recette.js"), {"--fault", "overcurrent@1"}, 5, "failed", 3, 2, 0},
      {"failed on nothing", "link(true);\nmeasure('rien', 'battery_current', 0, {low: 0, high: 50});\nlink(false);\n", {}, 5,
       "failed", 1, 0, 0},
      {"a safety trip", trips, {"--fault", "overcurrent@1"}, 3, "aborted", 0, 0, 0},
      {"a script error", "link(true);\nmeasure('x', 'nothing', 1);\n", {}, 4, "error", 0, 0, 0},
      {"a curve", example("courbe_vitesse.js"), {}, 0, "passed", 1, 1, 4},
  };
  for (const auto& c : cases) {
    QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("safety"));
    QTemporaryDir dir;
    const QString report = dir.filePath("rapport.html");
    QString script = c.script;
    if (!script.endsWith(".js")) {
      script = dir.filePath("essai.js");
      ASSERT_TRUE(testsupport::writeFile(script, c.script.toUtf8()));
    }
    const QString link = dir.filePath("com1"), csv = dir.filePath("run.csv"), junit = dir.filePath("run.xml"),
                  points = dir.filePath("points.csv");
    QProcess sim;
    ASSERT_TRUE(startSimulator(sim, QStringLiteral(BRENVIK_SIM), link, c.sim)) << c.what;
    const Ran run = runWithoutDisplay(QStringLiteral(BRENVIK_CONSOLE),
                                      {"--open", link, "--run", script, "--record", csv, "--junit", junit, "--points", points,
                                       "--report", report},
                                      120000);
    sim.terminate();
    sim.waitForFinished(3000);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral(", %1, %2 checks (%3 inside), %4 points, ").arg(c.outcome).arg(c.checks).arg(c.inside).arg(c.points)))
        << c.what << ": " << run.out.toStdString();
    const QString record = dir.filePath("run.results.json");
    ASSERT_TRUE(QFileInfo(record).isFile()) << c.what;
    QProcess check;
    check.start("/usr/bin/python3", {QStringLiteral(BRENVIK_SOURCE "/console/sequences/tests/check_results.py"), record,
                                     QStringLiteral(BRENVIK_SOURCE "/docs/results.schema.json"), junit, csv, points});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << c.what << ": " << check.readAllStandardError().toStdString()
                                   << check.readAllStandardOutput().toStdString();
    // Rebuilt from the recording alone, without a display: the same results.
    const QString again = dir.filePath("again.json");
    const Ran rebuilt = runWithoutDisplay(QStringLiteral(BRENVIK_CONSOLE), {"--view", csv, "--results", again}, 60000);
    EXPECT_EQ(rebuilt.status, 0) << c.what << ": " << rebuilt.err.toStdString();
    auto json = [](const QString& path) {
      QFile f(path);
      f.open(QIODevice::ReadOnly);
      return QJsonDocument::fromJson(f.readAll()).object();
    };
    const QJsonObject first = json(record), second = json(again);
    EXPECT_EQ(first.value("measurements"), second.value("measurements")) << c.what;
    EXPECT_EQ(first.value("points"), second.value("points")) << c.what;
    EXPECT_EQ(first.value("outcome"), second.value("outcome")) << c.what;
    EXPECT_EQ(first.value("script_sha256"), second.value("script_sha256")) << c.what;
    // The report, as a real browser shows it.
    if (c.points > 0 || c.status == 5) checkReportInABrowser(report, c.status == 0, c.checks, c.points);
  }
}

}  // namespace

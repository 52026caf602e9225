// The runner with a stand-in worker (fake_worker.cpp) and actions that
// record what they are asked, no window: the requests are checked and
// answered, the actions run on the application's thread, and however the
// worker ends, the run ends once with the link cut.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "run_until.h"

#include "sequence_runner.h"

namespace {

using testsupport::runUntil;

using sequences::RunEnd;
using sequences::SequenceRunner;

// The actions log into `calls` or the counters while the worker's answers land in a file, so a
// test can compare what the runner did with what it replied. GoogleTest builds a new fixture for
// each test, so nothing carries over between tests, only between the passes of a loop inside one.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BRENVIK_SCRIPT_WORKER", FAKE_WORKER);
    sequences::SequenceActions& a = actions;
    // The comparison adds 0 or 1, so `offThread` ends as the number of calls made on a wrong
    // thread.
    const auto onAppThread = [this] { offThread += QThread::currentThread() != qApp->thread(); };
    a.link = [this, onAppThread](bool on) {
      onAppThread();
      linkOn = on;
      calls << QStringLiteral("link %1").arg(on);
      return QString();
    };
    // The call is logged before the name is judged, so a refused mode still shows in `calls`. Any
    // mode but "voltage" comes back as a non-empty string, which is the error text the worker then
    // receives.
    a.mode = [this, onAppThread](const QString& m) {
      onAppThread();
      calls << "mode " + m;
      return m == "voltage" ? QString() : QStringLiteral("mode(\"%1\"): the modes are …").arg(m);
    };
    a.voltage = [this, onAppThread](double v) {
      onAppThread();
      calls << QStringLiteral("voltage %1").arg(v);
      return QString();
    };
    a.placeVoltage = [](double) { return QString(); };
    a.voltageNow = [] { return 0.0; };
    // Full scale is 1023 for 36 V, and adding 0.5 before the cast rounds to nearest: 12 V gives
    // 341, 9 V gives 255.75 and so 256.
    a.voltageWord = [](double v) { return static_cast<int>(v * 1023 / 36 + 0.5); };
    a.advance = [this, onAppThread](double d) {
      onAppThread();
      calls << QStringLiteral("advance %1").arg(d);
      return QString();
    };
    a.addLimit = [this](const safety::Limit& l) { calls << QString::fromStdString("limit " + safety::limitSpec(l)); };
    a.clearLimits = [] {};
    a.limitsInForce = [] { return std::vector<std::string>{}; };
    a.linkOn = [this] { return linkOn; };
    // Counted apart from `link`, and kept out of `calls`, so a cut at the run's end is told from a
    // link(false) the script asked for. Clearing `linkOn` also lets a second pass wait for the
    // link to come on again.
    a.stopLink = [this] {
      linkOn = false;
      ++stops;
    };
    a.wheelDiameter = [] { return 70.0; };
    runner = std::make_unique<SequenceRunner>(monitor, a);
  }
  // Plays `lines` to its end; the answers the worker got.
  QStringList play(const QByteArray& lines) {
    const QString list = dir.filePath("list");
    QFile f(list);
    f.open(QIODevice::WriteOnly);
    f.write(lines);
    f.close();
    QString why;
    EXPECT_TRUE(runner->start(list, &why)) << why.toStdString();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has a result.
    EXPECT_TRUE(runUntil([&] { return !runner->running(); }, 5000));
    // The worker opens this file in append mode, so a second play() in the same test also returns
    // the first one's answers unless the file is removed in between.
    QFile answers(list + ".answers");
    if (!answers.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(answers.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  QTemporaryDir dir;
  monitor::LineMonitor monitor;
  sequences::SequenceActions actions;
  // Declared after `monitor`, which it is built on, so it is destroyed first.
  std::unique_ptr<SequenceRunner> runner;
  QStringList calls;
  bool linkOn = false;
  int stops = 0, offThread = 0;
};

TEST_F(RunnerTest, eachRequestIsCheckedThenActedOnTheApplicationsThread) {
  // Answers are matched to requests by position, and the calls expected below follow the same
  // order, so a new row may need an entry there too.
  const struct {
    const char* request;
    const char* answer;  // what the answer holds
  } cases[] = {
      {R"({"op":"link","on":true})", R"("ok":true)"},
      {R"({"op":"mode","name":"voltage"})", R"("ok":true)"},
      {R"({"op":"mode","name":"turbo"})", R"("error":"mode(\"turbo\")"},
      {R"({"op":"voltage","v":12})", R"("ok":true)"},
      {R"({"op":"voltage","v":37})", R"("error":"voltage(37): the setpoint goes from 0 to 36 V")"},
      {R"({"op":"voltage","v":"nan"})", R"("error":"voltage(nan))"},
      {R"({"op":"advance","deg":-10.5})", R"("error":"advance(-10.5): the phase advance goes from -10 to 10 degrees")"},
      {R"({"op":"ramp","v":40,"seconds":1})",
       R"("error":"ramp(40, 1): the setpoint goes from 0 to 36 V, over a time from 0 s to a day")"},
      {R"({"op":"wait","seconds":-1})", R"("error":"wait(-1): a time from 0 s to a day")"},
      {R"({"op":"wait","seconds":"inf"})", R"("error":"wait(inf))"},
      {R"({"op":"wait","seconds":0.01})", R"("ok":true)"},
      {R"({"op":"value","name":"speed"})", R"("has":false)"},
      {R"({"op":"limit","name":"battery_current","high":20})", R"("ok":true)"},
      {R"({"op":"limit","name":"torque","high":20})", R"("error":"limit(torque): unknown quantity)"},
      {R"({"op":"fly"})", R"("error":"unknown request fly")"},
  };
  QByteArray lines;
  for (const auto& c : cases) lines += QByteArray(c.request) + "\n";
  const QStringList answers = play(lines);
  // Fatal, since the loop below indexes `answers` by case and would run past a shorter list.
  ASSERT_EQ(answers.size(), static_cast<int>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_TRUE(answers[static_cast<int>(i)].contains(QString::fromUtf8(cases[i].answer)))
        << cases[i].request << " -> " << answers[static_cast<int>(i)].toStdString();
  // Only the requests that passed their checks reached the actions.
  EXPECT_EQ(calls, (QStringList{"link 1", "mode voltage", "mode turbo", "voltage 12", "limit battery_current=..20"}));
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(runner->end(), RunEnd::Finished);
  // The limit has no lower bound, hence nothing before the dots, and is marked as coming from the
  // script.
  EXPECT_EQ(runner->limitsOfRun(), (std::vector<std::string>{"battery_current=..20 (script)"}));
  // The script left the link on: the run's end cuts it, once.
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(linkOn);
}

// The setpoints' ranges are the controls' own, handed over with the actions.
TEST_F(RunnerTest, theRangesAreTheControls) {
  // Only these two bounds change; the 0 V and 10 degrees in the messages below are the defaults
  // left in place.
  actions.ranges.voltageHigh = 24;
  actions.ranges.advanceLow = -5;
  // SetUp has already made a runner with the default ranges, so another is built from the changed
  // actions.
  runner = std::make_unique<SequenceRunner>(monitor, actions);
  const QStringList answers = play(R"({"op":"voltage","v":30})" "\n" R"({"op":"voltage","v":24})" "\n"
                                   R"({"op":"ramp","v":25,"seconds":1})" "\n" R"({"op":"advance","deg":-6})" "\n");
  ASSERT_EQ(answers.size(), 4);
  EXPECT_TRUE(answers[0].contains("from 0 to 24 V")) << answers[0].toStdString();
  // The upper bound itself is accepted: 24 passes where 30 is refused.
  EXPECT_TRUE(answers[1].contains(R"("ok":true)")) << answers[1].toStdString();
  EXPECT_TRUE(answers[2].contains("from 0 to 24 V")) << answers[2].toStdString();
  EXPECT_TRUE(answers[3].contains("from -5 to 10 degrees")) << answers[3].toStdString();
}

// Each list first switches the link on, so there is something to cut. The endings are a non-zero
// exit, a death by signal, a closed socket with the process still alive, which has to be killed,
// and a reported script error, whose line and message are described instead of exit status 3.
TEST_F(RunnerTest, howTheWorkerEndsIsHowTheRunEnds) {
  const struct {
    const char* lines;
    RunEnd end;
    const char* said;  // in the end's description
  } cases[] = {
      {"{\"op\":\"link\",\"on\":true}\nexit 2\n", RunEnd::ScriptError, "statut 2"},
      {"{\"op\":\"link\",\"on\":true}\nabort\n", RunEnd::ScriptError, "signal 6"},
      {"{\"op\":\"link\",\"on\":true}\nsilence\n", RunEnd::ScriptError, "arr\u00eat\u00e9 de force"},
      {"{\"op\":\"link\",\"on\":true}\n{\"op\":\"error\",\"line\":7,\"message\":\"x is not defined\"}\nexit 3\n",
       RunEnd::ScriptError, "erreur ligne 7 : x is not defined"},
  };
  for (const auto& c : cases) {
    // One runner serves all the cases, so the count restarts to show one cut per run.
    stops = 0;
    QFile::remove(dir.filePath("list.answers"));
    play(c.lines);
    EXPECT_EQ(runner->end(), c.end) << c.lines;
    EXPECT_TRUE(runner->endDescription().contains(QString::fromUtf8(c.said)))
        << c.lines << " -> " << runner->endDescription().toStdString();
    EXPECT_EQ(stops, 1) << c.lines;
    EXPECT_EQ(runner->outcome(), results::Outcome::Error) << c.lines;
  }
}

// Stop while the worker waits a long while, or hangs ignoring SIGTERM: the
// link is cut at once, the wait answered "stopped", and the run has ended
// within the worker's grace (killed if need be), once.
TEST_F(RunnerTest, aStopEndsTheRunAtOnceWhateverTheWorkerDoes) {
  for (const char* lines : {"{\"op\":\"link\",\"on\":true}\n{\"op\":\"wait\",\"seconds\":3600}\n",
                            "{\"op\":\"link\",\"on\":true}\nhang\n"}) {
    stops = 0;
    QFile::remove(dir.filePath("list.answers"));
    // The list is written here because play() returns only once the run is over, too late to call
    // stop().
    const QString list = dir.filePath("list");
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(lines);
    f.close();
    // A new spy for each pass, so its count covers this run alone.
    QSignalSpy finished(runner.get(), &SequenceRunner::finished);
    ASSERT_TRUE(runner->start(list));
    // The link coming on shows that the worker is up and its first request was carried out.
    ASSERT_TRUE(runUntil([&] { return linkOn; }, 5000)) << lines;
    // The condition is never true, so this just lets 50 ms pass for the worker to reach its wait
    // or start ignoring SIGTERM. The result is ignored because running out of time is expected.
    runUntil([] { return false; }, 50);
    QElapsedTimer t;
    t.start();
    runner->stop();
    // Checked straight after stop() returns, before waiting on anything, so the cut cannot depend
    // on the worker's ending.
    EXPECT_EQ(stops, 1) << "the link is cut as Stop is pressed";
    ASSERT_TRUE(runUntil([&] { return !runner->running(); }, 2000)) << lines;
    // Tighter than the 2000 ms above: a run that ends in 1.5 s fails here but the remaining checks
    // still run, while one that never ends leaves the test.
    EXPECT_LT(t.elapsed(), 1000) << lines;
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(runner->end(), RunEnd::Stopped);
    EXPECT_EQ(runner->outcome(), results::Outcome::Aborted);
    // Checked again now that the run is over, since its ending must not cut the link a second
    // time.
    EXPECT_EQ(stops, 1) << lines;
  }
}

}  // namespace

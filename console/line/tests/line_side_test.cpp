// The line side against a real pseudo-terminal. The test's own thread plays
// the window's: while it sits in a blocking read of the far end, no event
// loop runs on it, so whatever reaches the wire then came from the line
// thread alone.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "line_side.h"
#include "link_frame.h"
#include "pty_pair.h"
#include "window_feed.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frame(std::uint8_t letter, int word) {
  const wire::LinkFrame f = wire::encodeFrame(letter, word);
  return Bytes(f.begin(), f.end());
}
const Bytes kLinkOn = frame(wire::LinkSwitch, wire::kLinkOn);
const Bytes kLinkOff = frame(wire::LinkSwitch, wire::kLinkOff);

class LineSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.SetComName(QString::fromStdString(controller.slavePath()));
    ASSERT_EQ(port.Open(), 0);
    line.onTrip = [this](const safety::Trip&) { ++trips; };
  }
  void windowWrites(const Bytes& f) { port.WriteFrame(f.data(), f.size()); }
  // The stop is written before onTrip is called: the count, once it has come.
  int tripsAfter(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (trips.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return trips.load();
  }
  void switchOn() {
    windowWrites(kLinkOn);
    ASSERT_EQ(controller.receive(5), kLinkOn);
  }

  testsupport::PtyPair controller;
  SerialPort port;
  line::LineSide line{port};
  std::atomic<int> trips{0};
};

TEST_F(LineSideTest, aTripWritesItsStopFromTheLineThreadWithNoEventLoopOnTheWindowsThread) {
  line.setLimits({*safety::parseLimit("battery_current=..20", nullptr)}, 0);
  switchOn();
  ASSERT_TRUE(controller.send(frame('Q', 12)));
  EXPECT_TRUE(controller.drain(std::chrono::milliseconds(50)).empty());
  ASSERT_TRUE(controller.send(frame('Q', 27)));
  EXPECT_EQ(controller.receive(5, std::chrono::milliseconds(500)), kLinkOff);
  // Further frames beyond the limit: the limits rest, one stop only.
  ASSERT_TRUE(controller.send(frame('Q', 30)));
  EXPECT_TRUE(controller.drain(std::chrono::milliseconds(100)).empty());
  EXPECT_EQ(tripsAfter(std::chrono::milliseconds(1000)), 1);
  EXPECT_FALSE(line.linkOn());
}

TEST_F(LineSideTest, silenceTripsFromTheLineThread) {
  line.setLimits({}, 100);
  switchOn();
  EXPECT_EQ(controller.receive(5, std::chrono::milliseconds(600)), kLinkOff);
  EXPECT_EQ(tripsAfter(std::chrono::milliseconds(1000)), 1);
  EXPECT_TRUE(controller.drain(std::chrono::milliseconds(300)).empty());  // silence goes on: one stop only
  EXPECT_EQ(trips.load(), 1);
}

// What the window queued before it learned of the stop never follows it.
TEST_F(LineSideTest, theWindowsWritesAreHeldAfterAStopUntilItHasCaughtUp) {
  switchOn();
  ASSERT_TRUE(line.writeStop());
  EXPECT_EQ(controller.receive(5), kLinkOff);
  windowWrites(frame(wire::VoltageSetpoint, 512));
  EXPECT_FALSE(port.WriteByte(0xAA));
  EXPECT_TRUE(controller.drain(std::chrono::milliseconds(50)).empty());
  port.releaseWindowWrites();
  windowWrites(frame(wire::VoltageSetpoint, 0));
  EXPECT_EQ(controller.receive(5), frame(wire::VoltageSetpoint, 0));
}

// The window's frames and the line's stops from two threads: every frame on
// the wire whole, every stop out, and each window frame either out or passed
// by a stop (dropped and counted), never lost uncounted.
TEST_F(LineSideTest, framesFromTwoThreadsStayWhole) {
  constexpr int kEach = 1500, kStops = 300;
  const Bytes a = frame(wire::VoltageSetpoint, 0x1234), b = frame(wire::PhaseAdvance, 0x0102);
  Bytes got;
  std::thread reader([&] {
    for (;;) {
      const Bytes chunk = controller.receive(1, std::chrono::milliseconds(1000));
      if (chunk.empty()) return;
      got.insert(got.end(), chunk.begin(), chunk.end());
    }
  });
  std::thread other([&] {
    for (int i = 0; i < kStops; ++i) {
      port.writeLineFrame(b.data(), b.size(), false);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (int i = 0; i < kEach; ++i) {
    windowWrites(a);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  other.join();
  reader.join();
  ASSERT_EQ(got.size() % 5, 0u);
  int as = 0, bs = 0;
  for (std::size_t i = 0; i < got.size(); i += 5) {
    const Bytes f(got.begin() + static_cast<long>(i), got.begin() + static_cast<long>(i) + 5);
    if (f == a) ++as;
    else if (f == b) ++bs;
    else FAIL() << "a torn frame at byte " << i;
  }
  EXPECT_EQ(bs, kStops);
  EXPECT_EQ(as + static_cast<int>(port.txDropped()), kEach);
  EXPECT_GT(as, 0);
}

// A backlog the window (or a script) queued waits in the console, where the
// stop passes it: the stop goes out right after the frame in flight, whole
// and once, and what was queued behind it is dropped and counted.
TEST_F(LineSideTest, theStopPassesEverythingQueued) {
  constexpr int kQueued = 200;  // 260 ms of line at 38400 baud
  const Bytes setpoint = frame(wire::VoltageSetpoint, 0x0155);
  for (int i = 0; i < kQueued; ++i) windowWrites(setpoint);
  EXPECT_GT(port.txQueued(), 100 * 5);  // in the console's queue, not the kernel's
  ASSERT_TRUE(line.writeStop());
  EXPECT_EQ(port.txQueued(), 0);
  const Bytes got = controller.drain(std::chrono::milliseconds(200));
  ASSERT_GE(got.size(), 5u);
  ASSERT_EQ(got.size() % 5, 0u);
  const std::size_t before = got.size() / 5 - 1;
  for (std::size_t i = 0; i < before; ++i)
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(i * 5), got.begin() + static_cast<long>(i * 5 + 5)), setpoint);
  EXPECT_EQ(Bytes(got.end() - 5, got.end()), kLinkOff);
  EXPECT_LT(before, 100u);
  EXPECT_EQ(before + port.txDropped(), static_cast<std::size_t>(kQueued));
}

// Setpoints a script sends faster than the line carries them are merged in
// the queue: the newest of each kind goes out next, in the older one's
// place, and the last value sent is the last one asked for.
TEST_F(LineSideTest, aScriptsSetpointsFasterThanTheLineAreMergedNewestFirst) {
  Bytes got;
  {
    SerialPort::CoalesceScope merge(port);
    for (int v = 1; v <= 500; ++v) {
      windowWrites(frame(wire::VoltageSetpoint, v));
      windowWrites(frame(wire::PhaseAdvance, -v));
    }
  }
  windowWrites(kLinkOn);  // the operator's own frame is never merged
  for (Bytes chunk; !(chunk = controller.receive(1, std::chrono::milliseconds(300))).empty();)
    got.insert(got.end(), chunk.begin(), chunk.end());
  ASSERT_EQ(got.size() % 5, 0u);
  const std::size_t frames = got.size() / 5;
  EXPECT_LT(frames, 100u);
  EXPECT_EQ(port.txDropped(), 0u);
  EXPECT_EQ(frames - 1 + port.txMerged(), 1000u);
  int lastV = 0, lastB = 0;
  std::size_t voltageFrames = 0;
  for (std::size_t i = 0; i + 5 <= got.size(); i += 5) {
    if (got[i + 1] == wire::VoltageSetpoint) {
      const int v = wire::decodeUnsigned(got[i + 2], got[i + 3]);
      EXPECT_GT(v, lastV);  // never an older value after a newer one
      lastV = v;
      ++voltageFrames;
    } else if (got[i + 1] == wire::PhaseAdvance) {
      lastB = wire::decodeSigned(got[i + 2], got[i + 3]);
    }
  }
  EXPECT_EQ(lastV, 500);
  EXPECT_EQ(lastB, -500);
  EXPECT_EQ(Bytes(got.end() - 5, got.end()), kLinkOn);
  // The setpoints' times kept are those of the frames written, not asked for.
  const std::vector<std::int64_t> times = line.voltageSetpointTimesUs();
  EXPECT_EQ(times.size(), std::min(voltageFrames, line::LineSide::kSetpointTimesKept));
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
}

// A port whose far end can stall (stop taking bytes) as an adapter held by
// its flow control does. The far end's slave descriptor is held before the
// port opens it.
class StallingLineTest : public ::testing::Test {
 public:
  void SetUp() override {
    controller.holdSlave();
    port.SetComName(QString::fromStdString(controller.slavePath()));
    ASSERT_EQ(port.Open(), 0);
  }
  void windowWrites(const Bytes& f) { port.WriteFrame(f.data(), f.size()); }
  // The device stalled with `first` handed to it (the frame in flight).
  void stallWith(const Bytes& first) {
    ASSERT_TRUE(controller.stall(true));
    windowWrites(first);
    QThread::msleep(5);
  }
  Bytes readAll(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
    Bytes got;
    for (Bytes chunk; !(chunk = controller.receive(1, quiet)).empty();) got.insert(got.end(), chunk.begin(), chunk.end());
    return got;
  }
  static std::vector<Bytes> framesOf(const Bytes& wire) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i + 5 <= wire.size(); i += 5) out.emplace_back(wire.begin() + long(i), wire.begin() + long(i) + 5);
    return out;
  }

  testsupport::PtyPair controller;
  SerialPort port;
  line::LineSide line{port};
};

Bytes modeFrame(std::uint8_t mode) {
  const wire::LinkFrame f = wire::encodeFrame(wire::ModeSelect, mode, wire::kModeSelectLow);
  return Bytes(f.begin(), f.end());
}

// What a script queues while the line cannot carry it is merged into the
// newest state: a mode supersedes the modes and voltages before it, a
// voltage never passes a mode, a phase advance keeps its newest value, and
// the operator's own frames stay where they are.
TEST_F(StallingLineTest, aScriptsModesAndSetpointsMergeIntoTheNewestState) {
  const Bytes T0 = frame(wire::VoltageSetpoint, 0), operatorFrame = frame(wire::PhaseAdvance, 7);
  const Bytes modeT = modeFrame(wire::ModeVoltage), modeV = modeFrame(wire::ModeSpeed);
  struct Step {
    bool script;
    Bytes f;
  };
  auto script = [](std::initializer_list<Bytes> fs) {
    std::vector<Step> out;
    for (const Bytes& f : fs) out.push_back({true, f});
    return out;
  };
  std::vector<Step> loop;
  for (int i = 0; i < 400; ++i)
    for (const Bytes& f : {modeV, modeT, T0}) loop.push_back({true, f});
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::vector<Bytes> wire;  // after the frame in flight
  } cases[] = {
      {"speed and voltage modes in a loop", loop, {modeT, T0}},
      {"a voltage then another mode", script({modeT, T0, frame(wire::VoltageSetpoint, 12), modeV}), {modeV}},
      {"voltages after their mode", script({modeT, T0, frame(wire::VoltageSetpoint, 7), frame(wire::VoltageSetpoint, 9)}),
       {modeT, frame(wire::VoltageSetpoint, 9)}},
      {"an advance keeps its place and its newest value",
       script({frame(wire::PhaseAdvance, 1), modeV, frame(wire::PhaseAdvance, 2)}), {frame(wire::PhaseAdvance, 2), modeV}},
      {"the operator's frame is a boundary",
       {{true, modeV}, {false, operatorFrame}, {true, modeT}, {true, T0}, {true, modeV}},
       {modeV, operatorFrame, modeV}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stallWith(kLinkOn);
    for (const Step& st : c.steps) {
      if (st.script) {
        SerialPort::CoalesceScope merge(port);
        windowWrites(st.f);
      } else {
        windowWrites(st.f);
      }
    }
    ASSERT_TRUE(controller.stall(false));
    std::vector<Bytes> expected{kLinkOn};
    expected.insert(expected.end(), c.wire.begin(), c.wire.end());
    EXPECT_EQ(framesOf(readAll()), expected);
    EXPECT_EQ(port.txDropped(), 0u);
  }
}

// A switch-off asked for while the device takes nothing: every source
// passes what was queued (the frame in flight had not begun, so it goes
// too), stays pending while the device is stalled, and goes out once, whole,
// when the device takes bytes again, even while the port is being closed.
TEST_F(StallingLineTest, aStopAskedWhileTheDeviceIsStalledGoesOutOnceWhenItResumes) {
  const struct {
    const char* what;
    std::function<bool(StallingLineTest&)> stop;
    bool closeMeanwhile;
  } cases[] = {
      {"the window's switch-off",
       [](StallingLineTest& t) {
         const Bytes off = kLinkOff;
         return t.port.WriteSwitchOff(off.data(), off.size());
       },
       false},
      {"the line's stop", [](StallingLineTest& t) { return t.line.writeStop(true); }, false},
      {"the window's switch-off, then the port closed", [](StallingLineTest& t) {
         const Bytes off = kLinkOff;
         return t.port.WriteSwitchOff(off.data(), off.size());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!port.isOpen()) {
      ASSERT_EQ(port.Open(), 0);
    }
    port.releaseWindowWrites();
    const quint64 droppedBefore = port.txDropped();
    stallWith(modeFrame(wire::ModeVoltage));
    for (int i = 0; i < 100; ++i) windowWrites(frame(wire::VoltageSetpoint, i));
    EXPECT_FALSE(c.stop(*this));  // not on the wire yet
    EXPECT_TRUE(port.stopPending());
    EXPECT_EQ(port.txDropped() - droppedBefore, 101u);
    windowWrites(frame(wire::VoltageSetpoint, 1));  // a window frame after the stop comes after it
    std::thread resume([this] {
      QThread::msleep(150);
      controller.stall(false);
    });
    if (c.closeMeanwhile) port.Close();
    resume.join();
    const std::vector<Bytes> got = framesOf(readAll());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), kLinkOff);
    EXPECT_EQ(std::count(got.begin(), got.end(), kLinkOff), 1);
    EXPECT_FALSE(port.stopPending());
  }
}

// The window catching up on the line's stop (a trip, a quit signal) asks for
// the same switch-off: it is not written twice.
TEST_F(LineSideTest, theWindowsSwitchOffAfterTheLinesStopIsNotWrittenAgain) {
  switchOn();
  ASSERT_TRUE(line.writeStop(true));
  EXPECT_FALSE(port.WriteSwitchOff(kLinkOff.data(), kLinkOff.size()));
  EXPECT_EQ(controller.receive(5), kLinkOff);
  EXPECT_TRUE(controller.drain(std::chrono::milliseconds(50)).empty());
  port.releaseWindowWrites();
  EXPECT_TRUE(port.WriteSwitchOff(kLinkOff.data(), kLinkOff.size()));  // the operator's own, later
  EXPECT_EQ(controller.receive(5), kLinkOff);
}

// Trips while another thread writes frames as fast as it can (the window
// in a sequence's ramp): the stop and the window's writes share the writer
// and the monitor, and never wait on each other for good.
TEST_F(LineSideTest, tripsRacingTheWindowsWritesNeverDeadlock) {
  line.setLimits({*safety::parseLimit("battery_current=..20", nullptr)}, 0);
  std::atomic<bool> stop{false};
  std::thread farEnd([&] {  // reads whatever comes, so the line never fills
    while (!stop) controller.drain(std::chrono::milliseconds(1));
  });
  std::thread window([&] {
    const Bytes f = frame(wire::VoltageSetpoint, 100);
    while (!stop) {
      windowWrites(f);
      port.releaseWindowWrites();
    }
  });
  int done = 0;
  for (int i = 0; i < 200; ++i) {
    port.writeLineFrame(kLinkOn.data(), kLinkOn.size(), false);  // armed again
    ASSERT_TRUE(controller.send(frame('Q', 27)));
    for (int k = 0; k < 400 && trips.load() <= i; ++k) QThread::msleep(5);
    if (trips.load() <= i) break;
    ++done;
  }
  stop = true;
  window.join();
  farEnd.join();
  EXPECT_EQ(done, 200);
}

// A controller left running: its frames are watched with the link off, and
// the line side says it talks.
TEST_F(LineSideTest, aControllerSendingWithTheLinkOffIsSeenAndWatched) {
  line.setLimits({*safety::parseLimit("battery_voltage=30..", nullptr)}, 0);
  EXPECT_FALSE(line.controllerTalkingWithLinkOff(monitor::LineMonitor::nowUs()));
  ASSERT_TRUE(controller.send(frame('O', 38)));
  for (int i = 0; i < 100 && !line.controllerTalkingWithLinkOff(monitor::LineMonitor::nowUs()); ++i)
    QThread::msleep(5);
  EXPECT_TRUE(line.controllerTalkingWithLinkOff(monitor::LineMonitor::nowUs()));
  EXPECT_TRUE(controller.drain(std::chrono::milliseconds(50)).empty());  // inside: nothing
  ASSERT_TRUE(controller.send(frame('O', 25)));
  EXPECT_EQ(controller.receive(5), kLinkOff);
  port.releaseWindowWrites();  // the window has caught up
  switchOn();
  EXPECT_FALSE(line.controllerTalkingWithLinkOff(monitor::LineMonitor::nowUs()));
}

// The window's listeners get the line thread's samples on the window's
// thread, in order, when its event loop runs.
TEST_F(LineSideTest, theWindowFeedHandsSamplesToTheWindowsThreadInOrder) {
  line::WindowFeed feed(line.monitor());
  std::vector<std::uint16_t> raws;
  bool otherThread = false;
  feed.addListener([&](const monitor::Sample& s) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) otherThread = true;
    if (s.direction == monitor::Direction::Rx) raws.push_back(s.raw);
  });
  for (int i = 1; i <= 50; ++i) ASSERT_TRUE(controller.send(frame('O', i)));
  QThread::msleep(100);
  EXPECT_TRUE(raws.empty());  // nothing reached the window without its event loop
  for (int i = 0; i < 50 && raws.size() < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(raws.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(raws[static_cast<std::size_t>(i)], i + 1);
  EXPECT_FALSE(otherThread);
  // While samples stream in, batches are handed over at most every
  // kMinGapMs; with none coming the window's thread is not woken at all.
  const std::uint64_t before = feed.handovers();
  QElapsedTimer streaming;
  streaming.start();
  for (int i = 51; streaming.elapsed() < 500; ++i) {  // a frame every 2 ms or so
    ASSERT_TRUE(controller.send(frame('O', i % 200)));
    QTest::qWait(2);
  }
  const std::uint64_t during = feed.handovers() - before;
  EXPECT_GE(during, 3u);
  EXPECT_LE(during, 500u / line::WindowFeed::kMinGapMs + 2);
  for (std::size_t was = 0; was != raws.size();) {  // what was on its way has come
    was = raws.size();
    QTest::qWait(100);
  }
  const std::uint64_t settled = feed.handovers();
  QTest::qWait(300);
  EXPECT_EQ(feed.handovers(), settled);  // asleep
  const std::size_t seen = raws.size();
  ASSERT_TRUE(controller.send(frame('O', 61)));
  QElapsedTimer woken;
  woken.start();
  while (raws.size() == seen && woken.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(raws.size(), seen + 1);
  EXPECT_EQ(raws.back(), 61);
}

}  // namespace

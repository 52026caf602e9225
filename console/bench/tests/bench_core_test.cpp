// The bench without a window, against a real pseudo-terminal and a real
// broker: the recording names the port, fails once and loudly, and never
// reuses a file; publishing states what the bench is doing and follows the
// recording as it starts and stops.
#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "run_until.h"
#include <sys/resource.h>

#include <csignal>

#include "bench_core.h"
#include "event_kinds.h"
#include "mqtt_broker.h"
#include "pty_pair.h"

namespace {

using testsupport::runUntil;

// A file that can't be opened reads as empty text, the same as an empty file, so the tests compare
// against content that is never empty.
QByteArray fileText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Members are destroyed in reverse order: the directory first, then the bench, then the
// pseudo-terminal, so the bench's port never outlives the terminal it was opened on. Keep the
// controller declared before the bench.
class BenchCoreTest : public ::testing::Test {
 protected:
  void openPort() {
    bench.port().SetComName(QString::fromStdString(controller.slavePath()));
    ASSERT_EQ(bench.port().Open(), 0);
  }
  testsupport::PtyPair controller;
  bench::BenchCore bench;
  QTemporaryDir dir;
};

TEST_F(BenchCoreTest, aRecordingBegunWithThePortOpenNamesItAndEndsWhole) {
  openPort();
  // The spy is attached before the start so that it catches both the start and the stop signal.
  QSignalSpy changed(&bench, &bench::BenchCore::recordingChanged);
  const QString csv = dir.filePath("run.csv");
  // Paths go in as the bytes of the file system's encoding. The returned string is the error, so
  // an empty one means the recording began.
  ASSERT_EQ(bench.startRecording(QFile::encodeName(csv).toStdString()), "");
  EXPECT_NE(bench.startRecording(QFile::encodeName(dir.filePath("other.csv")).toStdString()), "")
      << "one recording at a time";
  controller.send({0xAA, 'S', 0x01, 0x00, 0xAA});
  // Two rows are expected: the event naming the port that was already open, and the frame just
  // sent. Stopping before both are in would end the file short of what is checked below.
  ASSERT_TRUE(runUntil([&] { return bench.recorder().rowsAdded() >= 2; }, 3000));
  bench.stopRecording();
  ASSERT_EQ(changed.size(), 2);
  EXPECT_TRUE(changed[0][0].toBool());
  EXPECT_FALSE(changed[1][0].toBool());
  const QList<QByteArray> rows = fileText(csv).split('\n');
  ASSERT_GE(rows.size(), 3);
  EXPECT_TRUE(rows[1].contains(",event,,port_opened,")) << rows[1].toStdString();
  EXPECT_TRUE(rows[1].contains(QByteArray::fromStdString(controller.slavePath()))) << rows[1].toStdString();
  EXPECT_TRUE(rows[2].contains(",rx,S,")) << rows[2].toStdString();
}

// What the status bar shows of the bench comes from the bench alone: the
// port and its queue, the frames written, the recording's file and rows.
TEST_F(BenchCoreTest, itsStateFollowsThePortTheFramesWrittenAndTheRecording) {
  bench::BenchState closed = bench.state();
  EXPECT_FALSE(closed.portOpen);
  EXPECT_EQ(closed.device, "");
  EXPECT_EQ(closed.linkOffSinceUs, -1);
  // The advance is optional because 0.0 is a real value: none sent yet must differ from a zero
  // sent, which is what the frame below carries.
  EXPECT_FALSE(closed.advanceSent.has_value());
  EXPECT_FALSE(closed.recording);

  openPort();
  const std::uint8_t advance[] = {0xAA, 'B', 0x00, 0x00, 0xAA};
  bench.port().WriteFrame(advance, sizeof advance);
  ASSERT_TRUE(runUntil([&] { return bench.state().advanceSent.has_value(); }, 3000));
  ASSERT_TRUE(bench.line().writeStop(false));  // it would pass a frame still queued
  ASSERT_TRUE(runUntil([&] { return bench.state().linkOffSinceUs >= 0; }, 3000));
  ASSERT_EQ(bench.startRecording(QFile::encodeName(dir.filePath("etat.csv")).toStdString()), "");
  controller.send({0xAA, 'S', 0x01, 0x00, 0xAA, 0xAA, 'S'});  // a frame and two bytes of the next
  ASSERT_TRUE(runUntil([&] { return bench.state().rowsWritten >= 2; }, 3000));
  const bench::BenchState s = bench.state();
  EXPECT_TRUE(s.portOpen);
  EXPECT_EQ(s.device.toStdString(), controller.slavePath());
  EXPECT_EQ(*s.advanceSent, 0.0);
  EXPECT_TRUE(s.recording);
  // The state gives the bare file name, not the directory it was recorded in.
  EXPECT_EQ(s.recordFile, "etat.csv");
  EXPECT_GT(s.recordStartUs, 0);
  EXPECT_EQ(s.rowsDropped, 0u);

  bench.stopRecording();
  bench.port().Close();
  EXPECT_FALSE(bench.state().portOpen);
  EXPECT_FALSE(bench.state().recording);
}

// A file-size limit of 4 kB for this process while it lives.
struct FileSizeLimit {
  FileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &was);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the recorder can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = was;
    // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
    // process could not raise it again in the destructor.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &was); }
  rlimit was{};
};

TEST_F(BenchCoreTest, aFailedWriteStopsTheRecordingAndIsSaidOnce) {
  QSignalSpy failed(&bench, &bench::BenchCore::recordingFailed);
  const QString csv = dir.filePath("full.csv");
  {
    FileSizeLimit limit;
    ASSERT_EQ(bench.startRecording(QFile::encodeName(csv).toStdString()), "");
    // 200 rows pass 4096 bytes as soon as they average 21 bytes each, so the limit is met well
    // inside the loop's output.
    for (int i = 0; i < 200; ++i)
      bench.monitor().event(monitor::LineMonitor::eventSample(monitor::events::kMark, "row " + std::to_string(i), monitor::LineMonitor::nowUs()));
    // The wait stays inside the block so that the limit still holds when the rows reach the disk.
    EXPECT_TRUE(runUntil([&] { return !failed.isEmpty(); }, 3000));
  }
  EXPECT_FALSE(bench.recorder().recording());
  ASSERT_EQ(failed.size(), 1);
  EXPECT_EQ(failed[0][0].toString(), csv);
  EXPECT_EQ(failed[0][1].toString(), bench.lastRecordingFailure());
  EXPECT_FALSE(bench.lastRecordingFailure().isEmpty());
  EXPECT_TRUE(fileText(csv).endsWith('\n')) << "whole rows only";
  // The condition is never true, so this waits out the full 600 ms, giving a second failure signal
  // the time to show up before the count is checked again.
  runUntil([] { return false; }, 600);
  EXPECT_EQ(failed.size(), 1);
  // Another may begin at once, the failure forgotten.
  ASSERT_EQ(bench.startRecording(QFile::encodeName(dir.filePath("next.csv")).toStdString()), "");
  EXPECT_TRUE(bench.lastRecordingFailure().isEmpty());
}

TEST_F(BenchCoreTest, aNewRecordingNeverTakesAFileThatIsThere) {
  const QString csv = dir.filePath("run.csv");
  {
    QFile there(csv);
    ASSERT_TRUE(there.open(QIODevice::WriteOnly));
    // The file is closed when this block ends, so its content is on disk before the bench looks
    // for a free name.
    there.write("kept\n");
  }
  QString written;
  ASSERT_EQ(bench.startNewRecording(csv, &written), "");
  bench.stopRecording();
  // The number goes before the extension, and the caller learns the name really used through the
  // second argument.
  EXPECT_EQ(written, dir.filePath("run-2.csv"));
  EXPECT_EQ(fileText(csv), "kept\n");
}

TEST_F(BenchCoreTest, thePublishedStatusFollowsThePortAndTheRecording) {
  testsupport::MqttBroker broker;
  ASSERT_TRUE(broker.start());
  testsupport::MqttSubscriber sub(broker.port(), "labo/banc/status");
  // The subscriber has to be connected before the bench publishes, since the test counts messages
  // from the first one.
  ASSERT_TRUE(runUntil([&] { return sub.connected(); }, 3000));
  openPort();
  publish::PublisherConfig c;
  // The path of the URL and the bench name make up the topic: "/labo" and "banc" give
  // labo/banc/status.
  c.broker = *publish::parseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/labo", nullptr);
  c.bench = "banc";
  int made = 0;
  bench.publishWith(c, [&made](publish::Publisher&) { ++made; });
  EXPECT_EQ(made, 1);
  ASSERT_NE(bench.publisher(), nullptr);
  ASSERT_TRUE(sub.waitFor("labo/banc/status", 1, std::chrono::seconds(5)));
  const std::string port = controller.slavePath();
  EXPECT_NE(sub.messages().back().payload.find("\"port\":\"" + port + "\""), std::string::npos)
      << sub.messages().back().payload;
  const QString csv = dir.filePath("run.csv");
  ASSERT_EQ(bench.startRecording(QFile::encodeName(csv).toStdString()), "");
  bench.stopRecording();
  bench.publishWith(std::nullopt);
  EXPECT_EQ(bench.publisher(), nullptr);
  // Four messages in order: the port at the start, the recording's path, an empty recording after
  // the stop, and offline once the publisher is dropped.
  ASSERT_TRUE(sub.waitFor("labo/banc/status", 4, std::chrono::seconds(5)));
  std::vector<std::string> status;
  for (const auto& m : sub.messages()) status.push_back(m.payload);
  ASSERT_EQ(status.size(), 4u);
  EXPECT_NE(status[1].find("\"recording\":\"" + QFile::encodeName(csv).toStdString() + "\""), std::string::npos) << status[1];
  EXPECT_NE(status[2].find("\"recording\":\"\""), std::string::npos) << status[2];
  EXPECT_EQ(status[3], "{\"online\":false}");
}

}  // namespace

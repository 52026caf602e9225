#include "recorder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace monitor;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string tempDir() {
  char tmpl[] = "/tmp/brenvik-rec-XXXXXX";
  return mkdtemp(tmpl);
}

TEST(CsvRow, columnsAsDocumented) {
  std::setlocale(LC_ALL, "");  // a comma-decimal locale must not leak in
  // 2026-12-16T10:04:05.123456Z as microseconds since the epoch.
  const std::int64_t epoch = 1797415445123456LL;
  EXPECT_EQ(isoUtcMillis(epoch), "2026-12-16T10:04:05.123Z");
  const std::int64_t start = 5'000'000;
  const std::int64_t offset = epoch - start;  // the sample at start is at that instant
  const struct {
    Sample s;
    const char* row;
  } cases[] = {
      {decodeFrame(Direction::Rx, 'S', 0x01, 0x80, start), "2026-12-16T10:04:05.123Z,0.000000,rx,S,rotor_phase,384,90,deg,\n"},
      {decodeFrame(Direction::Rx, 'P', 0x03, 0xE8, start + 1'500'001),
       "2026-12-16T10:04:06.623Z,1.500001,rx,P,electrical_frequency,1000,10.416666666666666,Hz,\n"},
      {decodeFrame(Direction::Rx, 'P', 0x00, 0x00, start), "2026-12-16T10:04:05.123Z,0.000000,rx,P,electrical_frequency,0,,Hz,\n"},
      {decodeFrame(Direction::Rx, 'B', 0xA0, 0x00, start), "2026-12-16T10:04:05.123Z,0.000000,rx,B,offset_angle,40960,-11.25,deg,\n"},
      {decodeFrame(Direction::Tx, 'C', 'T', 0x20, start), "2026-12-16T10:04:05.123Z,0.000000,tx,C,mode,21536,84,,T\n"},
      {decodeFrame(Direction::Tx, 'T', 0x03, 0xFF, start), "2026-12-16T10:04:05.123Z,0.000000,tx,T,voltage_setpoint,1023,36,V,\n"},
      {decodeFrame(Direction::Rx, ',', 0x00, 0x01, start), "2026-12-16T10:04:05.123Z,0.000000,rx,0x2C,unknown,1,,,\n"},
      {decodeFrame(Direction::Rx, 0xAA, 'O', 0x00, start), "2026-12-16T10:04:05.123Z,0.000000,rx,0xAA,unknown,20224,,,\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(csvRow(c.s, start, offset), c.row);
  // Events: a safety trip carries its frame; a port lost has none; a note
  // with a comma or a quote is quoted.
  monitor::Sample trip = decodeFrame(Direction::Rx, 'Q', 0, 25, start);
  trip.direction = Direction::Event;
  trip.quantity = "safety_trip";
  trip.note = "battery_current > 20";
  EXPECT_EQ(csvRow(trip, start, offset), "2026-12-16T10:04:05.123Z,0.000000,event,Q,safety_trip,25,25,A,battery_current > 20\n");
  EXPECT_EQ(csvRow(LineMonitor::eventSample("port_lost", "/dev/ttyUSB0", start), start, offset),
            "2026-12-16T10:04:05.123Z,0.000000,event,,port_lost,,,,/dev/ttyUSB0\n");
  EXPECT_EQ(csvRow(LineMonitor::eventSample("mark", "palier 24 V, \"stable\"", start), start, offset),
            "2026-12-16T10:04:05.123Z,0.000000,event,,mark,,,,\"palier 24 V, \"\"stable\"\"\"\n");
  EXPECT_EQ(shortestText(0.1), "0.1");
  const std::string text = shortestText(62500.0 / 6000.0);
  double back = 0;
  std::from_chars(text.data(), text.data() + text.size(), back);  // reads it back exactly
  EXPECT_EQ(back, 62500.0 / 6000.0);
}

TEST(Recorder, writesTheHeaderAndEveryRowInOrder) {
  const std::string dir = tempDir();
  const std::string path = dir + "/run.csv";
  Recorder r;
  ASSERT_EQ(r.start(path, 0), "");
  for (int i = 0; i < 5000; ++i) r.add(decodeFrame(Direction::Rx, 'S', static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), i));
  EXPECT_EQ(r.rowsAdded(), 5000u);
  r.stop();
  EXPECT_FALSE(r.failed());
  std::istringstream in(readFile(path));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, kCsvHeader);
  int n = 0;
  while (std::getline(in, line)) {
    const auto raw = line.substr(line.find(",S,rotor_phase,") + 15);
    EXPECT_EQ(std::stoi(raw), n) << line;
    ++n;
  }
  EXPECT_EQ(n, 5000);
  std::system(("rm -rf " + dir).c_str());
}

// What a reader of the file going on needs: the rows added so far are in it
// once awaitRows says so, without stopping the recording; rows never added
// are a "no" at the end of the wait, and at once after a stop.
TEST(Recorder, awaitedRowsAreInTheFileWhileTheRecordingGoesOn) {
  const std::string dir = tempDir();
  const std::string path = dir + "/run.csv";
  Recorder r;
  ASSERT_EQ(r.start(path, 0), "");
  for (int i = 0; i < 100; ++i) r.add(decodeFrame(Direction::Rx, 'Q', 0, 12, i));
  ASSERT_TRUE(r.awaitRows(r.rowsAdded(), std::chrono::seconds(5)));
  const std::string text = readFile(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101);  // the header and every row
  EXPECT_TRUE(r.recording());
  EXPECT_FALSE(r.awaitRows(r.rowsAdded() + 1, std::chrono::milliseconds(50)));
  r.stop();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(r.awaitRows(r.rowsAdded() + 1, std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  std::system(("rm -rf " + dir).c_str());
}

TEST(Recorder, aFileThatCannotBeCreatedIsRefused) {
  Recorder r;
  EXPECT_EQ(r.start("/nonexistent-folder/run.csv", 0), "No such file or directory");
  EXPECT_FALSE(r.recording());
  EXPECT_EQ(r.start("/dev/full", 0), "No space left on device");  // not even the header fits
  EXPECT_FALSE(r.recording());
}

// A file-size limit of 1000 bytes: the recording stops with the system's
// reason, and the file holds only whole rows.
TEST(Recorder, aWriteFailureStopsAndKeepsWholeRows) {
  const std::string dir = tempDir();
  const std::string path = dir + "/run.csv";
  const pid_t child = fork();
  if (child == 0) {
    rlimit lim{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &lim);
    Recorder r;
    if (!r.start(path, 0).empty()) _exit(10);
    for (int i = 0; i < 200; ++i) r.add(decodeFrame(Direction::Rx, 'Q', 0, static_cast<std::uint8_t>(i), i));
    r.stop();
    _exit(r.failed() && r.takeFailure() == "File too large" && r.takeFailure().empty() ? 0 : 11);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = readFile(path);
  EXPECT_LE(text.size(), 1000u);
  EXPECT_GT(text.size(), 500u);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::istringstream in(text);
  std::string line;
  int rows = -1;
  while (std::getline(in, line)) {
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 8) << line;
    ++rows;
  }
  EXPECT_GT(rows, 5);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace

namespace {

// A FIFO held open by a reader that never reads: the backlog stays bounded,
// the rows beyond it are counted as dropped, and stop returns within its grace.
TEST(Recorder, aTargetThatStopsTakingWritesNeitherGrowsNorHoldsUpTheStop) {
  const std::string dir = tempDir();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // never reads
  ASSERT_GE(reader, 0);
  Recorder r;
  ASSERT_EQ(r.start(fifo, 0), "");
  const std::uint64_t offered = 400000;  // about 25 MB of rows
  for (std::uint64_t i = 0; i < offered; ++i) r.add(decodeFrame(Direction::Rx, 'O', 0, 38, static_cast<std::int64_t>(i)));
  EXPECT_GT(r.rowsDropped(), 0u);
  EXPECT_EQ(r.rowsAdded() + r.rowsDropped(), offered);
  EXPECT_LE(r.rowsAdded() * 60, Recorder::kMaxBacklogBytes + (1u << 20));  // what waits is bounded
  const auto t0 = std::chrono::steady_clock::now();
  r.stop();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(3));  // a moment, never for good
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.takeFailure(), "the file takes no more data");
  ::close(reader);
  std::system(("rm -rf " + dir).c_str());
}

// A reader that goes away: the write fails with its reason (no signal kills
// the program), whole rows stay.
TEST(Recorder, aReaderThatLeavesIsAFailedWrite) {
  const std::string dir = tempDir();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  Recorder r;
  ASSERT_EQ(r.start(fifo, 0), "");
  ::close(reader);
  for (int i = 0; i < 100; ++i) r.add(decodeFrame(Direction::Rx, 'O', 0, 38, i));
  r.stop();
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.takeFailure(), "Broken pipe");
  std::system(("rm -rf " + dir).c_str());
}

// Never through a symbolic link, and only a regular file is emptied.
TEST(Recorder, aSymbolicLinkIsReplacedNeverWrittenThrough) {
  const std::string dir = tempDir();
  const std::string precious = dir + "/p.txt";
  std::ofstream(precious) << "keep me\n";
  const struct {
    const char* name;
    std::string target;
  } links[] = {{"to-file.csv", precious}, {"to-nothing.csv", dir + "/elsewhere.csv"}};
  for (const auto& l : links) {
    const std::string path = dir + "/" + l.name;
    ASSERT_EQ(::symlink(l.target.c_str(), path.c_str()), 0);
    Recorder r;
    ASSERT_EQ(r.start(path, 0), "") << l.name;
    r.add(decodeFrame(Direction::Rx, 'O', 0, 38, 1));
    r.stop();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << l.name << ": the link was not replaced by a file";
    EXPECT_EQ(readFile(path).rfind(kCsvHeader, 0), 0u) << l.name;
  }
  EXPECT_EQ(readFile(precious), "keep me\n");
  EXPECT_NE(::access((dir + "/elsewhere.csv").c_str(), F_OK), 0);  // nothing made at a link's target
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace

#include "line_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  std::string readAll() {
    ::close(fd[1]);
    fd[1] = -1;
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  int fd[2] = {-1, -1};
};

TEST(LineWriter, linesReachTheReaderWholeAndInOrder) {
  Pipe p;
  std::string expected;
  {
    output::LineWriter w(p.fd[1]);
    for (int i = 0; i < 2000; ++i) {
      const std::string text = "ligne " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 300), 'x');
      ASSERT_TRUE(w.line(text));
      expected += text + "\n";
    }
    // The pipe holds 64 KiB: the reader drains it meanwhile.
    std::string got;
    for (char buf[4096]; got.size() < expected.size();) {
      const ssize_t n = ::read(p.fd[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(w.flush(std::chrono::milliseconds(1000)));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(w.dropped(), 0u);
  }
}

// A pipe nobody reads: the writer never waits, the lines past the bound are
// dropped and counted, and the writer ends without the reader.
TEST(LineWriter, aReaderThatNeverReadsCostsLinesNeverAWait) {
  Pipe p;
  const auto began = std::chrono::steady_clock::now();
  std::uint64_t dropped = 0;
  {
    output::LineWriter w(p.fd[1], 16 * 1024);
    const std::string kilobyte(1023, 'k');
    for (int i = 0; i < 5000; ++i) {  // 5 MB, the pipe holding 64 KiB
      w.line(kilobyte);
      if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the writer fills the pipe meanwhile
    }
    EXPECT_FALSE(w.flush(std::chrono::milliseconds(50)));
    dropped = w.dropped();
  }
  EXPECT_GT(dropped, 4000u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  // What did go is whole lines.
  const std::string got = p.readAll();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), '\n');
  EXPECT_EQ(got.size() % 1024, 0u);
}

// A reader that has gone: the lines are dropped, the process goes on.
TEST(LineWriter, aReaderThatHasGoneDropsTheLines) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  ::close(p.fd[0]);
  p.fd[0] = -1;
  output::LineWriter w(p.fd[1]);
  for (int i = 0; i < 10; ++i) w.line("perdue");
  w.flush(std::chrono::milliseconds(1000));
  EXPECT_EQ(w.dropped(), 10u);
}

}  // namespace

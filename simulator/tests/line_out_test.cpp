#include "line_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "pty_pair.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frame(std::uint16_t n) {
  return {0xAA, 'S', static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0xAA};
}

// The controller's side of a pseudo-terminal whose reader stops reading: the
// terminal's buffer fills, and every frame that reaches the reader must still
// be whole, in order, and exactly one that was taken.
TEST(LineOut, aStalledLineDropsWholeFramesAndTearsNone) {
  testsupport::PtyPair pty;
  const int reader = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  sim::LineOut line(pty.masterFd());
  Bytes taken;
  const int offered = 40000;  // 200 kB: far more than the terminal buffers
  for (int i = 0; i < offered; ++i) {
    const Bytes f = frame(static_cast<std::uint16_t>(i));
    if (line.offer(f)) taken.insert(taken.end(), f.begin(), f.end());
  }
  EXPECT_GT(line.dropped(), 0);
  EXPECT_EQ(static_cast<long>(taken.size() / 5) + line.dropped(), offered);
  // The reader comes back: what was taken arrives in full, the tail included.
  Bytes got;
  for (int idle = 0; idle < 50;) {
    std::uint8_t buf[4096];
    const ssize_t n = ::read(reader, buf, sizeof buf);
    if (n > 0) {
      got.insert(got.end(), buf, buf + n);
      idle = 0;
    } else {
      ++idle;
      usleep(2000);
    }
    line.flush();
  }
  EXPECT_FALSE(line.waiting());
  ASSERT_EQ(got.size(), taken.size());
  EXPECT_EQ(got, taken);
  ::close(reader);
}

class LinkPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brenvik-link-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/com1";
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  static std::string readFile(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::string linkTarget(const std::string& p) {
    char buf[512];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
  }
  std::string dir, path;
};

TEST_F(LinkPath, onlyAMissingPathOrAStaleLinkIsTaken) {
  EXPECT_EQ(sim::publishLink(path, "/dev/pts/91"), "");
  EXPECT_EQ(linkTarget(path), "/dev/pts/91");
  EXPECT_EQ(sim::publishLink(path, "/dev/pts/92"), "");  // stale link from an earlier run
  EXPECT_EQ(linkTarget(path), "/dev/pts/92");
  sim::withdrawLink(path, "/dev/pts/91");  // not ours any more: kept
  EXPECT_EQ(linkTarget(path), "/dev/pts/92");
  sim::withdrawLink(path, "/dev/pts/92");
  struct stat st {};
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST_F(LinkPath, aFileOrFolderInTheWayIsRefusedAndLeftAlone) {
  std::ofstream(path) << "bench notes\n";
  const std::string why = sim::publishLink(path, "/dev/pts/91");
  EXPECT_NE(why.find("not a symbolic link"), std::string::npos) << why;
  EXPECT_EQ(readFile(path), "bench notes\n");
  ::unlink(path.c_str());
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_NE(sim::publishLink(path, "/dev/pts/91"), "");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(LinkPath, theSimulatorRefusesWithOneLineAndStatus2) {
  std::ofstream(path) << "bench notes\n";
  const std::string err = dir + "/err";
  const int rc = std::system(("'" BRENVIK_SIM "' --link '" + path + "' --duration 1 >/dev/null 2>'" + err + "'").c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 2);
  const std::string text = readFile(err);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("not a symbolic link"), std::string::npos) << text;
  EXPECT_EQ(readFile(path), "bench notes\n");
  const int help = std::system("'" BRENVIK_SIM "' --help >/dev/null 2>&1");
  EXPECT_EQ(WEXITSTATUS(help), 0);
  const int bad = std::system("'" BRENVIK_SIM "' --no-such-option >/dev/null 2>&1");
  EXPECT_EQ(WEXITSTATUS(bad), 2);
}

}  // namespace

#include "line_out.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

#include <chrono>
#include <pty.h>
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

TEST_F(LinkPath, aLinkToAnythingStillThereIsRefusedAndLeftAlone) {
  int master = -1, slave = -1;
  char live[256] = {};
  ASSERT_EQ(openpty(&master, &slave, live, nullptr, nullptr), 0);
  std::ofstream(dir + "/notes.txt") << "bench notes\n";
  ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0700), 0);
  for (const std::string& target : {std::string(live), dir + "/notes.txt", dir + "/folder", std::string("/dev/null")}) {
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    EXPECT_FALSE(sim::isStaleLink(path)) << target;
    EXPECT_NE(sim::publishLink(path, "/dev/pts/91"), "") << target;
    EXPECT_EQ(linkTarget(path), target);
  }
  EXPECT_EQ(readFile(dir + "/notes.txt"), "bench notes\n");
  ::close(slave);
  ::close(master);
  // Its simulator gone, the terminal goes too: now the link is stale.
  ::unlink(path.c_str());
  ASSERT_EQ(::symlink(live, path.c_str()), 0);
  EXPECT_TRUE(sim::isStaleLink(path));
  EXPECT_EQ(sim::publishLink(path, "/dev/pts/92"), "");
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
  // A bad option or value: status 2, and the message names it.
  for (const char* badOption : {"--no-such-option", "--duration 0", "--duration -1", "--zero-period-every 1.9",
                                "--rate abc", "--link ''", "--burst", "--garbage-every 0"}) {
    const std::string bad = badOption;
    const int rc = std::system(("'" BRENVIK_SIM "' " + bad + " >/dev/null 2>'" + err + "'").c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 2) << bad;
    const std::string said = readFile(err);
    const std::string option = bad.substr(0, bad.find(' '));
    EXPECT_NE(said.find(option), std::string::npos) << bad << ": " << said;
  }
}

// A replay: what does not apply to it is refused, a row whose time goes back
// stops the reading with its line named, and --duration ends it even in a
// long gap between two frames.
TEST_F(LinkPath, aReplayRefusesWhatDoesNotApplyAndKeepsItsDuration) {
  const std::string csv = dir + "/run.csv", back = dir + "/back.csv", err = dir + "/err";
  const std::string header = "utc,time_s,direction,letter,quantity,raw,value,unit,note\n";
  std::ofstream(csv) << header << "2026-12-16T10:00:00.000Z,0.000000,rx,O,battery_voltage,38,38,V,\n"
                     << "2026-12-16T10:01:00.000Z,60.000000,rx,O,battery_voltage,37,37,V,\n";
  std::ofstream(back) << header << "2026-12-16T10:00:01.000Z,1.000000,rx,O,battery_voltage,38,38,V,\n"
                      << "2026-12-16T10:00:00.500Z,0.500000,rx,O,battery_voltage,37,37,V,\n";
  for (const char* option : {"--fault overcurrent@1", "--rate 100", "--burst 10", "--garbage-every 5",
                             "--zero-period-every 3"}) {
    const int rc = std::system(("'" BRENVIK_SIM "' --replay '" + csv + "' " + option + " >/dev/null 2>'" + err + "'").c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 2) << option;
    const std::string said = readFile(err);
    EXPECT_NE(said.find(std::string(option).substr(0, std::string(option).find(' ')) + " does not go with --replay"),
              std::string::npos) << said;
  }
  // --stream: the replay starts at once; its second frame is a minute away.
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(("'" BRENVIK_SIM "' --replay '" + csv + "' --stream --duration 1 >/dev/null 2>'" + err + "'").c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_NE(readFile(err).find("replaying"), std::string::npos) << readFile(err);
  EXPECT_EQ(readFile(err).find("frames/s"), std::string::npos) << readFile(err);
  std::system(("'" BRENVIK_SIM "' --replay '" + back + "' --stream --duration 0.5 >/dev/null 2>'" + err + "'").c_str());
  EXPECT_NE(readFile(err).find("back.csv:3: a damaged time"), std::string::npos) << readFile(err);
}

}  // namespace

namespace {

// A console killed while it had the simulator's terminal leaves exclusive
// mode set on it; the simulator clears it once nobody holds the terminal.
TEST(Simulator, clearsExclusiveModeThatNoLiveProgramHolds) {
  FILE* sim = ::popen("'" BRENVIK_SIM "' --duration 5 2>/dev/null", "r");
  ASSERT_NE(sim, nullptr);
  char device[256] = {};
  ASSERT_NE(std::fgets(device, sizeof device, sim), nullptr);
  device[std::strcspn(device, "\n")] = '\0';
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(device, O_RDWR | O_NOCTTY);
    ::_exit(fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 0 : 1);  // dies holding it
  }
  int status = 0;
  ::waitpid(holder, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // While this test holds the terminal, the flag is left alone.
  const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int exclusive = 0;
  ::ioctl(fd, TIOCGEXCL, &exclusive);
  EXPECT_TRUE(exclusive);
  ::usleep(1200 * 1000);
  ::ioctl(fd, TIOCGEXCL, &exclusive);
  EXPECT_TRUE(exclusive) << "cleared under a live holder";
  ::close(fd);
  bool cleared = false;
  for (int i = 0; i < 30 && !cleared; ++i) {
    ::usleep(100 * 1000);
    const int look = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(look, 0);
    ::ioctl(look, TIOCGEXCL, &exclusive);
    ::close(look);
    cleared = !exclusive;
  }
  EXPECT_TRUE(cleared);
  ::pclose(sim);
}

}  // namespace

namespace {

// A command written just before the simulator is told to stop is still read
// and said: a stopped simulator is sent the link-on and SIGTERM, then let go.
TEST(Simulator, saysTheCommandsWaitingWhenItIsStopped) {
  char log[] = "/tmp/brenvik-sim-logXXXXXX";
  const int logFd = ::mkstemp(log);
  ASSERT_GE(logFd, 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t sim = ::fork();
  if (sim == 0) {
    ::dup2(out[1], 1);
    ::dup2(logFd, 2);
    ::execl(BRENVIK_SIM, BRENVIK_SIM, "--duration", "20", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(logFd);
  char device[256] = {};
  FILE* said = ::fdopen(out[0], "r");
  ASSERT_NE(std::fgets(device, sizeof device, said), nullptr);
  device[std::strcspn(device, "\n")] = '\0';
  const int fd = ::open(device, O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ::kill(sim, SIGSTOP);
  const std::uint8_t linkOn[] = {0xAA, 0x50, 0x01, 0x01, 0xAA};
  ASSERT_EQ(::write(fd, linkOn, sizeof linkOn), static_cast<ssize_t>(sizeof linkOn));
  ::kill(sim, SIGTERM);
  ::kill(sim, SIGCONT);
  int status = 0;
  ::waitpid(sim, &status, 0);
  ::close(fd);
  std::fclose(said);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(text.str().find("LinkSwitch on"), std::string::npos) << text.str();
}

}  // namespace

/*
 * Runs a SerialPort on the slave end of a pseudo-terminal while the test plays the far end, so
 * that opening, locking, reading, writing, overrun and loss are checked on a real terminal device.
 * The fixture puts a fresh slave path behind "Com1" in the environment before the port is opened.
 * Bytes sent by the far end cross the port's line thread first, so the tests let time pass or read
 * repeatedly before they judge what arrived. Locks of other programs are held by a forked child,
 * steered over two pipes.
 */
#include "serial_port.h"
#include "tty_holders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

#include <atomic>
#include <thread>

#include "pty_pair.h"

using testsupport::PtyPair;

namespace {

// Maps "Com1" to a fresh pseudo-terminal for the duration of a test.
class PortOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    pty = std::make_unique<PtyPair>();
    qputenv("BRENVIK_COM1", QByteArray::fromStdString(pty->slavePath()));
    port.SetComName("Com1");
  }
  void TearDown() override { qunsetenv("BRENVIK_COM1"); }

  // Lets the event loop deliver what the far end sent.
  void settle(int ms = 30) {
    // Runs for the full time even when the bytes are in early, since nothing here tells when the
    // line thread is done. A count checked right after a send could come out short.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }

  // Declared before the port, so it is destroyed after it: the port closes while its far end still
  // exists, and no test ends in a device loss.
  std::unique_ptr<PtyPair> pty;
  SerialPort port;
};

// Setting the variable of one name must leave the other on its default. Both variables are cleared
// first, so that a developer's own environment does not decide the result.
TEST(DevicePath, comNamesMapToEnvironmentOrSerialDevices) {
  qunsetenv("BRENVIK_COM1");
  qunsetenv("BRENVIK_COM2");
  EXPECT_EQ(devicePathFor("Com1"), "/dev/ttyS0");
  EXPECT_EQ(devicePathFor("Com2"), "/dev/ttyS1");
  qputenv("BRENVIK_COM2", "/dev/ttyUSB0");
  EXPECT_EQ(devicePathFor("Com2"), "/dev/ttyUSB0");
  EXPECT_EQ(devicePathFor("Com1"), "/dev/ttyS0");
  qunsetenv("BRENVIK_COM2");
}

TEST_F(PortOnPty, openAppliesLineSettingsAsTheDeviceReportsThem) {
  ASSERT_EQ(port.Open(), 0);
  EXPECT_TRUE(port.isOpen());
  // Line settings belong to the terminal, not to a descriptor, so a second descriptor reads back
  // what the port applied. O_NOCTTY keeps the terminal from becoming the test's controlling one.
  const int fd = ::open(pty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  ::close(fd);
  EXPECT_EQ(cfgetispeed(&t), B38400);
  EXPECT_EQ(cfgetospeed(&t), B38400);
  // The character size is a field of several bits, so it is masked out and compared whole; testing
  // for a set bit would not tell CS8 from a smaller size.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  // Software flow control would swallow 0x11 and 0x13 out of binary data. Likewise, canonical mode
  // would hold bytes back until a line end, and echo would send them back to the controller.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
}

TEST_F(PortOnPty, closedPortRefusesEveryOperationAtOnce) {
  // A marker value: a read on a closed port leaves the caller's byte as it was, whereas a read
  // that times out on an open port sets it to 0.
  std::uint8_t byte = 0x5A;
  EXPECT_FALSE(port.ReadByte(byte));
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(port.RxCount(), -1);
  for (std::uint8_t b : {0xAA, 0x50, 0x01, 0x01, 0xAA}) EXPECT_FALSE(port.WriteByte(b));
  EXPECT_TRUE(pty->drain().empty());
  port.Close();  // closing a closed port does nothing
  EXPECT_FALSE(port.isOpen());
}

TEST_F(PortOnPty, openFailsOnWhatIsNotAnAvailableCharacterDevice) {
  QTemporaryDir dir;
  QFile regular(dir.filePath("regular"));
  ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
  regular.close();
  for (const QString& path : {dir.filePath("missing"), dir.filePath("regular"), dir.path()}) {
    qputenv("BRENVIK_COM1", path.toLocal8Bit());
    SerialPort other;
    other.SetComName("Com1");
    EXPECT_EQ(other.Open(), -1) << path.toStdString();
    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(other.RxCount(), -1);
  }
}

TEST_F(PortOnPty, deviceHeldByAnotherOpenerIsRefusedUntilReleased) {
  ASSERT_EQ(port.Open(), 0);
  // Both ports live in one process, so the refusal has to work per opener, not per process. The
  // object that was refused must also be able to open later.
  SerialPort second;
  second.SetComName("Com1");
  EXPECT_EQ(second.Open(), -1);
  EXPECT_FALSE(second.isOpen());
  port.Close();
  EXPECT_EQ(second.Open(), 0);
}

// Another program holding the device the way terminal programs do: a child
// process opens it and takes an advisory lock or exclusive mode, waits, and
// on release leaves exclusive mode and exits, as such a program closes.
class Holder {
 public:
  // KilledExclusive: takes exclusive mode and dies without leaving it.
  enum Kind { Flock, Exclusive, KilledExclusive };
  // Returns only after the child has reported over `ready`, so the test never races the child for
  // the device. The child then blocks on `quit`, which keeps its descriptor, and with it the lock,
  // alive.
  Holder(const std::string& path, Kind kind) {
    int ready[2], quit[2];
    if (::pipe(ready) != 0 || ::pipe(quit) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      // LOCK_NB makes a lock held elsewhere fail at once; without it the child would wait for the
      // lock and the parent for the child's report.
      const bool held = fd >= 0 && (kind == Flock ? ::flock(fd, LOCK_EX | LOCK_NB) == 0
                                                  : ::ioctl(fd, TIOCEXCL) == 0);
      char c = held ? '1' : '0';
      if (kind == KilledExclusive) {
        (void)!::read(quit[0], &c, 1);
        (void)!::write(ready[1], &c, 1);
        ::_exit(0);
      }
      (void)!::write(ready[1], &c, 1);
      (void)!::read(quit[0], &c, 1);
      // Exclusive mode is a flag on the terminal, not on the descriptor, so closing does not by
      // itself clear it while the terminal lives on.
      if (held && kind == Exclusive) ::ioctl(fd, TIOCNXCL);
      ::_exit(0);
    }
    char c = '0';
    if (kind == KilledExclusive) (void)!::write(quit[1], "1", 1);
    (void)!::read(ready[0], &c, 1);
    held_ = c == '1';
    // The child is reaped before the constructor returns, so the test sees a device whose holder
    // is really gone. With pid_ back at -1, release has nothing left to do.
    if (kind == KilledExclusive) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(quit[0]);
    quit_ = quit[1];
  }
  ~Holder() { release(); }
  bool held() const { return held_; }
  // Waits for the child's exit, because only then is its descriptor closed and its lock gone; an
  // Open right after this may count on that. A second call, such as the destructor's, returns at
  // the first line.
  void release() {
    if (pid_ <= 0) return;
    (void)!::write(quit_, "q", 1);
    ::close(quit_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int quit_ = -1;
  bool held_ = false;
};

TEST_F(PortOnPty, aDeviceAnotherProgramLocksOrHoldsExclusivelyIsRefused) {
  for (Holder::Kind kind : {Holder::Flock, Holder::Exclusive}) {
    Holder other(pty->slavePath(), kind);
    ASSERT_TRUE(other.held()) << kind;
    EXPECT_EQ(port.Open(), -1) << kind;
    EXPECT_FALSE(port.isOpen());
    other.release();
    EXPECT_EQ(port.Open(), 0) << kind;
    port.Close();
  }
}

TEST_F(PortOnPty, exclusiveModeLeftByAProgramThatDiedDoesNotLockTheDeviceOut) {
  pty->holdSlave();  // the far end lives on, as the simulator keeps its terminal
  Holder gone(pty->slavePath(), Holder::KilledExclusive);
  const int fd = ::open(pty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int exclusive = 0;
  ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_TRUE(exclusive);  // the flag outlived its holder
  EXPECT_TRUE(tty::staleExclusive(fd, false));
  ::close(fd);
  EXPECT_EQ(port.Open(), 0) << port.openFailureReason().toStdString();
  port.Close();
}

TEST_F(PortOnPty, whileOpenTheDeviceCarriesOurLockForOtherPrograms) {
  ASSERT_EQ(port.Open(), 0);
  Holder other(pty->slavePath(), Holder::Flock);
  EXPECT_FALSE(other.held());
  // Has to come before the port closes: a forked child inherits the port's descriptor, and a copy
  // still open there could keep the lock alive past Close.
  other.release();
  port.Close();
  Holder after(pty->slavePath(), Holder::Flock);
  EXPECT_TRUE(after.held());
}

TEST_F(PortOnPty, readTakesWaitingBytesAtOnceAndCountsTheRest) {
  ASSERT_EQ(port.Open(), 0);
  ASSERT_TRUE(pty->send({0xAA, 0x53, 0x01}));
  // All three bytes must be queued before the first read, or the count of 2 after it could come
  // out short.
  settle();
  std::uint8_t byte = 0;
  ASSERT_TRUE(port.ReadByte(byte));
  EXPECT_EQ(byte, 0xAA);
  EXPECT_EQ(port.RxCount(), 2);
  ASSERT_TRUE(port.ReadByte(byte));
  EXPECT_EQ(byte, 0x53);
  ASSERT_TRUE(port.ReadByte(byte));
  EXPECT_EQ(byte, 0x01);
  EXPECT_EQ(port.RxCount(), 0);
}

TEST_F(PortOnPty, readOnSilentLineGivesUpAfterTheReadTimeout) {
  ASSERT_EQ(port.Open(), 0);
  std::uint8_t byte = 0x77;
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(port.ReadByte(byte));
  const qint64 waited = t.elapsed();
  EXPECT_EQ(byte, 0);
  // The lower bound sits under the 12 ms time-out because elapsed() counts whole milliseconds; the
  // upper one leaves room for a busy machine.
  EXPECT_GE(waited, 10);   // it did wait for a byte...
  EXPECT_LT(waited, 1000);  // ...and gave up rather than hanging
  EXPECT_TRUE(port.isOpen());
}

TEST_F(PortOnPty, readReturnsAByteThatArrivesDuringTheWait) {
  ASSERT_EQ(port.Open(), 0);
  std::uint8_t byte = 0;
  EXPECT_FALSE(port.ReadByte(byte));
  ASSERT_TRUE(pty->send({0x42}));
  // The byte is picked up by the wait itself, without the event loop's help.
  bool got = false;
  // One read may time out before the byte has crossed the line thread, so up to 20 are tried,
  // about 240 ms of waiting at 12 ms each.
  for (int i = 0; i < 20 && !got; ++i) got = port.ReadByte(byte);
  EXPECT_TRUE(got);
  EXPECT_EQ(byte, 0x42);
}

TEST_F(PortOnPty, writesReachTheFarEndInOrder) {
  ASSERT_EQ(port.Open(), 0);
  const std::vector<std::uint8_t> frame{0xAA, 0x42, 0xAA, 0xAB, 0xAA};
  // True means queued, not sent: the writer thread hands the bytes on later, so only what the far
  // end receives proves delivery and order.
  for (std::uint8_t b : frame) EXPECT_TRUE(port.WriteByte(b));
  EXPECT_EQ(pty->receive(5), frame);
}

TEST_F(PortOnPty, closeDiscardsUnreadBytes) {
  ASSERT_EQ(port.Open(), 0);
  ASSERT_TRUE(pty->send({1, 2, 3, 4}));
  settle();
  EXPECT_EQ(port.RxCount(), 4);
  port.Close();
  EXPECT_EQ(port.RxCount(), -1);
  ASSERT_EQ(port.Open(), 0);
  // The four old bytes must not reappear after reopening. The next byte sent is 9, a value not
  // among them, so a leftover would show.
  EXPECT_EQ(port.RxCount(), 0);
  ASSERT_TRUE(pty->send({9}));
  settle();
  EXPECT_EQ(port.RxCount(), 1);
  std::uint8_t byte = 0;
  ASSERT_TRUE(port.ReadByte(byte));
  EXPECT_EQ(byte, 9);
}

TEST_F(PortOnPty, receiveQueueHolds4096BytesAndDropsTheOverrun) {
  ASSERT_EQ(port.Open(), 0);
  std::vector<std::uint8_t> burst(5000);
  // Steps of 7 modulo 256 make neighbours differ (index 37 gives 259, stored as 3), and the
  // pattern repeats only after 256 bytes, so a small gap or shift fails the comparison.
  for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(pty->send(burst));
  settle(200);
  EXPECT_EQ(port.RxCount(), 4096);
  // 904 bytes: each one that found the queue full is counted.
  EXPECT_EQ(port.overrunCount(), 5000u - 4096u);
  // What was kept is the oldest data, in order; the overrun lost the newest.
  for (std::size_t i = 0; i < 4096; ++i) {
    std::uint8_t byte = 0;
    ASSERT_TRUE(port.ReadByte(byte));
    ASSERT_EQ(byte, burst[i]) << i;
  }
  EXPECT_EQ(port.RxCount(), 0);
  // Room again: new bytes are queued.
  ASSERT_TRUE(pty->send({0x11, 0x22}));
  settle();
  EXPECT_EQ(port.RxCount(), 2);
}

TEST_F(PortOnPty, losingTheDeviceClosesThePortAndReportsItOnce) {
  ASSERT_EQ(port.Open(), 0);
  QSignalSpy lost(&port, &SerialPort::deviceLost);
  pty->closeMaster();
  std::uint8_t byte = 0;
  // The loss is noticed on the line thread but reported on this one, so the loop both reads and
  // runs events, and gives up after 50 rounds.
  for (int i = 0; i < 50 && port.isOpen(); ++i) {
    port.ReadByte(byte);
    QCoreApplication::processEvents();
  }
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(lost.count(), 1);
  QElapsedTimer t;
  t.start();
  // If each of these reads still waited 12 ms, the hundred would take 1200 ms, far over the bound
  // below.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(port.ReadByte(byte));
  EXPECT_LT(t.elapsed(), 100);  // closed: every read returns at once, no 12 ms waits
  EXPECT_FALSE(port.WriteByte(0xAA));
  EXPECT_EQ(port.RxCount(), -1);
  // Runs the event loop once more, so that a second report still queued would be counted.
  settle(50);
  EXPECT_EQ(lost.count(), 1);
}

TEST_F(PortOnPty, lossNoticedByTheEventLoopAloneIsReportedToo) {
  ASSERT_EQ(port.Open(), 0);
  QSignalSpy lost(&port, &SerialPort::deviceLost);
  pty->closeMaster();
  // No port method is called while waiting, so the event loop alone has to bring the loss to this
  // thread.
  EXPECT_TRUE(lost.wait(1000));
  EXPECT_FALSE(port.isOpen());
  settle(50);
  EXPECT_EQ(lost.count(), 1);
}

}  // namespace

namespace {

// Woken from another thread over and over while the far end sends in
// bursts, the reads still take every byte, in order, and end quiet waits
// (a woken read is a read that found nothing, never a lost byte).
TEST_F(PortOnPty, readsWokenFromAnotherThreadLoseNoByte) {
  ASSERT_EQ(port.Open(), 0);
  std::atomic<bool> done{false};
  std::atomic<int> wakes{0};
  std::thread waker([&] {
    while (!done) {
      port.wakeRead();
      ++wakes;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::thread farEnd([&] {
    for (int burst = 0; burst < 40; ++burst) {
      std::vector<std::uint8_t> b;
      // Each byte is its position in the whole stream modulo 256: burst 11, index 3 is position
      // 278, stored as 22. One lost or swapped byte therefore breaks the check below.
      for (int i = 0; i < 25; ++i) b.push_back(static_cast<std::uint8_t>(burst * 25 + i));
      pty->send(b);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::vector<std::uint8_t> got;
  int empty = 0;
  QElapsedTimer t;
  t.start();
  // The time limit ends the loop if bytes go missing; otherwise it would wait for the thousandth
  // forever.
  while (got.size() < 1000 && t.elapsed() < 10000) {
    std::uint8_t b;
    if (port.ReadByte(b)) got.push_back(b);
    else ++empty;
  }
  // Both threads are joined before the first ASSERT, which returns from the test on failure;
  // destroying a thread still joinable would end the whole program.
  farEnd.join();
  done = true;
  waker.join();
  ASSERT_EQ(got.size(), 1000u);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<std::uint8_t>(i)) << i;
  EXPECT_GT(wakes.load(), 10);
  EXPECT_GT(empty, 0);  // some reads found the line quiet and were ended
  EXPECT_TRUE(port.isOpen());
}

}  // namespace

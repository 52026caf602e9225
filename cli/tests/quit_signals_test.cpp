// The quit signals: the window's thread is asked first; when it does not
// answer within the grace, the last resort runs on the watcher's own thread.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "quit_signals.h"

namespace {

int argc = 1;
char name[] = "quit_signals_test";
char* argv[] = {name, nullptr};

TEST(QuitOnSignals, aHeldUpWindowThreadGetsTheLastResortAfterTheGrace) {
  QCoreApplication app(argc, argv);
  std::atomic<int> asked{0}, lastResort{0};
  {
    cli::QuitOnSignals quit([&](int sig) { asked = sig; });
    quit.setLastResort(std::chrono::milliseconds(200), [&](int sig) { lastResort = sig; });
    std::raise(SIGTERM);
    // This thread runs no event loop: it is held up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lastResort.load(), 0);  // not before the grace
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(lastResort.load(), SIGTERM);
    EXPECT_EQ(asked.load(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked.load(), SIGTERM);  // the window is still asked when it can
  }
  // A window that closes in time: no last resort.
  lastResort = 0;
  {
    cli::QuitOnSignals quit([&](int sig) { asked = sig; });
    quit.setLastResort(std::chrono::milliseconds(300), [&](int sig) { lastResort = sig; });
    std::raise(SIGHUP);
    for (int i = 0; i < 50 && asked != SIGHUP; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(asked.load(), SIGHUP);
  }  // closed: the object goes
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(lastResort.load(), 0);
  // Once it has gone the program is ending with its own status: a late quit
  // signal does not kill it.
  std::raise(SIGTERM);
  std::raise(SIGINT);
  SUCCEED();
}

}  // namespace

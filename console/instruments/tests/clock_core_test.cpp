/*
 * Calls tick by hand, without a timer, and checks the step calls, the blink slots and the guard
 * against nested calls.
 */
#include "clock_core.h"

#include <gtest/gtest.h>

#include <vector>

using namespace instruments;

namespace {
// Counts its steps and notes the tick number of each blink. With clock set, each step also runs a
// nested tick.
struct Probe : ClockClient {
  bool animated = false;
  int steps = 0;
  std::vector<int> blinksAt;
  ClockCore* clock = nullptr;
  // Points at the test's tick counter and must be set before the first blink.
  int* now = nullptr;
  bool wantsStep() const override { return animated; }
  void clockStep() override {
    ++steps;
    if (clock) clock->tick();  // a nested tick must not call this client again
  }
  void blinkStep() override { blinksAt.push_back(*now); }
};
}  // namespace

TEST(ClockCore, stepsAnimatedClientsAndSpreadsBlinksOverSevenTicks) {
  ClockCore clock;
  int now = 0;
  // Sized before attaching, because the clock keeps the address of each element and growth would
  // move them.
  std::vector<Probe> probes(9);
  for (auto& p : probes) {
    p.now = &now;
    clock.attach(&p);
  }
  probes[0].animated = true;
  bool phase0 = clock.blinkPhase();
  for (now = 0; now < 14; ++now) clock.tick();
  EXPECT_EQ(probes[0].steps, 14);
  EXPECT_EQ(probes[1].steps, 0);
  EXPECT_EQ(probes[0].blinksAt, (std::vector<int>{0, 7}));
  EXPECT_EQ(probes[3].blinksAt, (std::vector<int>{3, 10}));
  EXPECT_EQ(probes[7].blinksAt, (std::vector<int>{0, 7}));  // eighth control: slot 0 again
  EXPECT_EQ(clock.blinkPhase(), phase0);                     // flipped twice in 14 ticks
  clock.detach(&probes[0]);
  clock.tick();
  EXPECT_EQ(probes[0].steps, 14);
}

TEST(ClockCore, aClientIsNotCalledAgainWhileBusy) {
  ClockCore clock;
  int now = 0;
  Probe p;
  p.now = &now;
  p.animated = true;
  p.clock = &clock;
  clock.attach(&p);
  // The nested tick finds the probe busy and skips it, so one step is counted and the recursion
  // ends.
  clock.tick();
  EXPECT_EQ(p.steps, 1);
}

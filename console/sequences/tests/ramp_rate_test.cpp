// A ramp's pace: its steps and the bound that keeps a second of setpoint
// frames, as the line wrote them, to at most fifty.
#include <gtest/gtest.h>

#include <vector>

#include "sequence_runner.h"

namespace {

using sequences::nextSetpointAllowedUs;
using sequences::SequenceRunner;

std::vector<std::int64_t> evenly(int n, std::int64_t fromUs, std::int64_t stepUs) {
  std::vector<std::int64_t> t;
  for (int i = 0; i < n; ++i) t.push_back(fromUs + i * stepUs);
  return t;
}

TEST(RampRate, theNextFrameWaitsForASecondAfterTheFiftiethBack) {
  const struct {
    const char* what;
    std::vector<std::int64_t> written;
    std::int64_t allowed;  // 0: at once
  } cases[] = {
      {"nothing written yet", {}, 0},
      {"49 written: a fiftieth may go at once", evenly(49, 0, 1000), 0},
      {"50 bunched: a second and a margin after the first", evenly(50, 5'000'000, 1000), 6'001'000},
      {"64 kept: counted from the fiftieth back", evenly(64, 0, 20'000), 14 * 20'000 + 1'001'000},
  };
  for (const auto& c : cases) EXPECT_EQ(nextSetpointAllowedUs(c.written, 50), c.allowed) << c.what;
}

// Whatever order the frames come late in, sending each at the bound keeps
// every second of writes to fifty, a writer holding each a while longer.
TEST(RampRate, framesSentAtTheBoundNeverPutFiftyOneInASecond) {
  std::vector<std::int64_t> written;
  std::int64_t now = 0;
  for (int i = 0; i < 400; ++i) {
    now = std::max(now + 1000, nextSetpointAllowedUs(written, 50));  // the window sends
    written.push_back(now + (i % 7) * 3000);                          // the writer, later
    for (std::size_t k = written.size() - 1; k > 0 && written[k] < written[k - 1]; --k) std::swap(written[k], written[k - 1]);
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    std::size_t inSecond = 0;
    for (std::size_t j = i; j < written.size() && written[j] < written[i] + 1'000'000; ++j) ++inSecond;
    EXPECT_LE(inSecond, 50u) << "from frame " << i;
  }
}

TEST(RampRate, stepsAre49ASecondWithTheLastOnTheEnd) {
  EXPECT_EQ(SequenceRunner::rampSteps(0), 1);
  EXPECT_EQ(SequenceRunner::rampSteps(1), 49);
  EXPECT_EQ(SequenceRunner::rampSteps(10), 490);
  EXPECT_EQ(SequenceRunner::rampSteps(0.001), 1);
}

}  // namespace

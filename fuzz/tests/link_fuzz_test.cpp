/*
 * Runs the harness on a fixed seed, so a failing run repeats exactly, and turns each disagreement
 * it kept into a test failure; the minimum counts guard against streams that hardly reach the
 * decoders.
 */
#include "link_fuzz.h"

#include <gtest/gtest.h>

TEST(LinkFuzz, aMillionSeededBytesAgreeWithThePlainFrameCount) {
  const fuzz::Stats s = fuzz::run(20261216, 1000000);
  for (const std::string& f : s.faults) ADD_FAILURE() << f;
  EXPECT_EQ(s.bytes, 1000000u);
  // The structured part of the stream really reaches the decoders.
  EXPECT_GT(s.telemetryDecoded, 30000u);
  EXPECT_GT(s.zeroPeriods, 100u);
  EXPECT_GE(s.commandFrames, s.telemetryDecoded);
}

TEST(LinkFuzz, aSeedMakesTheSameStream) {
  EXPECT_EQ(fuzz::makeStream(7, 5000), fuzz::makeStream(7, 5000));
  EXPECT_NE(fuzz::makeStream(7, 5000), fuzz::makeStream(8, 5000));
}

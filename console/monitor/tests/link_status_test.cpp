#include "link_status.h"

#include <gtest/gtest.h>

using namespace monitor;

namespace {

TEST(StatusTexts, whatTheBarSays) {
  LinkStats stats;
  stats.rx.framesPerSecond = 79.6;
  stats.rx.bytesPerSecond = 398;
  stats.rx.stray = 12;
  stats.queueDropped = 4321;
  stats.lastRxFrameAgeUs = 200'000;
  StatusInputs closed;
  StatusTexts t = statusTexts(closed, LinkStats{}, 10'000'000);
  EXPECT_EQ(t.port, "Aucun port ouvert");
  EXPECT_EQ(t.received, QString::fromUtf8("Re\u00e7u : 0 trames/s, 0 o/s"));
  EXPECT_TRUE(t.recording.isEmpty());
  EXPECT_TRUE(t.silence.isEmpty());

  StatusInputs open;
  open.portOpen = true;
  open.device = "/dev/ttyUSB0";
  open.queueFill = 17;
  open.recording = true;
  open.recordFile = "brenvik-20261216-100405.csv";
  open.recordStartUs = 10'000'000 - 3'723'000'000LL;  // 1 h 2 min 3 s ago
  open.rowsWritten = 98765;
  t = statusTexts(open, stats, 10'000'000);
  EXPECT_EQ(t.port, "Port : /dev/ttyUSB0");
  EXPECT_EQ(t.received, QString::fromUtf8("Re\u00e7u : 80 trames/s, 398 o/s"));
  EXPECT_EQ(t.queue, "File : 17/4096");
  EXPECT_EQ(t.dropped, "Perdus : 4321 o");
  EXPECT_EQ(t.stray, "Parasites : 12 o");
  EXPECT_EQ(t.recording, "Enregistrement : brenvik-20261216-100405.csv, 01:02:03, 98765 lignes");
  EXPECT_TRUE(t.silence.isEmpty());  // link off
}

TEST(StatusTexts, silenceWhileTheLinkIsOnCountsUpFromOneSecond) {
  StatusInputs in;
  in.portOpen = true;
  in.linkOn = true;
  in.linkOnSinceUs = 0;
  const struct {
    std::int64_t lastFrameAgeUs, nowUs;
    const char* silence;
  } cases[] = {
      {200'000, 5'000'000, ""},                      // frames coming
      {999'999, 5'000'000, ""},
      {1'000'000, 5'000'000, "Aucune trame depuis 1 s"},
      {3'500'000, 5'000'000, "Aucune trame depuis 3 s"},
      {-1, 500'000, ""},                             // none yet, link on half a second ago
      {-1, 2'100'000, "Aucune trame depuis 2 s"},    // none yet: counts from the link-on
      {60'000'000, 1'500'000, "Aucune trame depuis 1 s"},  // an old frame: from the link-on
  };
  for (const auto& c : cases) {
    LinkStats stats;
    stats.lastRxFrameAgeUs = c.lastFrameAgeUs;
    EXPECT_EQ(statusTexts(in, stats, c.nowUs).silence, c.silence) << c.lastFrameAgeUs << " " << c.nowUs;
  }
}

}  // namespace

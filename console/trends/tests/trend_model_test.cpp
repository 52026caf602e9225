#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "receive_loop.h"
#include "label_layout.h"
#include "trend_model.h"

using namespace trends;

namespace {

// Both kinds: the ring of the live plots and the whole run opened from a file.
class Decimation : public ::testing::TestWithParam<bool> {};

TEST_P(Decimation, keepsEveryExtremeAndAtMostTwoPointsAColumn) {
  TrendBuffer b = GetParam() ? TrendBuffer(TrendBuffer::Unbounded{}) : TrendBuffer(100, 1000);
  std::mt19937 rng(3);
  std::vector<std::pair<std::int64_t, double>> all;
  for (int i = 0; i < 60000; ++i) {
    const std::int64_t t = 1'000'000 + i * 1000LL;  // 1 kHz for a minute
    const double v = std::sin(i / 500.0) * 10 + (rng() % 1000 == 0 ? 50.0 : 0.0);  // spikes
    b.add(t, v);
    all.emplace_back(t, v);
  }
  for (int columns : {1, 3, 7, 100, 800, 5000}) {
    const std::int64_t t0 = 5'000'000, t1 = 55'000'000;
    const std::vector<Point> pts = b.decimate(t0, t1, columns, t0);
    EXPECT_LE(pts.size(), static_cast<std::size_t>(2 * columns));
    // Each column's extremes, from the samples themselves.
    const double width = static_cast<double>(t1 - t0) / columns;
    std::vector<double> lo(columns, 1e9), hi(columns, -1e9);
    for (const auto& [t, v] : all) {
      if (t < t0 || t > t1) continue;
      const int c = std::min(columns - 1, static_cast<int>((t - t0) / width));
      lo[c] = std::min(lo[c], static_cast<double>(static_cast<float>(v)));
      hi[c] = std::max(hi[c], static_cast<double>(static_cast<float>(v)));
    }
    std::vector<double> gotLo(columns, 1e9), gotHi(columns, -1e9);
    double lastT = -1;
    for (const Point& p : pts) {
      EXPECT_GE(p.t, lastT);
      lastT = p.t;
      const std::int64_t us = std::llround(p.t * 1e6);  // back to whole microseconds after t0
      const int c = std::min(columns - 1, static_cast<int>(us / width));
      gotLo[c] = std::min(gotLo[c], p.v);
      gotHi[c] = std::max(gotHi[c], p.v);
    }
    for (int c = 0; c < columns; ++c) {
      EXPECT_EQ(gotLo[c], lo[c]) << columns << " columns, column " << c;
      EXPECT_EQ(gotHi[c], hi[c]) << columns << " columns, column " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TrendBuffer, Decimation, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "unbounded" : "ring"; });

TEST(TrendBuffer, anUnboundedBufferKeepsEverySampleAndFindsValuesByTime) {
  TrendBuffer b(TrendBuffer::Unbounded{});
  const int n = 200'000;  // hundreds of chunks
  for (int i = 0; i < n; ++i) b.add(i * 1000LL, i % 977);
  EXPECT_EQ(b.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(b.firstUs(), 0);
  EXPECT_EQ(b.lastUs(), (n - 1) * 1000LL);
  struct Case {
    std::int64_t at;
    bool found;
    double value;
  };
  for (const Case& c : {Case{-1, false, 0}, Case{0, true, 0}, Case{999, true, 0}, Case{1000, true, 1},
                        Case{511'999, true, 511}, Case{512'000, true, 512}, Case{150'000'500, true, 150'000 % 977},
                        Case{n * 1000LL + 5'000'000, true, (n - 1) % 977}}) {
    double v = -1;
    EXPECT_EQ(b.valueAt(c.at, v), c.found) << c.at;
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.at;
    }
  }
  double lo = 0, hi = 0;
  ASSERT_TRUE(b.range(0, b.lastUs(), lo, hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 976);
  ASSERT_TRUE(b.range(1'000'000, 1'010'000, lo, hi));  // samples 1000..1010: 23..33
  EXPECT_EQ(lo, 1000 % 977);
  EXPECT_EQ(hi, 1010 % 977);
}

// Frames read together share their arrival time: both extremes still show.
TEST(TrendBuffer, samplesSharingATimeKeepBothExtremes) {
  TrendBuffer b(10, 100);
  for (double v : {30.0, 34.0, 31.0}) b.add(1'000'000, v);
  const std::vector<Point> pts = b.decimate(0, 2'000'000, 10, 0);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].v, 30);
  EXPECT_EQ(pts[1].v, 34);
}

TEST(TrendBuffer, theRingDropsTheOldestAndStaysBounded) {
  TrendBuffer b(10, 100);  // 1000 samples at least
  const std::size_t cap = b.capacity();
  EXPECT_GE(cap, 1000u);
  for (int i = 0; i < 20000; ++i) b.add(i * 10'000LL, i);
  EXPECT_LE(b.size(), cap + TrendBuffer::kChunk);
  EXPECT_GE(b.size(), 1000u);
  EXPECT_EQ(b.lastUs(), 19999 * 10'000LL);
  EXPECT_EQ(b.lastValue(), 19999);
  // The oldest kept is recent: everything older went.
  EXPECT_EQ(b.firstUs(), (20000 - static_cast<std::int64_t>(b.size())) * 10'000LL);
  double v = 0;
  ASSERT_TRUE(b.valueAt(b.firstUs() + 15'000, v));
  EXPECT_EQ(v, 20000 - static_cast<double>(b.size()) + 1);
  EXPECT_FALSE(b.valueAt(b.firstUs() - 1, v));
  double lo = 0, hi = 0;
  ASSERT_TRUE(b.range(b.lastUs() - 95'000, b.lastUs(), lo, hi));
  EXPECT_EQ(lo, 19990);
  EXPECT_EQ(hi, 19999);
}

// At a low rate the ring would take hours to come round: history older than
// its ten minutes goes all the same, and memory stays that of ten minutes.
TEST(TrendBuffer, aLowRateKeepsTenMinutesAndNoMoreForHours) {
  TrendBuffer b(600, 768);
  const std::int64_t step = 40'000;  // 25 a second
  std::size_t allocatedAfterTenMinutes = 0;
  std::int64_t t = 0;
  for (int i = 0; i < 2 * 3600 * 25; ++i, t += step) {
    b.add(t, i % 100);
    if (t == 700'000'000) allocatedAfterTenMinutes = b.chunksAllocated();
  }
  const std::int64_t last = t - step;
  EXPECT_LE(b.firstUs(), last - 600'000'000);  // at least ten minutes kept
  EXPECT_GE(b.firstUs(), last - 600'000'000 - TrendBuffer::kChunk * step);  // and not a chunk more
  EXPECT_NEAR(static_cast<double>(b.size()), 600 * 25, TrendBuffer::kChunk);
  EXPECT_GT(allocatedAfterTenMinutes, 0u);
  EXPECT_LE(b.chunksAllocated(), allocatedAfterTenMinutes + 1);  // not growing with the run
}

TEST(TrendBuffer, theSpanCutsAtBothEnds) {
  TrendBuffer b(100, 10);
  for (int i = 0; i < 100; ++i) b.add(i * 100'000LL, i);  // 10 a second
  const auto pts = b.decimate(2'000'000, 3'000'000, 1000, 2'000'000);
  ASSERT_EQ(pts.size(), 11u);  // 2.0 s to 3.0 s inclusive, one a column
  EXPECT_EQ(pts.front().v, 20);
  EXPECT_EQ(pts.back().v, 30);
  EXPECT_DOUBLE_EQ(pts.back().t, 1.0);
  EXPECT_TRUE(b.decimate(20'000'000, 30'000'000, 10, 0).empty());
}

TEST(TrendModel, speedUsesTheSpeedMetersConversionWithTheWheelOfTheMoment) {
  TrendModel m(10, 100);
  m.add(monitor::decodeFrame(monitor::Direction::Rx, 'P', 0x03, 0xE8, 1000), 70.0);
  m.add(monitor::decodeFrame(monitor::Direction::Rx, 'P', 0x03, 0xE8, 2000), 140.0);
  m.add(monitor::decodeFrame(monitor::Direction::Rx, 'P', 0x00, 0x00, 3000), 70.0);  // no speed, no frequency
  const TrendBuffer& speed = m.series(Series::Speed);
  ASSERT_EQ(speed.size(), 2u);
  double v = 0;
  speed.valueAt(1000, v);
  EXPECT_FLOAT_EQ(v, static_cast<float>(telemetry::speedKmh(70.0, 1000)));  // as the meter shows it
  EXPECT_FLOAT_EQ(speed.lastValue(), static_cast<float>(telemetry::speedKmh(140.0, 1000)));
  EXPECT_FLOAT_EQ(m.series(Series::Frequency).lastValue(), static_cast<float>(62500.0 / 6000));
  // Telemetry 'B' is the offset angle; the console's 'B' the advance sent.
  m.add(monitor::decodeFrame(monitor::Direction::Rx, 'B', 0x60, 0x00, 4000), 70.0);
  m.add(monitor::decodeFrame(monitor::Direction::Tx, 'B', 0x55, 0x55, 5000), 70.0);
  EXPECT_FLOAT_EQ(m.series(Series::OffsetAngle).lastValue(), 11.25f);
  EXPECT_NEAR(m.series(Series::PhaseAdvance).lastValue(), 10.0, 1e-3);
  EXPECT_EQ(m.lastUs(), 5000);
}

}  // namespace

namespace {

// Events become labelled lines; the frames they carry add no curve point.
TEST(TrendModel, eventsAreKeptAsLabelledTimesNotAsSamples) {
  trends::TrendModel model;
  monitor::Sample trip = monitor::decodeFrame(monitor::Direction::Rx, 'Q', 0, 25, 2'000'000);
  trip.direction = monitor::Direction::Event;
  trip.quantity = "safety_trip";
  trip.note = "battery_current > 20";
  model.add(monitor::LineMonitor::eventSample("mark", "palier 24 V", 1'000'000), 70);
  model.add(trip, 70);
  model.add(monitor::LineMonitor::eventSample("port_lost", "/dev/ttyUSB0", 3'000'000), 70);
  ASSERT_EQ(model.events().size(), 3u);
  EXPECT_EQ(model.events()[0].label, "palier 24 V");
  // The trip reads as the trip box says it, not in the note's machine names.
  EXPECT_EQ(model.events()[1].label, "Arr\u00eat de s\u00e9curit\u00e9 : Courant batterie 25 A > 20 A");
  EXPECT_EQ(model.events()[2].label, "Port perdu");
  EXPECT_TRUE(model.series(trends::Series::BatteryCurrent).empty());
  for (int i = 0; i < 1500; ++i) model.add(monitor::LineMonitor::eventSample("mark", "m", i), 70);
  EXPECT_EQ(model.events().size(), trends::TrendModel::kMaxEvents);
}

}  // namespace

namespace {

// Event labels: never two overlapping, never past the plot, shortened or
// hidden (and counted) when they do not fit.
TEST(EventLabels, noTwoOverlapAndNoneRunsOverAnAxis) {
  using trends::LabelBox;
  const struct {
    const char* what;
    std::vector<LabelBox> labels;
    int hidden, shortened;
  } cases[] = {
      {"far apart: one row", {{100, 80}, {300, 80}, {500, 80}}, 0, 0},
      {"at one time (two runs' port openings): stacked", {{100, 80}, {100, 90}, {101, 70}}, 0, 0},
      {"near the right edge: left of the line", {{690, 80}}, 0, 0},
      // An advance sweep at a 1 min span: a mark every 8 px.
      {"dense", [] {
         std::vector<LabelBox> v;
         for (int i = 0; i < 40; ++i) v.push_back({60.0 + 8 * i, 80});
         return v;
       }(), 23, 0},
      {"rows full: the fifth hidden, the last shortened to the edge",
       {{100, 500}, {100, 500}, {100, 500}, {100, 500}, {100, 500}, {620, 80}}, 1, 1},
  };
  const double left = 50, right = 700;
  for (const auto& c : cases) {
    const auto placed = trends::layOutLabels(c.labels, left, right, 4, 24);
    ASSERT_EQ(placed.size(), c.labels.size());
    int hidden = 0, shortened = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      const auto& p = placed[i];
      if (p.row < 0) {
        ++hidden;
        continue;
      }
      EXPECT_LT(p.row, 4);
      EXPECT_GE(p.left, left) << c.what;
      EXPECT_LE(p.left + p.width, right) << c.what;
      if (p.width < c.labels[i].width) {
        ++shortened;
        EXPECT_GE(p.width, 24) << c.what;
      }
      // Beside its own line.
      EXPECT_TRUE(p.left >= c.labels[i].x || p.left + p.width <= c.labels[i].x) << c.what;
      for (std::size_t k = 0; k < i; ++k) {
        if (placed[k].row != p.row) continue;
        EXPECT_TRUE(placed[k].left + placed[k].width <= p.left || p.left + p.width <= placed[k].left)
            << c.what << ": " << k << " and " << i << " overlap";
      }
    }
    EXPECT_EQ(hidden, c.hidden) << c.what;
    EXPECT_EQ(shortened, c.shortened) << c.what;
  }
}

}  // namespace

#pragma once
// The span of time a recorded run's plots show, on the run's clock
// (microseconds): kept within the run, zoomed about a time that stays where
// it is on the screen, panned by tenths. No widget: the plots' window and
// its tests use it alike.

#include <cstdint>

namespace trends {

struct View {
  std::int64_t t0, t1;
};

// The narrowest view: half a second.
constexpr std::int64_t kNarrowestViewUs = 500'000;

// `t0`..`t1` within the run's `first`..`last`: at least the narrowest wide
// (about its middle), no wider than the run, shifted inside it; a view wider
// than the run shows it whole, from its start.
View clampView(std::int64_t t0, std::int64_t t1, std::int64_t first, std::int64_t last,
               std::int64_t narrowest = kNarrowestViewUs);
// `v` zoomed by `factor` (below 1: in) about `centre`, which keeps its place
// on the screen; at least the narrowest wide. Not yet within the run.
View zoomView(const View& v, std::int64_t centre, double factor, std::int64_t narrowest = kNarrowestViewUs);
// `v` moved by `tenths` of its width (negative: back). Not yet within the run.
View panView(const View& v, int tenths);

}  // namespace trends

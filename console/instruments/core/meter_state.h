#pragma once
// The animated state of a meter, dial pointer or bar meter: the set value, the
// shown value after damping, the peak value, the range flags and the flash
// boxes of the end labels. Advanced by step(), which a value change and the
// 55 ms instrument clock call; no drawing here.

#include <algorithm>

namespace instruments {

enum class PeakMode { ppNone, ppPeak, ppDrag };

struct MeterState {
  // Settings.
  double valueStart = 0, valueEnd = 100;
  int damping = 0;   // 0..10 (dial 0..50)
  PeakMode peakMode = PeakMode::ppNone;
  int dampPeak = 0;  // 0..1000
  bool rangeFlags = true;  // the dial has none

  // State.
  double value = 0.0;  // as set, unclamped
  double shown = 0.0;
  double peak = 0.0;
  bool under = false, over = false;
  bool startBox = false, endBox = false;  // flash boxes currently drawn

  // Stores a new value; returns false when it equals the stored one.
  bool set(double v) {
    if (v == value) return false;
    value = v;
    return true;
  }
  // Whether the instrument clock must step this meter.
  bool animated() const { return damping != 0 || (peakMode == PeakMode::ppDrag && dampPeak > 0); }

  // One update step: damping, range flags, peak.
  void step() {
    shown = damping == 0 ? value : (damping * shown + value) / (damping + 1);
    if (rangeFlags) {
      under = shown < valueStart;
      over = shown > valueEnd;
    }
    if (peakMode != PeakMode::ppNone) {
      peak = std::max(peak, shown);
      if (peakMode == PeakMode::ppDrag) peak = (dampPeak * peak + shown) / (dampPeak + 1);
      peak = std::clamp(peak, std::min(valueStart, valueEnd), std::max(valueStart, valueEnd));
    }
  }
  // Whether a step would change nothing (damping and peak have settled):
  // stepping it then is work without effect.
  bool settled() const {
    MeterState next = *this;
    next.step();
    return next.shown == shown && next.peak == peak && next.under == under && next.over == over;
  }
  // Where the pointer (or the bar's top) stands: pinned at an end when out of range.
  double pointerValue() const { return under ? valueStart : over ? valueEnd : shown; }

  // One blink call: toggles the box of an out-of-range end, removes the others.
  // Returns whether any box changed.
  bool blink() {
    const bool s0 = startBox, e0 = endBox;
    startBox = under ? !startBox : false;
    endBox = over ? !endBox : false;
    return s0 != startBox || e0 != endBox;
  }
};

// The percentage a gauge shows, and how many of its segments are lit:
// round(round(p / 100 * L) / (width + gap)), halves to even.
int gaugeLitCount(double value, double valueMin, double valueMax, int rowLength, int segmWidth,
                  int segmGap);
// Segments that fit whole in the row.
int gaugeSegmentCount(int rowLength, int segmWidth, int segmGap);

// Rounds to the nearest integer, halves to the even neighbour.
long roundHalfEven(double x);

}  // namespace instruments

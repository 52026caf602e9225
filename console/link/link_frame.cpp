/*
 * Builds the five-byte frames, splitting a number into its data bytes, and rounds values to the
 * integers that go into them.
 */
#include "link_frame.h"

#include <cmath>
#include <limits>

namespace wire {

LinkFrame encodeFrame(std::uint8_t command, std::int32_t n) {
  const auto bits = static_cast<std::uint32_t>(n);
  return encodeFrame(command, static_cast<std::uint8_t>((bits >> 8) & 0xFF),
                     static_cast<std::uint8_t>(bits & 0xFF));
}

LinkFrame encodeFrame(std::uint8_t command, std::uint8_t high, std::uint8_t low) {
  return {kMarker, command, high, low, kMarker};
}

std::int32_t roundToInt32(double x) {
  // NaN would pass both range comparisons below, as they are false for it.
  if (!std::isfinite(x)) throw RangeError();
  // Halves go to the even neighbour whatever the floating-point rounding mode.
  const double r = x - std::floor(x) == 0.5 ? 2.0 * std::round(x / 2.0) : std::round(x);
  // Tested before the cast, which is undefined for a value out of range.
  if (r < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      r > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    throw RangeError();
  return static_cast<std::int32_t>(r);
}

}  // namespace wire

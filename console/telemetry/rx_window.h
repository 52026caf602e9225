#pragma once
// The five most recent bytes received, newest at position 4. A frame is seen
// whenever 0xAA stands at both ends; the window is never cleared after a frame,
// so the end marker of one frame can start the next.

#include <array>
#include <cstdint>

#include "link_frame.h"

namespace telemetry {

struct RxWindow {
  std::array<std::uint8_t, wire::kFrameSize> bytes{};

  void clear() { bytes.fill(0); }
  void push(std::uint8_t b) {
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) bytes[i] = bytes[i + 1];
    bytes.back() = b;
  }
  bool holdsFrame() const { return bytes.front() == wire::kMarker && bytes.back() == wire::kMarker; }
};

}  // namespace telemetry

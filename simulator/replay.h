#pragma once
// A recorded run played back: the received frames of a recording the console
// wrote (eight columns, or nine with `note`), each with its time.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ReplayFrame {
  double timeS = 0;  // since the recording's start
  std::uint8_t letter = 0;
  std::uint16_t raw = 0;
};

// Reads the rx rows of a recording (less the windows whose letter is the
// marker: the frame rule's echo of a word ending in 0xAA, which replaying that
// frame makes again); an empty error when it is one. A file
// that is not a recording, or a damaged row, gives the reason with the line
// number; the rows before it are kept.
std::vector<ReplayFrame> readRecording(const std::string& path, std::string* error);

}  // namespace sim

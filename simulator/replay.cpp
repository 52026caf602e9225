#include "replay.h"

#include "run_file.h"

namespace sim {

std::vector<ReplayFrame> readRecording(const std::string& path, std::string* error) {
  std::vector<ReplayFrame> frames;
  const runs::ReadOutcome got = runs::readRun(path, [&](const runs::Row& r) {
    // A window whose letter is the marker is the frame rule's echo of a word
    // ending in 0xAA after another frame, not a frame: replaying that frame
    // makes it again.
    if (r.direction != monitor::Direction::Rx || r.letter == 0xAA) return;
    frames.push_back({static_cast<double>(r.timeUs) / 1e6, r.letter, r.raw});
  });
  if (error) *error = got.error;
  return frames;
}

}  // namespace sim

#include "replay.h"

#include "run_file.h"

namespace sim {

std::vector<ReplayFrame> readRecording(const std::string& path, std::string* error) {
  std::vector<ReplayFrame> frames;
  std::string backwards;
  std::int64_t lastUs = 0;
  bool first = true;
  const runs::ReadOutcome got = runs::readRun(path, [&](const runs::Row& r) {
    if (!backwards.empty() || r.direction == monitor::Direction::Event) return;
    // A frame earlier than the one before is not the console's writing: the
    // reading stops there, as the run window's does.
    if (!first && r.timeUs < lastUs) {
      backwards = path + ":" + std::to_string(r.line) + ": a damaged time (before the row above it)";
      return;
    }
    first = false;
    lastUs = r.timeUs;
    // A window whose letter is the marker is the frame rule's echo of a word
    // ending in 0xAA after another frame, not a frame: replaying that frame
    // makes it again.
    if (r.direction != monitor::Direction::Rx || r.letter == 0xAA) return;
    frames.push_back({static_cast<double>(r.timeUs) / 1e6, r.letter, r.raw});
  });
  if (error) *error = backwards.empty() ? got.error : backwards;
  return frames;
}

}  // namespace sim

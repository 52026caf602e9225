#pragma once
// What the simulated controller writes to its end of the line, and where it
// publishes that line.
//
// LineOut sends whole frames or none: a unit (a frame with any stray bytes
// before it) is taken only while nothing is waiting to go out; while the line
// is stalled (the reader is not reading and the terminal's buffer is full),
// new units are dropped whole and counted. What was taken always goes out in
// full as the line frees, so no frame is ever torn.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class LineOut {
 public:
  explicit LineOut(int fd) : fd_(fd) {}

  // Takes `unit` when the line is free, else drops it; returns whether taken.
  bool offer(const std::vector<std::uint8_t>& unit);
  // Writes what is waiting without blocking; returns whether anything still waits.
  bool flush();
  bool waiting() const { return sent_ < pending_.size(); }
  long dropped() const { return dropped_; }

 private:
  int fd_;
  std::vector<std::uint8_t> pending_;
  std::size_t sent_ = 0;
  long dropped_ = 0;
};

// Whether PATH is a symbolic link to a pseudo-terminal that is gone: a link an
// earlier simulator left behind.
bool isStaleLink(const std::string& path);
// --link PATH: makes PATH a symbolic link to the device. Only a stale link
// already at PATH is replaced; anything else there (a file, a folder, a link
// to one, a live simulator's link) is left untouched and refused. Returns an
// empty string on success, else the reason.
std::string publishLink(const std::string& path, const std::string& device);
// Removes PATH at exit, only while it is still our link to `device`.
void withdrawLink(const std::string& path, const std::string& device);

}  // namespace sim

#pragma once
// Pushes byte streams through the two frame readers of the system: the
// console's receive loop (over a stand-in port, one byte per tick, with tick
// passes on an empty queue in between) and the simulated controller's command
// parser (fed in chunks of random size), and checks them against a plain
// count of the five-byte windows that hold a frame.
//
// Streams mix random bytes with structured ones: whole telemetry and command
// frames with edge-case words (0, 0xFFFF, 0x8000, 0xAAAA, ...), chains of
// frames sharing markers, frames cut short and runs of 0xAA. A seed makes a
// run repeatable.

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct Stats {
  std::uint64_t bytes = 0;
  std::uint64_t windowsWithFrame = 0;   // by the plain count
  std::uint64_t telemetryDecoded = 0;   // frames the receive loop acted on
  std::uint64_t zeroPeriods = 0;        // division-by-zero errors raised
  std::uint64_t commandFrames = 0;      // frames the command parser returned
  std::vector<std::string> faults;      // disagreements, at most a few kept

  void fault(const std::string& what) {
    if (faults.size() < 20) faults.push_back(what);
  }
};

// The next `n` bytes of the stream for `seed`, starting at `offset` chunks in.
std::vector<std::uint8_t> makeStream(std::uint64_t seed, std::size_t n);

// Runs `total` bytes through both readers, in pieces of at most 1 MiB.
Stats run(std::uint64_t seed, std::uint64_t total);

}  // namespace fuzz

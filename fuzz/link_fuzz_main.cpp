// link_fuzz: pushes BYTES (default 10^8) of random and structured streams
// through the receive loop and the simulator's command parser, checks them,
// and prints the rate.
//   link_fuzz [BYTES] [SEED]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link_fuzz.h"

int main(int argc, char** argv) {
  const std::uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000ull;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  if (total == 0) {
    std::fprintf(stderr, "usage: link_fuzz [BYTES] [SEED]\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const fuzz::Stats s = fuzz::run(seed, total);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("bytes %llu in %.1f s: %.2f MB/s\n", static_cast<unsigned long long>(s.bytes), secs,
              static_cast<double>(s.bytes) / secs / 1e6);
  std::printf("frame windows %llu, telemetry decoded %llu (zero periods %llu), command frames %llu\n",
              static_cast<unsigned long long>(s.windowsWithFrame),
              static_cast<unsigned long long>(s.telemetryDecoded),
              static_cast<unsigned long long>(s.zeroPeriods), static_cast<unsigned long long>(s.commandFrames));
  for (const std::string& f : s.faults) std::printf("FAULT: %s\n", f.c_str());
  std::printf("%s\n", s.faults.empty() ? "no fault" : "FAULTS FOUND");
  return s.faults.empty() ? 0 : 1;
}

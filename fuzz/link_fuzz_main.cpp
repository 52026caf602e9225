// link_fuzz: pushes BYTES (default 10^8) of random and structured streams
// through the receive loop and the simulator's command parser, checks them,
// and prints the rate.
//   link_fuzz [BYTES] [SEED]

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link_fuzz.h"

namespace {
// A count as plain decimal digits only: "-5", "1e6" or "" are refused.
bool wholeNumber(const char* text, std::uint64_t& out) {
  if (!*text) return false;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  errno = 0;
  out = std::strtoull(text, nullptr, 10);
  return errno == 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::uint64_t total = 100000000ull, seed = 1;
  if (argc > 3 || (argc > 1 && (!wholeNumber(argv[1], total) || total == 0)) ||
      (argc > 2 && !wholeNumber(argv[2], seed))) {
    std::fprintf(stderr, "usage: link_fuzz [BYTES] [SEED]   (BYTES a whole number above 0, SEED a whole number)\n");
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

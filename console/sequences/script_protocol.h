#pragma once
// The few things the console and its script worker (brenvik-script) share:
// requests and answers are one JSON object a line, over a socket pair that
// the worker has as descriptor 3. The worker asks ({"op":"voltage","v":12});
// the console answers {"ok":true,...}, {"error":"why"} (thrown into the
// script) or {"stopped":true} (the run is over: the worker ends at once).
// The worker's last word may be {"op":"error","line":N,"message":"…"}, a
// script error, after which it exits with kScriptErrorStatus.

#include <cstddef>

namespace sequences {

constexpr int kWorkerFd = 3;
constexpr int kScriptErrorStatus = 3;
// A script file is read up to this size; a larger one (a link to /dev/zero)
// is refused by the worker.
constexpr std::size_t kMaxScriptBytes = 16u << 20;
// A request line longer than this ends the run as a script error.
constexpr std::size_t kMaxRequestBytes = 1u << 20;
// A log line or a mark is cut at this many characters (the worker sends at
// most one more, so that the console can tell it was cut).
constexpr int kMaxTextChars = 4096;
// The worker's limits: address space and open files.
constexpr unsigned long long kWorkerAddressSpace = 1ull << 30;
constexpr unsigned long kWorkerOpenFiles = 64;
// The worker's niceness (and the console's thread that answers it): below
// the line and the window.
constexpr int kWorkerNice = 10;

}  // namespace sequences

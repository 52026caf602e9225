#pragma once
// A recorded run opened whole for the plots: every row of a recording read
// into an unbounded trend model (the same conversions as the live plots,
// speed with the wheel diameter given), with its events, its clock and the
// port it was recorded on. A damaged row stops the reading: the rows before
// it are kept and the reason is in `error`.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "results.h"
#include "run_file.h"
#include "trend_model.h"

namespace runs {

// A mark's time and text.
struct Mark {
  std::int64_t timeUs;
  std::string text;
};

struct Run {
  std::string path;
  trends::TrendModel model{trends::TrendBuffer::Unbounded{}};
  std::int64_t startEpochUs = 0;  // the clock time of the recording's start
  std::int64_t firstUs = 0, lastUs = 0;  // the rows' times, after the start
  std::string port;   // from the first "port_opened" event; empty when none
  std::string script, serial;  // from the first sequence's start; empty when none
  std::vector<Mark> marks;  // in order
  std::vector<results::Point> points;  // the steady-state points a sequence took
  std::string error;  // a damaged row, or a file that is not a recording
  bool cancelled = false;
  std::uint64_t rows = 0;
  bool empty() const { return rows == 0; }
};

std::unique_ptr<Run> loadRun(const std::string& path, double wheelDiameterCm, ReadProgress* progress = nullptr);

// The rows of `path` from `fromUs` to `toUs` (both included), with its
// header, handed to `write` in large pieces; false (with the reason in
// `error`) when the file cannot be read whole or `write` fails.
bool copyRange(const std::string& path, std::int64_t fromUs, std::int64_t toUs,
               const std::function<bool(std::string_view)>& write, std::string* error);

}  // namespace runs

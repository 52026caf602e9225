#pragma once
// Reading a recording the console wrote, row by row, in one pass:
//   utc,time_s,direction,letter,quantity,raw,value,unit[,note]
// (eight columns before the `note` column came, nine since). The file is
// read in large blocks, never held whole, so opening an hour of the line's
// top rate costs the rows' use, not the file's size. Quoted fields (a note
// with a comma, a quote or a line end) are read back as written.
//
// The first damaged row stops the reading with the reason and its line
// number; every row before it has been handed on.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "line_monitor.h"

namespace runs {

struct Row {
  std::int64_t line = 0;    // where the row starts in the file, from 1 (the header)
  std::int64_t timeUs = 0;  // time_s, in microseconds after the recording's start
  monitor::Direction direction = monitor::Direction::Rx;
  bool hasFrame = false;    // rx and tx rows: letter and raw word
  std::uint8_t letter = 0;
  std::uint16_t raw = 0;
  std::string_view utc;       // as written
  std::string_view quantity;  // as written
  std::string_view value;     // as written (empty: none)
  std::string_view note;      // unquoted
  std::string_view text;      // the whole row as it stands in the file, line end included
  std::string_view header;    // the file's header line, without its line end
};

// An event row as the monitor gave it: its note, and the frame or the
// value it carries (a trip's tripping frame, a silence's length).
monitor::Sample eventSampleOf(const Row& r, const char* quantity, const std::string& note);

// Shared with a reader on another thread: how far it has read, and a way to
// stop it (a FIFO held open by a writer that never writes is given up within
// 100 ms of the cancel).
struct ReadProgress {
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> bytes{0};
};

struct ReadOutcome {
  std::string error;     // empty when the whole file was read
  bool cancelled = false;
  std::string header;    // the header line, without its line end
  std::uint64_t rows = 0;  // rows handed on
  std::int64_t startEpochUs = 0;  // the clock time of time_s 0 (from the first row), microseconds since 1970
  bool ok() const { return error.empty(); }
};

// Reads `path`, calling `row` for each row in order (the views are valid
// during the call only). The error names the file and the line:
// "run.csv:5: a damaged time 'x'".
ReadOutcome readRun(const std::string& path, const std::function<void(const Row&)>& row,
                    ReadProgress* progress = nullptr);

// The letter column's text back to its byte: "S", or "0x2C".
bool letterByte(std::string_view text, std::uint8_t& out);
// "2026-12-16T10:04:05.123Z" to microseconds since 1970; false when it is not such a time.
bool parseUtc(std::string_view text, std::int64_t& epochUs);

}  // namespace runs

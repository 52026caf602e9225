#pragma once
// Records the line monitor's samples to a CSV file (comma separator, "." as
// decimal point whatever the locale, LF line ends):
//   utc,time_s,direction,letter,quantity,raw,value,unit
// one row per frame in arrival order, both directions. Rows are buffered and
// written by a thread of the recorder's own at least once a second, at stop
// and at destruction, so writing never holds up the caller. A write that
// fails (a full disk, a file-size limit) stops the recording: every whole row
// written before stays, a partial last row is cut off, and the failure is
// reported once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "line_monitor.h"

namespace monitor {

extern const char* const kCsvHeader;  // without its line end

// One CSV row (with its LF) for a sample. `startUs` is the monotonic time the
// recording started; `utcOffsetUs` turns a monotonic time into microseconds
// since the Unix epoch.
std::string csvRow(const Sample& s, std::int64_t startUs, std::int64_t utcOffsetUs);
// ISO 8601 UTC with milliseconds: 2026-12-16T10:04:05.123Z.
std::string isoUtcMillis(std::int64_t epochUs);
// The shortest text that reads back to the same double, "." as decimal point.
std::string shortestText(double v);

class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Creates (or truncates) `path` and writes the header. Returns an empty
  // string on success, else the system's reason; nothing is recording then.
  std::string start(const std::string& path, std::int64_t nowUs);
  void add(const Sample& s);
  // Writes what is buffered and closes the file. Idempotent.
  void stop();

  bool recording() const { return recording_; }
  const std::string& path() const { return path_; }
  std::uint64_t rowsAdded() const { return rows_; }
  std::int64_t startedUs() const { return startUs_; }
  // The failure that stopped the recording, once: empty when none, or when
  // already taken.
  std::string takeFailure();
  // Whether the writer has failed (the caller then stops and reports).
  bool failed() const { return failed_; }

 private:
  void writerLoop();
  // Writes a chunk of whole rows; 0, or the errno that stopped it.
  int writeOut(const std::string& chunk);

  int fd_ = -1;
  std::string path_;
  bool recording_ = false;
  std::int64_t startUs_ = 0;
  std::int64_t utcOffsetUs_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t committed_ = 0;  // bytes of whole rows in the file

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  bool stopping_ = false;
  std::atomic<bool> failed_{false};
  std::string failure_;  // guarded by mutex_
  bool failureTaken_ = false;
  std::thread writer_;
};

}  // namespace monitor

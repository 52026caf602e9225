#pragma once
// Records the line monitor's samples to a CSV file (comma separator, "." as
// decimal point whatever the locale, LF line ends):
//   utc,time_s,direction,letter,quantity,raw,value,unit,note
// one row per frame in arrival order, both directions, and one per event
// (direction "event"). `value` is always a number or empty: a mode frame's
// value is its letter's character code, the letter itself in `note`. Rows are buffered and
// written by a thread of the recorder's own every kWriteEvery, at stop and at
// destruction, so writing never holds up the caller, and a crash of the
// console (whose page cache outlives it) loses at most that much. A write that
// fails (a full disk, a file-size limit, a reader gone) stops the recording:
// every whole row written before stays, a partial last row is cut off, and
// the failure is reported once.
//
// A target that stops taking writes (a FIFO nobody reads) never holds up the
// caller either: at most kMaxBacklogBytes of rows wait, rows beyond are
// dropped and counted, and stopping waits for the writer at most kStopGrace
// before it gives up on what is left.
//
// The file is never reached through a symbolic link: a link at the path is
// replaced by a new file, and only a regular file is truncated (a FIFO or a
// device is written as it is).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "pi_mutex.h"
#include <string>
#include <thread>

#include "line_monitor.h"

namespace monitor {

extern const char* const kCsvHeader;  // without its line end
constexpr std::size_t kCsvColumns = 9;

// One CSV row (with its LF) for a sample. `startUs` is the monotonic time the
// recording started; `utcOffsetUs` turns a monotonic time into microseconds
// since the Unix epoch.
std::string csvRow(const Sample& s, std::int64_t startUs, std::int64_t utcOffsetUs);
// ISO 8601 UTC with milliseconds: 2026-12-16T10:04:05.123Z.
std::string isoUtcMillis(std::int64_t epochUs);
// A CSV field: as it stands, or quoted (quotes doubled) when it holds a
// comma, a quote or a line end.
std::string csvField(const std::string& text);
// The shortest text that reads back to the same double, "." as decimal point.
std::string shortestText(double v);

class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  static constexpr std::size_t kMaxBacklogBytes = 8u << 20;
  static constexpr std::chrono::milliseconds kStopGrace{500};
  static constexpr std::chrono::milliseconds kWriteEvery{50};

  // Creates (or truncates) `path` and writes the header. Returns an empty
  // string on success, else the system's reason; nothing is recording then.
  // `exclusive`: only a file that is not there yet (else EEXIST's reason).
  std::string start(const std::string& path, std::int64_t nowUs, bool exclusive = false);
  void add(const Sample& s);
  // Writes what is buffered and closes the file. Idempotent.
  void stop();
  // From any thread, when the process is about to end without its usual
  // shutdown (a window that does not close): hands the writer what is
  // buffered and waits for it at most kStopGrace. The file is closed by the
  // process's end.
  void finishForExit();

  bool recording() const { return recording_; }
  // Waits, at most `within`, until the first `rows` rows added are in the
  // file (the writer writes what it has every kWriteEvery). False when
  // they are not: time out, stopped or failed.
  bool awaitRows(std::uint64_t rows, std::chrono::milliseconds within);
  const std::string& path() const { return path_; }
  std::uint64_t rowsAdded() const { return rows_; }
  // Rows dropped because the writer's backlog was full.
  std::uint64_t rowsDropped() const { return dropped_; }
  // Rows added that are not in the file (dropped, or after a failed write),
  // once the recording has stopped.
  std::uint64_t rowsLost() const;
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
  // Waits until the file takes more; false when given up (stop's grace over).
  bool awaitWritable();

  int fd_ = -1;
  std::string path_;
  std::atomic<bool> recording_{false};
  std::int64_t startUs_ = 0;
  std::int64_t utcOffsetUs_ = 0;
  std::atomic<std::uint64_t> rows_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::uint64_t committed_ = 0;  // bytes of whole rows in the file

  // With priority inheritance: the line thread adds rows under it, and a
  // writer holding it must never be pre-empted by a busy machine meanwhile.
  mutable realtime::PiMutex mutex_;
  std::condition_variable_any wake_;
  std::string pending_;
  std::size_t inWriter_ = 0;  // bytes the writer took from pending_ and has not written yet
  std::uint64_t pendingRows_ = 0;  // rows in pending_
  std::uint64_t writtenRows_ = 0;  // rows in the file
  bool stopping_ = false;
  bool writerDone_ = false;
  std::atomic<bool> abandon_{false};
  std::atomic<bool> failed_{false};
  std::string failure_;  // guarded by mutex_
  bool failureTaken_ = false;
  std::thread writer_;
};

}  // namespace monitor

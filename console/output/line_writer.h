#pragma once
// Text lines to a descriptor (standard output or error) from a thread of
// their own, through a bounded buffer: whoever writes a line never waits on
// the reader. A reader that does not read (a pipe or FIFO nobody drains, a
// terminal held by its flow control) costs lines, dropped and counted, never
// a wait: the run, its stop and its record go on. The descriptor's own flags
// are left alone (it may be shared with the parent): the thread waits for
// room with poll and writes at most PIPE_BUF bytes at a time, which a pipe
// takes whole without blocking.
//
// Thread-safe: any thread writes; the writer's thread only reads the buffer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace output {

class LineWriter {
 public:
  static constexpr std::size_t kDefaultBound = 1 << 20;  // 1 MiB waiting at most
  explicit LineWriter(int fd, std::size_t bound = kDefaultBound);
  // Whatever is still waiting after a short flush is dropped.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // `text` and a newline; dropped (and counted) when the buffer has no room.
  // Never waits for the reader.
  bool line(const std::string& text);
  // Waits until everything written so far has gone to the descriptor, at
  // most `within`; false when some is still waiting.
  bool flush(std::chrono::milliseconds within);
  // Lines dropped since the start.
  std::uint64_t dropped() const;

 private:
  void loop();

  const int fd_;
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable ready_, drained_;
  std::string waiting_;    // under mutex_
  bool writing_ = false;   // under mutex_: a chunk taken, not yet written
  bool quit_ = false;      // under mutex_
  std::uint64_t dropped_ = 0;  // under mutex_
  std::thread thread_;
};

}  // namespace output

/*
 * Callers append lines to a shared buffer under a mutex, and one thread takes them from its front
 * to the descriptor. line() wakes loop(), which sleeps while the buffer is empty; loop() wakes
 * flush() once it is empty again. The destructor flushes, raises quit_ and joins, in that order.
 */
#include "line_writer.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

namespace output {

namespace {
constexpr int kPollMs = 100;  // how often a writer waiting for room looks at quitting
}

// thread_ is declared last, so the mutex, conditions and buffer exist before loop() runs.
LineWriter::LineWriter(int fd, std::size_t bound) : fd_(fd), bound_(bound), thread_([this] { loop(); }) {}

LineWriter::~LineWriter() {
  flush(std::chrono::milliseconds(500));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  ready_.notify_all();
  thread_.join();
}

bool LineWriter::line(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The newline counts too: with a bound of 16384, sixteen waiting lines of 1023 characters fill
    // it.
    if (waiting_.size() + text.size() + 1 > bound_) {
      ++dropped_;
      return false;
    }
    waiting_.append(text);
    waiting_.push_back('\n');
  }
  ready_.notify_one();
  return true;
}

bool LineWriter::flush(std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> lock(mutex_);
  return drained_.wait_for(lock, within, [this] { return waiting_.empty() && !writing_; });
}

std::uint64_t LineWriter::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void LineWriter::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
    if (quit_) return;
    // A copy, since line() may grow the buffer while the lock is off; it only appends, so the
    // chunk stays at the front until erased.
    const std::string chunk = waiting_.substr(0, PIPE_BUF);
    writing_ = true;
    lock.unlock();
    // Room first, looked for again and again so that quitting is never held.
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, kPollMs);
    ssize_t n = 0;
    bool gone = false;
    if (ready > 0 && (p.revents & (POLLERR | POLLNVAL)) == 0) {
      n = ::write(fd_, chunk.data(), chunk.size());
      gone = n < 0 && errno != EAGAIN && errno != EINTR;
    } else if (ready > 0) {
      gone = true;
    }
    lock.lock();
    writing_ = false;
    if (n > 0) waiting_.erase(0, static_cast<std::size_t>(n));
    // A line partly written still has its newline here and counts as lost.
    if (gone) {
      // A reader that has gone (EPIPE, a closed descriptor): what waits is lost.
      for (char c : waiting_)
        if (c == '\n') ++dropped_;
      waiting_.clear();
    }
    if (waiting_.empty()) drained_.notify_all();
  }
}

}  // namespace output

#include "recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>

namespace monitor {

namespace {
const char* const kStalledReason = "the file takes no more data";
}  // namespace

const char* const kCsvHeader = "utc,time_s,direction,letter,quantity,raw,value,unit,note";

std::string shortestText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string isoUtcMillis(std::int64_t epochUs) {
  std::int64_t secs = epochUs / 1000000;
  std::int64_t micros = epochUs % 1000000;
  if (micros < 0) {
    micros += 1000000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micros / 1000));
  return buf;
}

namespace {
bool printableLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A letter or digit as it stands; any other byte as 0xHH, so that a stray
// comma, quote or control byte cannot break the row.
std::string letterText(std::uint8_t c) {
  if (printableLetter(c)) return std::string(1, static_cast<char>(c));
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", c);
  return buf;
}
}  // namespace

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csvRow(const Sample& s, std::int64_t startUs, std::int64_t utcOffsetUs) {
  std::string row = isoUtcMillis(s.timeUs + utcOffsetUs);
  row += ',';
  const std::int64_t rel = s.timeUs - startUs;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%lld.%06lld", rel < 0 ? "-" : "", static_cast<long long>(std::llabs(rel) / 1000000),
                static_cast<long long>(std::llabs(rel) % 1000000));
  row += buf;
  row += s.direction == Direction::Rx ? ",rx," : s.direction == Direction::Tx ? ",tx," : ",event,";
  if (s.hasFrame) row += letterText(s.letter);
  row += ',';
  row += s.quantity;
  row += ',';
  if (s.hasFrame) row += std::to_string(s.raw);
  row += ',';
  if (s.hasValue) row += shortestText(s.value);
  row += ',';
  row += s.unit;
  row += ',';
  row += csvField(s.note);
  row += '\n';
  return row;
}

Recorder::~Recorder() { stop(); }

std::string Recorder::start(const std::string& path, std::int64_t nowUs, bool exclusive) {
  stop();
  // A symbolic link at the path is replaced by the file, never written
  // through; a link made in between makes the open fail (O_NOFOLLOW).
  struct stat st {};
  if (!exclusive && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) != 0)
    return std::strerror(errno);
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (exclusive ? O_EXCL : 0), 0666);
  if (fd < 0) return std::strerror(errno == ELOOP ? EEXIST : errno);
  // Only a regular file is emptied; a FIFO or a device is written as it is.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return std::strerror(err);
  }
  // The descriptor stays non-blocking: a target that stops taking writes
  // must not pin the writer beyond stop's grace.
  fd_ = fd;
  path_ = path;
  startUs_ = nowUs;
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  utcOffsetUs_ = wall - LineMonitor::nowUs();
  rows_ = 0;
  pendingRows_ = writtenRows_ = 0;
  dropped_ = 0;
  committed_ = 0;
  failed_ = false;
  failure_.clear();
  failureTaken_ = false;
  stopping_ = false;
  writerDone_ = false;
  abandon_ = false;
  // Beyond a file-size limit a write fails with EFBIG, and a reader gone
  // gives EPIPE; the signals that come with them would end the program.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  if (const int err = writeOut(std::string(kCsvHeader) + "\n")) {
    ::close(fd_);
    fd_ = -1;
    return std::strerror(err);
  }
  recording_ = true;
  writer_ = std::thread(&Recorder::writerLoop, this);
  return {};
}

void Recorder::add(const Sample& s) {
  if (!recording_ || failed_) return;
  std::string row = csvRow(s, startUs_, utcOffsetUs_);
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  if (pending_.size() + inWriter_ + row.size() > kMaxBacklogBytes) {
    ++dropped_;
    return;
  }
  pending_ += row;
  ++pendingRows_;
  ++rows_;
}

std::uint64_t Recorder::rowsLost() const {
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  return rows_ > writtenRows_ ? rows_ - writtenRows_ : 0;
}

bool Recorder::awaitRows(std::uint64_t rows, std::chrono::milliseconds within) {
  std::unique_lock<realtime::PiMutex> lock(mutex_);
  wake_.wait_for(lock, within, [&] { return writtenRows_ >= rows || writerDone_ || failed_; });
  return writtenRows_ >= rows;
}

void Recorder::writerLoop() {
  std::unique_lock<realtime::PiMutex> lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, kWriteEvery, [this] { return stopping_; });
    std::string chunk;
    chunk.swap(pending_);
    inWriter_ = chunk.size();  // still counted in the backlog's bound until written
    const std::uint64_t chunkRows = pendingRows_;
    pendingRows_ = 0;
    const bool last = stopping_;
    lock.unlock();
    const int err = chunk.empty() ? 0 : writeOut(chunk);
    lock.lock();
    inWriter_ = 0;
    const bool ok = err == 0;
    if (ok) {
      writtenRows_ += chunkRows;
      wake_.notify_all();  // whoever awaits rows
    }
    if (!ok) {
      failure_ = err == ETIMEDOUT ? kStalledReason : std::strerror(err);
      failed_ = true;
      pending_.clear();
      pendingRows_ = 0;
    }
    if (last || !ok) {
      writerDone_ = true;
      lock.unlock();
      wake_.notify_all();
      return;
    }
  }
}

bool Recorder::awaitWritable() {
  while (!abandon_) {
    pollfd p{fd_, POLLOUT, 0};
    const int r = ::poll(&p, 1, 50);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // the write says what is wrong
  }
  return false;
}

int Recorder::writeOut(const std::string& chunk) {
  std::size_t done = 0;
  while (done < chunk.size()) {
    const ssize_t n = ::write(fd_, chunk.data() + done, chunk.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (awaitWritable()) continue;
      errno = ETIMEDOUT;  // stop gave up on a target that took nothing more
    }
    const int err = n == 0 ? EIO : errno;
    // Keep only whole rows: cut the file back to the last line end written.
    std::uint64_t keep = committed_;
    if (done > 0) {
      const std::size_t whole = chunk.rfind('\n', done - 1);
      if (whole != std::string::npos) keep += whole + 1;
    }
    if (::ftruncate(fd_, static_cast<off_t>(keep)) == 0) committed_ = keep;
    return err;
  }
  committed_ += chunk.size();
  return 0;
}

void Recorder::stop() {
  if (!recording_) return;
  {
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  {
    // A moment for the last rows; a target that takes nothing more is given up.
    std::unique_lock<realtime::PiMutex> lock(mutex_);
    if (!wake_.wait_for(lock, kStopGrace, [this] { return writerDone_; })) abandon_ = true;
  }
  if (writer_.joinable()) writer_.join();
  if (::close(fd_) != 0 && !failed_) {
    failure_ = std::strerror(errno);
    failed_ = true;
  }
  fd_ = -1;
  recording_ = false;
}

void Recorder::finishForExit() {
  if (!recording_) return;
  std::unique_lock<realtime::PiMutex> lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  wake_.wait_for(lock, kStopGrace, [this] { return writerDone_; });
}

std::string Recorder::takeFailure() {
  if (!failed_ || failureTaken_) return {};
  failureTaken_ = true;
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  return failure_;
}

}  // namespace monitor

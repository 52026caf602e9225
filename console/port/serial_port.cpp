#include "serial_port.h"
#include "handoff.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tty_holders.h"
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

#include "last_gasp.h"
#include "link_frame.h"

namespace {
QString g_comDevice[2];  // set from the command line
}

void setComDevice(const QString& comName, const QString& path) {
  const bool second = comName.compare(QLatin1String("Com2"), Qt::CaseInsensitive) == 0;
  g_comDevice[second ? 1 : 0] = path;
}

QString devicePathFor(const QString& comName) {
  const bool first = comName.compare(QLatin1String("Com1"), Qt::CaseInsensitive) == 0;
  const bool second = comName.compare(QLatin1String("Com2"), Qt::CaseInsensitive) == 0;
  if (!first && !second) return comName;
  if (!g_comDevice[second ? 1 : 0].isEmpty()) return g_comDevice[second ? 1 : 0];
#ifdef Q_OS_WIN
  return comName.toUpper();
#else
  const QByteArray fromEnv = qgetenv(second ? "BRENVIK_COM2" : "BRENVIK_COM1");
  if (!fromEnv.isEmpty()) return QString::fromLocal8Bit(fromEnv);
  return second ? QStringLiteral("/dev/ttyS1") : QStringLiteral("/dev/ttyS0");
#endif
}

#ifndef Q_OS_WIN
namespace {
// A look at the device before Qt opens it: whether another program holds it
// in a way the platform can tell, an advisory lock (flock) or exclusive mode
// (TIOCEXCL; a non-root opener is refused by the kernel itself, root is not).
// The descriptor stays open until the port has its own, so that the line is
// not hung up in between.
class DeviceProbe {
 public:
  explicit DeviceProbe(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
      why_ = QString::fromLocal8Bit(std::strerror(errno));
      return;
    }
    if (!S_ISCHR(st.st_mode)) {
      why_ = QStringLiteral("not a character device");
      return;
    }
    fd_ = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) why_ = errno == EBUSY ? QStringLiteral("in use by another program")
                                       : QString::fromLocal8Bit(std::strerror(errno));
  }
  ~DeviceProbe() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeviceProbe(const DeviceProbe&) = delete;
  DeviceProbe& operator=(const DeviceProbe&) = delete;

  bool free() {
    if (fd_ < 0) return false;
    // Exclusive mode that no live process stands behind (its holder was
    // killed) does not lock the operator out.
    int exclusive = 0;
    const bool held = (::ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive && !tty::staleExclusive(fd_, false)) ||
                      ::flock(fd_, LOCK_EX | LOCK_NB) != 0;
    if (held) {
      why_ = QStringLiteral("in use by another program");
      return false;
    }
    ::flock(fd_, LOCK_UN);
    return true;
  }
  // Why the device is not free.
  const QString& why() const { return why_; }

 private:
  int fd_ = -1;
  QString why_;
};
}  // namespace
#endif

#ifdef Q_OS_LINUX
namespace {
// A USB adapter holds received bytes up to 16 ms unless asked for low
// latency; a driver without the request (a pseudo-terminal) is left as it is.
void askLowLatency(int fd) {
  serial_struct ss {};
  if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
  if (ss.flags & ASYNC_LOW_LATENCY) return;
  ss.flags |= ASYNC_LOW_LATENCY;
  ::ioctl(fd, TIOCSSERIAL, &ss);
}
}  // namespace
#endif

// ------------------------------------------------------------ the line thread

// The device, on the line thread: the QSerialPort, its readiness, its
// errors and the line tick. Everything here runs on that thread.
class SerialPort::Line : public QObject {
 public:
  explicit Line(SerialPort& owner) : owner_(owner) {
    device_.setReadBufferSize(0);  // the 4096-byte queue does the bounding
    QObject::connect(&device_, &QSerialPort::readyRead, this, [this] { pump(); });
    QObject::connect(&device_, &QSerialPort::errorOccurred, this,
                     [this](QSerialPort::SerialPortError e) { onError(e); });
    tick_.setInterval(kLineTick);
    QObject::connect(&tick_, &QTimer::timeout, this, [this] {
      if (owner_.onLineTick) owner_.onLineTick();
    });
  }

  // Opens `path` with the line settings; the failure's reason, or empty.
  QString open(const QString& given) {
    last_gasp::prepareThisThread();
    // A relative path is the working folder's (Qt would take it under /dev);
    // a bare name ("ttyUSB0") stays Qt's.
    const QString path = given.contains(QLatin1Char('/')) && QDir::isRelativePath(given)
                             ? QDir::current().absoluteFilePath(given)
                             : given;
#ifndef Q_OS_WIN
    // Missing, not a character device, or held by another program: refused.
    DeviceProbe probe(QFile::encodeName(path));
    if (!probe.free()) return probe.why();
#endif
    device_.setPortName(path);
    device_.setBaudRate(kBaudRate);
    device_.setDataBits(QSerialPort::Data8);
    device_.setParity(QSerialPort::NoParity);
    device_.setStopBits(QSerialPort::OneStop);
    device_.setFlowControl(QSerialPort::NoFlowControl);
    if (!device_.open(QIODevice::ReadWrite)) {
      const QString why = device_.error() == QSerialPort::PermissionError ? QStringLiteral("permission denied")
                                                                          : device_.errorString();
      device_.clearError();
      return why;
    }
#ifndef Q_OS_WIN
    // Our own advisory lock while open, as other serial tools take one, so
    // that they refuse the device too.
    if (::flock(static_cast<int>(device_.handle()), LOCK_EX | LOCK_NB) != 0) {
      device_.close();
      device_.clearError();
      return QStringLiteral("in use by another program");
    }
#endif
    // A pseudo-terminal refuses the modem lines; that does not undo the open.
    device_.setDataTerminalReady(true);
    device_.setRequestToSend(true);
    device_.clear(QSerialPort::Input);
    device_.clearError();
    {
      std::lock_guard<realtime::PiMutex> lock(owner_.rxMutex_);
      owner_.rxHead_ = owner_.rxCount_ = 0;
      owner_.lost_ = false;
    }
    owner_.overruns_ = 0;
#ifdef Q_OS_LINUX
    askLowLatency(static_cast<int>(device_.handle()));
#endif
    {
      std::lock_guard<realtime::PiMutex> lock(owner_.writeMutex_);
      owner_.fd_ = static_cast<int>(device_.handle());
      owner_.resetTxLocked();
      owner_.wireFreeAt_ = {};
      owner_.txDropped_ = 0;
      owner_.txMerged_ = 0;
      last_gasp::setPortFd(owner_.fd_);
    }
    tick_.start();
    return {};
  }

  void close() {
    if (!device_.isOpen()) return;
    tick_.stop();
    detachWriter();
    if (!owner_.lost_) device_.clear(QSerialPort::Input);
    device_.close();
    device_.clearError();
    clearQueue();
  }

 private:
  void detachWriter() { owner_.detachWriter(); }
  void clearQueue() {
    std::lock_guard<realtime::PiMutex> lock(owner_.rxMutex_);
    owner_.rxHead_ = owner_.rxCount_ = 0;
  }

  void pump() {
    if (!device_.isOpen() || owner_.lost_) return;
    char chunk[512];
    qint64 n;
    while ((n = device_.read(chunk, sizeof chunk)) > 0) {
      std::size_t dropped = 0;
      {
        std::lock_guard<realtime::PiMutex> lock(owner_.rxMutex_);
        for (qint64 i = 0; i < n; ++i) {
          if (owner_.rxCount_ == kRxQueueSize) {
            dropped = static_cast<std::size_t>(n - i);
            break;
          }
          owner_.rx_[static_cast<std::size_t>((owner_.rxHead_ + owner_.rxCount_) % kRxQueueSize)] =
              static_cast<std::uint8_t>(chunk[i]);
          ++owner_.rxCount_;
        }
      }
      owner_.rxReady_.notify_all();
      owner_.overruns_ += dropped;
      if (owner_.onReceived)
        owner_.onReceived(reinterpret_cast<const std::uint8_t*>(chunk), static_cast<std::size_t>(n), dropped);
    }
  }

  void onError(QSerialPort::SerialPortError error) {
    // Time-outs of a wait and refused modem lines are not fatal. A read or
    // write that fails may mean the device is gone: Qt 6.4 reports a vanished
    // pseudo-terminal as a ReadError repeated on every event-loop pass, a
    // removed adapter as a ResourceError. But Qt reports a read that found
    // nothing to read (EAGAIN) as a ResourceError too: the line itself says
    // which it is.
    const bool fatal = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                       error == QSerialPort::WriteError;
    if (!fatal || !device_.isOpen() || owner_.lost_) return;
#ifndef Q_OS_WIN
    pollfd p{static_cast<int>(device_.handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
      device_.clearError();  // still there: a spurious report
      return;
    }
#endif
    owner_.lost_ = true;
    tick_.stop();
    detachWriter();
    device_.close();
    device_.clearError();
    clearQueue();
    owner_.rxReady_.notify_all();
    realtime::post(&owner_, [o = &owner_] { o->finishLoss(); });
  }

  SerialPort& owner_;
  QSerialPort device_{this};
  QTimer tick_{this};
};

// ------------------------------------------------------------ the port

SerialPort::SerialPort(QObject* parent) : QObject(parent) {
  line_ = new Line(*this);
  line_->moveToThread(&thread_);
  thread_.setObjectName(QStringLiteral("line"));
  thread_.start(QThread::TimeCriticalPriority);
  realtime::call(line_, [this] { lineTid_ = static_cast<pid_t>(::syscall(SYS_gettid)); });
  std::promise<void> writerUp;
  writer_ = std::thread([this, &writerUp] {
    writerTid_ = static_cast<pid_t>(::syscall(SYS_gettid));
    writerUp.set_value();
    writerLoop();
  });
  writerUp.get_future().wait();
}

SerialPort::~SerialPort() {
  blockSignals(true);  // nobody hears of a close at destruction
  Close();
  realtime::call(line_, [l = line_] { delete l; });
  thread_.quit();
  thread_.wait();
  {
    std::lock_guard<realtime::PiMutex> lock(writeMutex_);
    txQuit_ = true;
  }
  txReady_.notify_all();
  writer_.join();
}

void SerialPort::wakeRead() {
  {
    std::lock_guard<realtime::PiMutex> lock(rxMutex_);
    woken_ = true;
  }
  rxReady_.notify_all();
}

int SerialPort::Open() {
  if (open_) return 0;
  failure_.clear();
  const QString path = devicePathFor(comName_);
  QString why;
  realtime::call(line_, [this, &why, path] { why = line_->open(path); });
  if (!why.isEmpty()) {
    failure_ = why;
    return -1;
  }
  open_ = true;
  emit openChanged(true);
  return 0;
}

void SerialPort::Close() {
  if (!open_) return;
  {
    // A stop still waiting for a stalled device is given its chance first:
    // closing the port never throws a switch-off away unseen.
    std::unique_lock<realtime::PiMutex> lock(writeMutex_);
    txProgress_.wait_for(lock, kStopOnClose, [this] { return lineDone_ >= lineAsked_ || fd_ < 0; });
  }
  open_ = false;
  realtime::call(line_, [this] { line_->close(); });
  emit openChanged(false);
}

void SerialPort::finishLoss() {
  if (!open_ || !lost_) return;
  open_ = false;
  emit openChanged(false);
  emit deviceLost();
}

// ------------------------------------------------------------ the writer

namespace {
bool isSetpoint(std::uint8_t letter) { return letter == wire::VoltageSetpoint || letter == wire::PhaseAdvance; }
// The frames a script's calls may merge: its setpoints and its modes.
bool mergeable(const std::uint8_t* bytes, std::size_t n) {
  return n == wire::kFrameSize && (isSetpoint(bytes[1]) || bytes[1] == wire::ModeSelect);
}
}  // namespace

std::optional<SerialPort::TxFrame> SerialPort::TxFrame::of(const std::uint8_t* bytes, std::size_t n) {
  TxFrame f;
  if (n == 0 || n > f.bytes.size()) return std::nullopt;
  std::copy(bytes, bytes + n, f.bytes.begin());
  f.n = static_cast<std::uint8_t>(n);
  return f;
}

void SerialPort::resetTxLocked() {
  txQueue_.clear();
  txQueuedBytes_ = 0;
  lineFrame_.reset();
  torn_.reset();
  lineDone_ = lineAsked_;  // no stop waits for a descriptor that is not there any more
}

void SerialPort::dropQueueLocked() {
  txDropped_ += txQueue_.size();
  txQueue_.clear();
  txQueuedBytes_ = 0;
}

bool SerialPort::coalesceLocked(const TxFrame& f) {
  const std::uint8_t letter = f.bytes[1];
  if (letter == wire::ModeSelect) {
    // Back from the newest queued frame over the script's own: earlier modes
    // and the voltages sent in them are superseded by this mode.
    auto tail = txQueue_.end();
    while (tail != txQueue_.begin() && std::prev(tail)->merge) --tail;
    for (auto q = tail; q != txQueue_.end();) {
      if (q->bytes[1] == wire::ModeSelect || q->bytes[1] == wire::VoltageSetpoint) {
        txQueuedBytes_ -= q->n;
        q = txQueue_.erase(q);
        ++txMerged_;
      } else {
        ++q;
      }
    }
    return false;
  }
  // A setpoint: back over the script's own frames to the queued one of its
  // kind; a voltage never passes a mode (it belongs to the mode before it).
  for (auto q = txQueue_.rbegin(); q != txQueue_.rend() && q->merge; ++q) {
    if (q->bytes[1] == letter) {
      *q = f;  // the newest value of its kind goes out in the old one's place
      ++txMerged_;
      return true;
    }
    if (letter == wire::VoltageSetpoint && q->bytes[1] == wire::ModeSelect) break;
  }
  return false;
}

bool SerialPort::enqueue(const std::uint8_t* bytes, std::size_t n) {
  std::optional<TxFrame> made = TxFrame::of(bytes, n);
  if (!made) return false;
  {
    std::lock_guard<realtime::PiMutex> lock(writeMutex_);
    if (fd_ < 0 || windowHeld_) return false;
    TxFrame& f = *made;
    f.merge = coalesce_ && mergeable(bytes, n);
    if (f.merge && coalesceLocked(f)) return true;
    if (txQueuedBytes_ + static_cast<int>(n) > kTxQueueSize) {
      ++txDropped_;
      return false;
    }
    txQueue_.push_back(f);
    txQueuedBytes_ += static_cast<int>(n);
  }
  txReady_.notify_all();
  return true;
}

std::size_t SerialPort::writeToDevice(int fd, const TxFrame& f, std::size_t from) {
  std::size_t out = 0;
#ifndef Q_OS_WIN
  // One write for the whole frame: nothing (the last gasp included) can land
  // inside it. A device that takes only part of it (a far end that stopped
  // reading) gets the rest as room comes, each wait at most the time-out;
  // what it has not taken by then is the writer's to finish later.
  while (from + out < f.n) {
    const ssize_t n = ::write(fd, f.bytes.data() + from + out, f.n - from - out);
    if (n > 0) {
      out += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(kWriteTimeout.count())) <= 0) break;
  }
#else
  (void)fd;
  (void)f;
  (void)from;
#endif
  return out;
}

bool SerialPort::lineFreeLocked() {
  if (fd_ < 0 || writing_ || std::chrono::steady_clock::now() < wireFreeAt_) return false;
#ifdef TIOCOUTQ
  int pending = 0;
  if (::ioctl(fd_, TIOCOUTQ, &pending) == 0 && pending > 0) {
    // A real UART still shifting bytes out (or a slower line than ours).
    wireFreeAt_ = std::chrono::steady_clock::now() + kByteTime * std::min(pending, 64);
    return false;
  }
#endif
  return true;
}

std::size_t SerialPort::writeFrameLocked(std::unique_lock<realtime::PiMutex>& lock, InFlight job) {
  const int fd = fd_;
  writing_ = true;
  lock.unlock();
  const std::size_t out = writeToDevice(fd, job.f, job.sent);
  job.sent = static_cast<std::uint8_t>(job.sent + out);
  const bool whole = job.sent == job.f.n;
  // The taps in wire order (one write at a time: writing_), once the frame
  // is whole on the wire.
  if (whole) {
    if (job.f.n > 1 && onFrameWritten) onFrameWritten(job.f.bytes.data(), job.f.n);
    else if (onWritten)
      for (std::size_t i = 0; i < job.f.n; ++i) onWritten(job.f.bytes[i]);
  }
  lock.lock();
  writing_ = false;
  // Behind what the line still carries (a stop written right behind the frame in flight).
  wireFreeAt_ = std::max(wireFreeAt_, std::chrono::steady_clock::now()) + kByteTime * static_cast<int>(out);
  torn_.reset();
  if (!whole && fd_ == fd) {
    if (job.sent > 0) {
      torn_ = job;  // finished before anything else once the device takes bytes again
    } else if (job.line) {
      // Not begun: still the stop waiting, unless a newer one took its place.
      if (!lineFrame_ && job.serial == lineAsked_) lineFrame_ = job.f;
    } else if (lineFrame_) {
      ++txDropped_;  // not begun, and a stop asked meanwhile passes it
    } else {
      txQueue_.push_front(job.f);  // not begun: back where a stop (or a newer setpoint) can pass it
      txQueuedBytes_ += job.f.n;
    }
  }
  if (whole && job.line) {
    lineDone_ = std::max(lineDone_, job.serial);
    lineOk_ = true;
  }
  txProgress_.notify_all();
  return out;
}

void SerialPort::writerLoop() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<realtime::PiMutex> lock(writeMutex_);
  while (!txQuit_) {
    if (fd_ < 0 || (!torn_ && !lineFrame_ && txQueue_.empty())) {
      txReady_.wait(lock);
      continue;
    }
    if (writing_) {  // a stop going out from the thread that asked for it
      txProgress_.wait(lock);
      continue;
    }
    if (torn_) {
      // The device took part of a frame: its rest before anything else.
      writeOrBackOff(lock, *torn_);
      continue;
    }
    if (lineFrame_) {
      // A stop does not wait for the line: the device holds at most the
      // frame in flight, and the stop goes in right behind it.
      const InFlight job{*lineFrame_, 0, true, lineAsked_};
      lineFrame_.reset();
      writeOrBackOff(lock, job);
      continue;
    }
    // The line still carries the last frame: the next one waits here, where
    // a stop can pass it, not in the device's queue.
    if (Clock::now() < wireFreeAt_) {
      // A copy: the wait reads its deadline with the lock let go, while a
      // stop written from another thread moves wireFreeAt_.
      const Clock::time_point until = wireFreeAt_;
      txReady_.wait_until(lock, until);
      continue;
    }
    if (!lineFreeLocked()) continue;  // the device's queue not empty yet: wireFreeAt_ moved on
    InFlight job;
    job.f = txQueue_.front();
    txQueue_.pop_front();
    txQueuedBytes_ -= job.f.n;
    writeOrBackOff(lock, job);
  }
}

void SerialPort::writeOrBackOff(std::unique_lock<realtime::PiMutex>& lock, const InFlight& job) {
  // A device that takes nothing has had its time-out's wait in the write;
  // one that refuses at once (gone, its loss not yet noticed) is tried
  // again after the same time, not in a loop.
  const auto began = std::chrono::steady_clock::now();
  if (writeFrameLocked(lock, job) > 0 || !(torn_ || lineFrame_ || !txQueue_.empty())) return;
  if (std::chrono::steady_clock::now() - began < kWriteTimeout / 2) txReady_.wait_for(lock, kWriteTimeout);
}

void SerialPort::detachWriter() {
  std::unique_lock<realtime::PiMutex> lock(writeMutex_);
  // A write under way finishes first: no byte reaches a descriptor number
  // that the system may hand out again once the device is closed.
  txProgress_.wait(lock, [this] { return !writing_; });
  fd_ = -1;
  resetTxLocked();
  lineOk_ = false;
  last_gasp::setPortFd(-1);
  txProgress_.notify_all();
}

void SerialPort::clearWriterTaps() {
  std::unique_lock<realtime::PiMutex> lock(writeMutex_);
  txProgress_.wait(lock, [this] { return !writing_; });
  // The writer reads them only while writing_ is set, which it sets under this lock.
  onWritten = nullptr;
  onFrameWritten = nullptr;
}

int SerialPort::txQueued() {
  std::lock_guard<realtime::PiMutex> lock(writeMutex_);
  return txQueuedBytes_ + (lineFrame_ ? lineFrame_->n : 0) + (torn_ ? torn_->f.n - torn_->sent : 0);
}

bool SerialPort::waitWritten(std::chrono::milliseconds within) {
  std::unique_lock<realtime::PiMutex> lock(writeMutex_);
  return txProgress_.wait_for(lock, within, [this] {
    return fd_ < 0 || txQuit_ || (txQueue_.empty() && !lineFrame_ && !torn_ && !writing_);
  });
}

bool SerialPort::WriteByte(std::uint8_t byte) { return enqueue(&byte, 1); }

void SerialPort::WriteFrame(const std::uint8_t* bytes, std::size_t n) { enqueue(bytes, n); }

void SerialPort::holdWindowWrites() {
  std::lock_guard<realtime::PiMutex> lock(writeMutex_);
  windowHeld_ = true;
}

bool SerialPort::WriteSwitchOff(const std::uint8_t* bytes, std::size_t n) {
  // Held: the line's own stop went out (a trip, a quit signal), and the
  // window, catching up, asks for the same switch-off: it is not written twice.
  if (windowHeld_) return false;
  return writeLineFrame(bytes, n, false);
}

bool SerialPort::stopPending() {
  std::lock_guard<realtime::PiMutex> lock(writeMutex_);
  return lineDone_ < lineAsked_;
}

bool SerialPort::writeLineFrame(const std::uint8_t* bytes, std::size_t n, bool holdWindow) {
  const std::optional<TxFrame> f = TxFrame::of(bytes, n);
  if (!f) return false;
  std::unique_lock<realtime::PiMutex> lock(writeMutex_);
  if (holdWindow) windowHeld_ = true;
  if (fd_ < 0) return false;
  // Everything queued is passed and dropped; the same frame still waiting
  // (or half taken by a stalled device) is this one.
  dropQueueLocked();
  const bool again = (lineFrame_ && lineFrame_->bytes == f->bytes) ||
                     (torn_ && torn_->line && torn_->serial > lineDone_ && torn_->f.bytes == f->bytes);
  if (!again) {
    ++lineAsked_;
    lineFrame_ = f;
  }
  const std::uint64_t mine = lineAsked_;
  if (lineFrame_ && !writing_ && !torn_) {
    // No write under way: out from here, now, right behind the frame in
    // flight (the only one the device may hold).
    const InFlight job{*lineFrame_, 0, true, mine};
    lineFrame_.reset();
    writeFrameLocked(lock, job);
  }
  txReady_.notify_all();
  // Out within a frame's time; a device that takes nothing (a far end gone
  // quiet with its queue full) keeps it pending, the asker waits no longer.
  txProgress_.wait_for(lock, kLineFrameWait, [this, mine] { return lineDone_ >= mine || fd_ < 0 || txQuit_; });
  return lineDone_ >= mine && lineOk_ && fd_ >= 0;
}

bool SerialPort::ReadByte(std::uint8_t& byte) {
  if (!open_) return false;
  std::unique_lock<realtime::PiMutex> lock(rxMutex_);
  if (rxCount_ == 0 && !lost_ && !woken_)
    rxReady_.wait_for(lock, kReadTimeout, [this] { return rxCount_ > 0 || lost_ || woken_; });
  woken_ = false;
  if (lost_) {
    lock.unlock();
    finishLoss();
    return false;
  }
  if (rxCount_ == 0) {
    byte = 0;
    return false;
  }
  byte = rx_[static_cast<std::size_t>(rxHead_)];
  rxHead_ = (rxHead_ + 1) % kRxQueueSize;
  --rxCount_;
  return true;
}

int SerialPort::RxCount() {
  if (!open_) return -1;
  std::lock_guard<realtime::PiMutex> lock(rxMutex_);
  return rxCount_;
}

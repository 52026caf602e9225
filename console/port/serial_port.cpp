#include "serial_port.h"

#ifdef Q_OS_LINUX
#include <sys/eventfd.h>
#endif

#include <QFile>
#include <QMetaObject>
#include <QtGlobal>
#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tty_holders.h"
#endif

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

SerialPort::SerialPort(QObject* parent) : QObject(parent) {
#ifdef Q_OS_LINUX
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
#endif
  port_.setReadBufferSize(0);  // the 4096-byte queue below does the bounding
  connect(&port_, &QSerialPort::readyRead, this, &SerialPort::pump);
  connect(&port_, &QSerialPort::errorOccurred, this, &SerialPort::onError);
}

SerialPort::~SerialPort() {
  blockSignals(true);  // nobody hears of a close at destruction
  Close();
#ifdef Q_OS_LINUX
  if (wakeFd_ >= 0) ::close(wakeFd_);
#endif
}

void SerialPort::wakeRead() {
#ifdef Q_OS_LINUX
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
#endif
}

bool SerialPort::waitReadable() {
#ifdef Q_OS_LINUX
  if (wakeFd_ >= 0) {
    pollfd p[2] = {{static_cast<int>(port_.handle()), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int r;
    do r = ::poll(p, 2, static_cast<int>(kReadTimeout.count()));
    while (r < 0 && errno == EINTR);
    if (p[1].revents & POLLIN) {
      std::uint64_t woken;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &woken, sizeof woken);
    }
    // Whatever the device said (bytes, a hang-up, an error), Qt reads it now.
    return r > 0 && p[0].revents != 0 && port_.waitForReadyRead(0);
  }
#endif
  return port_.waitForReadyRead(static_cast<int>(kReadTimeout.count()));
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

int SerialPort::Open() {
  if (open_) return 0;
  failure_.clear();
  const QString path = devicePathFor(comName_);
#ifndef Q_OS_WIN
  // Missing, not a character device, or held by another program: refused.
  DeviceProbe probe(QFile::encodeName(path));
  if (!probe.free()) {
    failure_ = probe.why();
    return -1;
  }
#endif
  port_.setPortName(path);
  port_.setBaudRate(kBaudRate);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);
  if (!port_.open(QIODevice::ReadWrite)) {
    failure_ = port_.error() == QSerialPort::PermissionError ? QStringLiteral("permission denied")
                                                             : port_.errorString();
    port_.clearError();
    return -1;
  }
#ifndef Q_OS_WIN
  // Our own advisory lock while open, as other serial tools take one, so that
  // they refuse the device too.
  if (::flock(static_cast<int>(port_.handle()), LOCK_EX | LOCK_NB) != 0) {
    failure_ = QStringLiteral("in use by another program");
    port_.close();
    port_.clearError();
    return -1;
  }
#endif
  // A pseudo-terminal refuses the modem lines; that does not undo the open.
  port_.setDataTerminalReady(true);
  port_.setRequestToSend(true);
  port_.clear(QSerialPort::Input);
  port_.clearError();
  open_ = true;
  lost_ = false;
  rxHead_ = rxCount_ = 0;
  overruns_ = 0;
  emit openChanged(true);
  return 0;
}

void SerialPort::Close() {
  if (!open_) return;
  open_ = false;
  if (!lost_) port_.clear(QSerialPort::Input);
  port_.close();
  port_.clearError();
  rxHead_ = rxCount_ = 0;
  emit openChanged(false);
}

void SerialPort::pump() {
  if (!open_ || lost_) return;
  char chunk[512];
  qint64 n;
  while ((n = port_.read(chunk, sizeof chunk)) > 0) {
    std::size_t dropped = 0;
    for (qint64 i = 0; i < n; ++i) {
      if (rxCount_ == kRxQueueSize) {
        dropped = static_cast<std::size_t>(n - i);
        overruns_ += dropped;
        break;
      }
      rx_[static_cast<std::size_t>((rxHead_ + rxCount_) % kRxQueueSize)] =
          static_cast<std::uint8_t>(chunk[i]);
      ++rxCount_;
    }
    if (onReceived) onReceived(reinterpret_cast<const std::uint8_t*>(chunk), static_cast<std::size_t>(n), dropped);
  }
}

void SerialPort::onError(QSerialPort::SerialPortError error) {
  // Time-outs of a wait and refused modem lines are not fatal. A read or write
  // that fails may mean the device is gone: Qt 6.4 reports a vanished
  // pseudo-terminal as a ReadError repeated on every event-loop pass, a removed
  // adapter as a ResourceError. But Qt reports a read that found nothing to
  // read (EAGAIN, after a readiness another wait already consumed) as a
  // ResourceError too: the line itself says which it is. The close is
  // deferred: this may run inside QSerialPort's own call.
  const bool fatal = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                     error == QSerialPort::WriteError;
  if (!fatal || !open_ || lost_) return;
#ifndef Q_OS_WIN
  pollfd p{static_cast<int>(port_.handle()), POLLIN, 0};
  if (::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
    port_.clearError();  // still there: a spurious report
    return;
  }
#endif
  lost_ = true;
  QMetaObject::invokeMethod(this, &SerialPort::finishLoss, Qt::QueuedConnection);
}

void SerialPort::finishLoss() {
  if (!open_) return;
  open_ = false;
  port_.close();
  port_.clearError();
  rxHead_ = rxCount_ = 0;
  emit openChanged(false);
  emit deviceLost();
}

bool SerialPort::WriteByte(std::uint8_t byte) {
  if (!open_) return false;
  if (lost_) {
    finishLoss();
    return false;
  }
  if (port_.bytesToWrite() >= kTxQueueSize) return false;
  const char c = static_cast<char>(byte);
  if (port_.write(&c, 1) != 1) return false;
  if (onWritten) onWritten(byte);
  port_.waitForBytesWritten(static_cast<int>(kWriteTimeout.count()));
  if (lost_) finishLoss();
  return true;
}

bool SerialPort::ReadByte(std::uint8_t& byte) {
  if (!open_) return false;
  if (rxCount_ == 0 && !lost_) {
    pump();
    if (rxCount_ == 0 && waitReadable()) pump();
    port_.clearError();
  }
  if (lost_) {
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
  pump();
  return rxCount_;
}

#pragma once
// The console's one serial port: 38400 baud, 8 data bits, no parity, one stop
// bit, no handshake, RTS and DTR asserted while open. Received bytes wait in a
// queue of exactly 4096 bytes; bytes that arrive while it is full are dropped,
// as a UART overrun drops them, and counted. Transmit queue 1024 bytes. A
// one-byte read or write waits at most 12 ms.
//
// The device itself is served by a line thread of the port's own, which
// nothing else runs on: it moves what the device delivers into the receive
// queue and hands it to the line-side taps, whatever the window's thread is
// doing. Open, Close, ReadByte and RxCount are called on the thread that
// owns the object (the user-interface thread); writes may come from any
// thread and go through one writer thread that keeps frames whole.
//
// Frames wait in the port's own transmit queue, never in the kernel's: the
// writer hands the device one whole frame at a time (one write), and the next
// only once the line has carried the last one at 38400 baud (and the
// device's output queue, where the driver tells it, is empty). So a stop
// (writeLineFrame, writeSwitchOff) passes everything queued: it is handed to
// the device at once, right behind the frame in flight (the only one the
// device may hold), whole, and what was queued is dropped and counted. A device that stops taking bytes (a stalled adapter) halfway
// through a frame gets that frame's remaining bytes first when it takes bytes
// again, then the stop, so the controller never reads a torn frame run into
// it; a stop is retried until written or the port closes. Failures are
// never reported by message: Open returns -1, writes to
// a closed port are dropped. Losing the device while open (adapter unplugged,
// far end of a pseudo-terminal gone) closes the port and emits deviceLost once.

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QThread>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <sys/types.h>

#include "pi_mutex.h"
#include "port_channel.h"

// Device path that a port name opens. "Com1" and "Com2": on Windows COM1/COM2;
// elsewhere the device given by setComDevice (the command line) when there is
// one, else $BRENVIK_COM1 / $BRENVIK_COM2 when set, else /dev/ttyS0 /
// /dev/ttyS1. Any other name is a device path already and opens as it stands.
QString devicePathFor(const QString& comName);
// Puts `path` behind "Com1" or "Com2" for this process (empty: back to the default).
void setComDevice(const QString& comName, const QString& path);

class SerialPort : public QObject, public PortChannel {
  Q_OBJECT
 public:
  static constexpr int kRxQueueSize = 4096;
  static constexpr int kTxQueueSize = 1024;
  static constexpr qint32 kBaudRate = 38400;
  static constexpr std::chrono::milliseconds kReadTimeout{12};   // 2 ms/byte + 10 ms
  static constexpr std::chrono::milliseconds kWriteTimeout{12};  // 2 ms/byte + 10 ms
  static constexpr std::chrono::milliseconds kLineTick{10};
  // One byte on the wire at 38400 baud, 8N1: ten bits.
  static constexpr std::chrono::nanoseconds kByteTime{10'000'000'000LL / kBaudRate};

  explicit SerialPort(QObject* parent = nullptr);
  ~SerialPort() override;

  void SetComName(const QString& name) { comName_ = name; }
  QString ComName() const { return comName_; }

  // Opens the device that ComName maps to and applies the line settings.
  // 0 when open, -1 when not (missing, not a character device, held elsewhere);
  // settings the device refuses (RTS/DTR on a pseudo-terminal) do not undo it.
  int Open();
  // Releases the device (a stop still pending waits for it up to
  // kStopOnClose); received bytes not yet read are discarded.
  void Close();
  // Queued for the writer: false when closed, held or the queue is full.
  bool WriteByte(std::uint8_t byte) override;
  bool ReadByte(std::uint8_t& byte) override;
  int RxCount() override;
  // The window's frame, whole, queued for the writer; dropped while the
  // window's writes are held or when the queue has no room for all of it.
  void WriteFrame(const std::uint8_t* bytes, std::size_t n) override;
  // While a scope is alive (on the thread that writes the frames: the
  // window's), a script's frames coalesce with those it queued before and that
  // have not gone out, so that a script that asks faster than the line
  // carries sends the newest state next, never a backlog:
  //  - a setpoint (VoltageSetpoint, PhaseAdvance) takes the place of the
  //    queued one of its kind, a voltage never passing a mode queued before it;
  //  - a mode (ModeSelect) removes the modes and voltage setpoints queued
  //    before it (a voltage belongs to its mode, and choosing voltage mode
  //    sends a zero setpoint after its own frame), then queues.
  // The link switch is never merged nor passed; the operator's own actions
  // are never merged.
  class CoalesceScope {
   public:
    explicit CoalesceScope(SerialPort& port) : port_(port) { port_.coalesce_ = true; }
    ~CoalesceScope() { port_.coalesce_ = false; }
    CoalesceScope(const CoalesceScope&) = delete;
    CoalesceScope& operator=(const CoalesceScope&) = delete;

   private:
    SerialPort& port_;
  };
  // Frames dropped from the transmit queue since the last Open: passed by a
  // stop, or finding the queue full. Merged setpoints are counted apart.
  quint64 txDropped() const { return txDropped_; }
  quint64 txMerged() const { return txMerged_; }
  // The kernel ids of the port's two threads (the line's reader, the
  // writer), for a real-time priority.
  std::vector<pid_t> threadIds() const { return {lineTid_.load(), writerTid_.load()}; }
  // Bytes waiting in the transmit queue (not yet handed to the device).
  int txQueued();
  // Waits until every frame queued so far is in the device's hands (or the
  // port closed), at most `within`; false when some still waits.
  bool waitWritten(std::chrono::milliseconds within);

  bool isOpen() const { return open_; }
  // From any thread: a read waiting on a quiet line gives up now, as at its
  // time-out, so that work queued for the port's thread (a command a test
  // sequence sends through the controls) does not wait up to 12 ms for it.
  // A wake with no read waiting ends the next wait; no byte is ever lost.
  void wakeRead();

  // From any thread (the line thread's own stop, a trip): one whole frame,
  // ahead of everything queued (which is dropped), right after the frame in
  // flight (completed first when the device took only part of it); it
  // returns once the frame is in the device's hands, or after
  // kLineFrameWait with the frame still pending (a stalled device: it goes
  // out as soon as the device takes bytes again, unless the port closes). A
  // second one asked for while the first still waits is the same frame (one
  // stop). False when no port is open or the frame is not written yet. With `holdWindow`,
  // nothing the window writes after it goes out until the window has caught
  // up (releaseWindowWrites), so that no command it queued before it learned
  // of the stop follows the stop on the wire.
  bool writeLineFrame(const std::uint8_t* bytes, std::size_t n, bool holdWindow);
  static constexpr std::chrono::milliseconds kLineFrameWait{48};
  // How long Close waits for a stop that a stalled device has not taken yet.
  static constexpr std::chrono::milliseconds kStopOnClose{500};
  // The window's (or a run's) switch-off, through the same path as the line's
  // stop: ahead of everything queued. While the window's writes are held the
  // line's own stop has gone out already and nothing is written again.
  bool WriteSwitchOff(const std::uint8_t* bytes, std::size_t n) override;
  // Whether a stop asked for is still waiting for the device (a stalled far end).
  bool stopPending();
  // Holds the window's writes now (a frame under way is finished first).
  void holdWindowWrites();
  void releaseWindowWrites() { windowHeld_ = false; }
  bool windowWritesHeld() const { return windowHeld_; }

  // Taps for a line-side view, called on the line thread (the port's own,
  // which runs nothing else): every chunk of bytes as it comes from the
  // device, before the receive queue (`dropped` of them found it full), and
  // a tick every kLineTick while open. `onWritten` gets every byte written,
  // on the writer's thread, in the order they went out. None may block.
  std::function<void(const std::uint8_t* data, std::size_t n, std::size_t dropped)> onReceived;
  std::function<void(std::uint8_t byte)> onWritten;
  // Every whole frame written (WriteFrame, writeLineFrame) in place of its
  // bytes: `n` of them went out, on the writer's thread.
  std::function<void(const std::uint8_t* bytes, std::size_t n)> onFrameWritten;
  std::function<void()> onLineTick;
  // Takes the writer's taps (onWritten, onFrameWritten) away once no write
  // is under way, so that their owner may go.
  void clearWriterTaps();
  // Why the last Open returned -1 (empty after a success).
  QString openFailureReason() const { return failure_; }
  // Bytes dropped because the receive queue was full, since the last Open.
  quint64 overrunCount() const { return overruns_; }

 signals:
  void deviceLost();
  // The port opened (true) or closed, by Close or by losing the device (false).
  void openChanged(bool open);

 private:
  class Line;  // the device on the line thread

  struct TxFrame {
    std::array<std::uint8_t, 8> bytes{};
    std::uint8_t n = 0;
    bool merge = false;  // a script's frame: a newer one may take its place
    // `n` bytes as one frame; none when empty or too long.
    static std::optional<TxFrame> of(const std::uint8_t* bytes, std::size_t n);
  };
  // A frame handed to the device, `sent` of its bytes taken so far; a line
  // frame carries its request's serial.
  struct InFlight {
    TxFrame f;
    std::uint8_t sent = 0;
    bool line = false;
    std::uint64_t serial = 0;
  };
  // Nothing queued, pending or half written, with writeMutex_ held (a
  // descriptor opened or let go).
  void resetTxLocked();
  // The queue dropped (and counted as passed by a stop), with writeMutex_ held.
  void dropQueueLocked();
  // A script's frame merged with what it queued before, with writeMutex_ held:
  // false when it is still to be queued.
  bool coalesceLocked(const TxFrame& f);
  // The window's frame queued; false when dropped (closed, held, no room).
  bool enqueue(const std::uint8_t* bytes, std::size_t n);
  void writerLoop();                 // the writer thread
  // With writeMutex_ held in `lock` and the line free: writes what is left of
  // `job` (the lock released meanwhile, writing_ set), calls the taps once the
  // frame is whole on the wire, says when the line is free again, and keeps
  // an unfinished frame as torn_; the bytes taken this time.
  std::size_t writeFrameLocked(std::unique_lock<realtime::PiMutex>& lock, InFlight job);
  // writeFrameLocked, then a pause when the device refused at once.
  void writeOrBackOff(std::unique_lock<realtime::PiMutex>& lock, const InFlight& job);
  // Whether the line carries nothing now: no write under way, the last
  // frame's time gone by, the device's own queue empty. With writeMutex_ held.
  bool lineFreeLocked();
  // Hands the rest of one frame from byte `from` to the device (the lock
  // released meanwhile); the bytes taken.
  std::size_t writeToDevice(int fd, const TxFrame& f, std::size_t from);
  void detachWriter();               // on the line thread: no write reaches the old descriptor
  void finishLoss();                 // on the window's thread: reports a loss once

  QThread thread_;
  Line* line_ = nullptr;
  QString comName_;
  QString failure_;
  bool open_ = false;  // the window thread's view

  // The receive queue, filled on the line thread, read on the window's:
  // with priority inheritance, so that a window's thread pre-empted while it
  // holds it never holds the line back.
  realtime::PiMutex rxMutex_;
  std::condition_variable_any rxReady_;
  std::array<std::uint8_t, kRxQueueSize> rx_{};
  int rxHead_ = 0;
  int rxCount_ = 0;
  bool woken_ = false;
  std::atomic<bool> lost_{false};
  std::atomic<quint64> overruns_{0};

  // The transmit side. Everything below is under writeMutex_. The writer
  // thread writes to the device, one frame at a time; a stop asked while the
  // line is free goes out from the asking thread at once (one thread's
  // wake-up less), the writer waiting meanwhile.
  // Priority inheriting: the window's thread queueing a frame never holds
  // the line's stop back by being pre-empted meanwhile.
  realtime::PiMutex writeMutex_;
  std::condition_variable_any txReady_;     // a frame queued, a stop, quitting
  std::condition_variable_any txProgress_;  // a line frame written, a write ended
  int fd_ = -1;
  std::atomic<bool> windowHeld_{false};
  std::deque<TxFrame> txQueue_;
  int txQueuedBytes_ = 0;
  std::optional<TxFrame> lineFrame_;     // the stop, ahead of everything
  std::optional<InFlight> torn_;         // a frame the device took only part of: first
  std::uint64_t lineAsked_ = 0, lineDone_ = 0;
  bool lineOk_ = false;
  bool writing_ = false;                 // a write to fd_ is under way, unlocked
  bool txQuit_ = false;
  std::chrono::steady_clock::time_point wireFreeAt_{};
  std::atomic<bool> coalesce_{false};
  std::atomic<quint64> txDropped_{0}, txMerged_{0};
  std::thread writer_;
  std::atomic<pid_t> lineTid_{0}, writerTid_{0};
};

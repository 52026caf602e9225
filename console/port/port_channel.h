#pragma once
// What the rest of the console needs of the serial port: one-byte reads and
// writes, whole frames, and the receive-queue length. SerialPort is the real
// one; handler tests may use a recording fake.

#include <cstddef>
#include <cstdint>

class PortChannel {
 public:
  virtual ~PortChannel() = default;
  // Hands one byte to the device; false when the port is closed (byte dropped)
  // or the transmit queue is full.
  virtual bool WriteByte(std::uint8_t byte) = 0;
  // Takes one received byte. False when none came within the read time-out,
  // or at once when the port is closed (then `byte` is left as it was).
  virtual bool ReadByte(std::uint8_t& byte) = 0;
  // Received bytes still queued, or -1 when the port is closed.
  virtual int RxCount() = 0;
  // One frame as single-byte writes, in order. A port shared by several
  // threads keeps it whole: no other frame's byte goes out in between.
  virtual void WriteFrame(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) WriteByte(bytes[i]);
  }
  // The link's switch-off frame. A port with a transmit queue puts it ahead
  // of everything queued, right after the frame in flight; false when it is
  // not (yet) in the device's hands.
  virtual bool WriteSwitchOff(const std::uint8_t* bytes, std::size_t n) {
    WriteFrame(bytes, n);
    return true;
  }
};

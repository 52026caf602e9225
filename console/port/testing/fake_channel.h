#pragma once
// A recording stand-in for the serial port, for handler tests only (the port
// itself and the end-to-end paths are tested on real pseudo-terminals).
// It lets a test:
//  - queue bytes that ReadByte hands out one at a time (RxCount = what is left);
//  - close or open it: closed, ReadByte and WriteByte return false at once,
//    RxCount returns -1, and written bytes are dropped;
//  - read back every byte written while open, in order (`written`).

#include <cstdint>
#include <deque>
#include <vector>

#include "port_channel.h"

class FakeChannel : public PortChannel {
 public:
  bool open = true;
  std::deque<std::uint8_t> incoming;
  std::vector<std::uint8_t> written;

  void queue(const std::vector<std::uint8_t>& bytes) {
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
  }
  bool WriteByte(std::uint8_t byte) override {
    if (!open) return false;
    written.push_back(byte);
    return true;
  }
  bool ReadByte(std::uint8_t& byte) override {
    if (!open) return false;
    if (incoming.empty()) {
      byte = 0;
      return false;
    }
    byte = incoming.front();
    incoming.pop_front();
    return true;
  }
  int RxCount() override { return open ? static_cast<int>(incoming.size()) : -1; }
  std::vector<std::uint8_t> takeWritten() {
    std::vector<std::uint8_t> out;
    out.swap(written);
    return out;
  }
};

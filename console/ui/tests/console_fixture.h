#pragma once
// What the console's tests share: the link's two frames, a frame maker, and
// running the event loop (and so the ticks) until something is done.

#include <QApplication>
#include <QElapsedTimer>

#include <cstdint>
#include <vector>

namespace consoletest {

using Bytes = std::vector<std::uint8_t>;
inline const Bytes kLinkOn{0xAA, 0x50, 0x01, 0x01, 0xAA};
inline const Bytes kLinkOff{0xAA, 0x50, 0x00, 0x00, 0xAA};

inline Bytes frame(std::uint8_t letter, std::uint16_t word) {
  return {0xAA, letter, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word), 0xAA};
}

// Runs the event loop until `done` or `ms` milliseconds; returns `done()`.
template <class F>
bool runUntil(F done, int ms = 2000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 2);
  return done();
}

}  // namespace consoletest

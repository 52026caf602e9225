#pragma once
// A real pseudo-terminal for tests and benchmarks: the slave side stands in
// for the serial device the console opens, the master side is the far end
// (the motor controller). Raw mode, no echo.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int masterFd() const { return master_; }

  // Writes everything to the far end; returns false when the far end is closed.
  bool send(const std::vector<std::uint8_t>& bytes);
  // Reads what the console wrote, waiting up to `wait` for `atLeast` bytes.
  std::vector<std::uint8_t> receive(std::size_t atLeast = 1,
                                    std::chrono::milliseconds wait = std::chrono::milliseconds(500));
  // Reads whatever is already there without waiting more than `settle`.
  std::vector<std::uint8_t> drain(std::chrono::milliseconds settle = std::chrono::milliseconds(30));
  // Closes the far end, as an unplugged adapter or a dead controller would.
  void closeMaster();
  // Lets the slave keep an open descriptor so the pair survives while nobody has
  // the device open (otherwise the master sees a hang-up).
  void holdSlave();
  // Waits up to `wait` until the console has read every byte sent to it (the
  // device's input queue empty); needs holdSlave(). False when it had not.
  bool waitUntilRead(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
  // Suspends (true) or resumes the device's output, as a stalled adapter (or
  // a far end holding its flow control) does: while suspended the device
  // takes no byte. Needs holdSlave(); false when the terminal refused.
  bool stall(bool on);

 private:
  int master_ = -1;
  int heldSlave_ = -1;
  std::string slavePath_;
};

}  // namespace testsupport

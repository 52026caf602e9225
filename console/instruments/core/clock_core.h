#pragma once
// The instruments' shared clock, without the timer: every call of tick()
// (each 55 ms in the running console) steps every animated control once and
// gives each control that can flash one blink call per 7 ticks (385 ms), the
// controls spread over the 7 ticks of the cycle. A control still busy with its
// previous call is not called again on top of it.

#include <cstddef>
#include <vector>

namespace instruments {

class ClockClient {
 public:
  virtual ~ClockClient() = default;
  // Whether this control wants its update step on every tick (damping or a
  // returning peak pointer).
  virtual bool wantsStep() const = 0;
  virtual void clockStep() = 0;
  virtual void blinkStep() {}
};

class ClockCore {
 public:
  static constexpr int kTickMs = 55;
  static constexpr int kBlinkCycle = 7;

  // The one clock of the process.
  static ClockCore& global();

  void attach(ClockClient* c);
  void detach(ClockClient* c);
  void tick();

  bool blinkPhase() const { return blinkPhase_; }
  int counter() const { return counter_; }
  std::size_t clientCount() const { return clients_.size(); }

 private:
  struct Entry {
    ClockClient* client;
    int slot;
    bool busy;
  };
  std::vector<Entry> clients_;
  int nextSlot_ = 0;
  int counter_ = 0;
  bool blinkPhase_ = false;
};

}  // namespace instruments

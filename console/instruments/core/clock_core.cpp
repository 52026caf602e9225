/*
 * Steps the attached clients on each tick and gives each one a blink call in its own slot of the
 * cycle. The list holds plain pointers that it does not own, so a client must detach before it is
 * destroyed.
 */
#include "clock_core.h"

#include <algorithm>

namespace instruments {

ClockCore& ClockCore::global() {
  static ClockCore clock;
  return clock;
}

void ClockCore::attach(ClockClient* c) {
  // Slots go round in order of attachment: the eighth client shares slot 0 with the first.
  clients_.push_back({c, nextSlot_, false});
  nextSlot_ = (nextSlot_ + 1) % kBlinkCycle;
}

void ClockCore::detach(ClockClient* c) {
  // Marks rather than erases while a tick may be walking the list.
  for (auto& e : clients_)
    if (e.client == c) e.client = nullptr;
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [](const Entry& e) { return e.client == nullptr && !e.busy; }),
                 clients_.end());
}

void ClockCore::tick() {
  const int slot = counter_;
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (!clients_[i].client || clients_[i].busy) continue;
    clients_[i].busy = true;
    if (clients_[i].client->wantsStep()) clients_[i].client->clockStep();
    // The pointer is tested again because clockStep may have detached this client, which nulls its
    // busy entry.
    if (clients_[i].client && clients_[i].slot == slot) clients_[i].client->blinkStep();
    clients_[i].busy = false;
  }
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [](const Entry& e) { return e.client == nullptr; }),
                 clients_.end());
  if (++counter_ == kBlinkCycle) {
    counter_ = 0;
    blinkPhase_ = !blinkPhase_;
  }
}

}  // namespace instruments

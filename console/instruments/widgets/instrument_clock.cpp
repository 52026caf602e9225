/*
 * Ticks the global ClockCore from a precise Qt timer between start and stop; destruction also
 * stops it.
 */
#include "instrument_clock.h"

#include <stdexcept>

#include "clock_core.h"

namespace instruments {

InstrumentClock::InstrumentClock(QObject* parent) : QObject(parent) {
  timer_.setInterval(ClockCore::kTickMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, [] { ClockCore::global().tick(); });
}

InstrumentClock::~InstrumentClock() { stop(); }

void InstrumentClock::start() {
  timer_.start();
  // QTimer::start returns nothing, so failure shows only in isActive.
  if (!timer_.isActive()) throw std::runtime_error("no more timers");
}

void InstrumentClock::stop() { timer_.stop(); }

}  // namespace instruments

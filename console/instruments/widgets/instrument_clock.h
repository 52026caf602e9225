#pragma once
// Drives the shared instrument clock with a 55 ms timer on the user-interface
// thread. Started once before any window exists, stopped at program end.

#include <QObject>
#include <QTimer>

namespace instruments {

class InstrumentClock : public QObject {
  Q_OBJECT
 public:
  explicit InstrumentClock(QObject* parent = nullptr);
  ~InstrumentClock() override;
  // Starts the timer; throws std::runtime_error("no more timers") when the
  // system gives none.
  void start();
  void stop();

 private:
  QTimer timer_;
};

}  // namespace instruments

#pragma once
// The link's health under the client area, in a status bar: the device open,
// received frames and bytes a second, the receive queue's fill, bytes the
// queue dropped, stray bytes, and while recording the file, the elapsed time
// and the rows written. While the link is on and no frame has come for a
// second, a red "Aucune trame depuis N s". Refreshed four times a second
// while a port is open or a recording runs.

#include <QLabel>
#include <QObject>
#include <QStatusBar>
#include <QTimer>
#include <functional>

#include "line_monitor.h"

namespace monitor {

// What the status bar shows, as texts (computed without any widget).
struct StatusInputs {
  bool portOpen = false;
  QString device;          // the device path open
  int queueFill = 0;       // bytes waiting in the receive queue
  bool linkOn = false;
  std::int64_t linkOnSinceUs = 0;
  bool recording = false;
  QString recordFile;      // its name, without the folder
  std::int64_t recordStartUs = 0;
  std::uint64_t rowsWritten = 0;
};

struct StatusTexts {
  QString port, received, queue, dropped, stray, recording;
  QString silence;  // empty when frames come, or the link is off
};

StatusTexts statusTexts(const StatusInputs& in, const LinkStats& stats, std::int64_t nowUs);

class LinkStatus : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 250;

  LinkStatus(LineMonitor& monitor, QStatusBar* bar, std::function<StatusInputs()> inputs,
             QObject* parent = nullptr);
  void refresh();
  // Something changed (a port opened or closed, a recording started or
  // stopped): show it now, and keep refreshing while there is anything that
  // moves. With no port open and no recording nothing does, and the bar rests.
  void wake();
  const StatusTexts& shown() const { return shown_; }

 private:
  LineMonitor& monitor_;
  std::function<StatusInputs()> inputs_;
  QLabel *port_, *received_, *queue_, *dropped_, *stray_, *recording_, *silence_;
  QTimer timer_;
  StatusTexts shown_;
};

}  // namespace monitor

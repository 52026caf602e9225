#pragma once
// The link's health under the client area, in a status bar: the device open,
// received frames and bytes a second, the receive queue's fill, bytes the
// queue dropped, stray bytes, and while recording the file, the elapsed time
// and the rows written (and dropped). While the link is on and no frame has
// come for a second, a red "Aucune trame depuis N s"; the last notice of the
// port (lost, reopened) stands beside it. Refreshed four times a second while
// a port is open or a recording runs; with no port open the rates are not
// shown (they would stand still). While recording, a red lamp "● 00:01:23".
//
// Nothing that matters is cut at any width the window has: the parts are
// laid out by priority (silence, notice, recording, port, then the rates and
// counters), a long path is elided in its middle (the whole text in the
// part's tooltip), the counters that do not fit are left out, and a part
// still too long loses whole words from its end ("…"), never half a word.

#include <QLabel>
#include <QObject>
#include <QStatusBar>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "bench_core.h"
#include "line_monitor.h"

namespace monitor {

// What the status bar shows, as texts (computed without any widget): what
// the bench core says, and what the window and its menus add.
struct StatusInputs : bench::BenchState {
  bool linkOn = false;                  // the switch's lamp
  QString safetyTrip;                   // "Arrêt de sécurité : …", until the next switch-on
  QString limits;                       // "Limites : 3 actives" while armed
  QString sequence;                     // "Séquence : NAME 00:42 — MARK" while one runs
  QString mqtt;                         // "MQTT : connecté" while publishing
  double advanceSlider = 0;             // the phase advance the slider shows, degrees
};

struct StatusTexts {
  QString port, received, queue, dropped, stray, recording;
  QString silence;  // red: no frame with the link on, or frames with it off
  QString notice;   // the port's last news (lost, reopened), or empty
  QString setpoint; // a setpoint the controls show and the controller was never sent
  QString stale;    // no frame for a second with the link off: the read-outs are old
  QString safetyTrip, limits, sequence, mqtt;
  QString recordingLamp;  // "● 00:01:23" while recording
};

StatusTexts statusTexts(const StatusInputs& in, const LinkStats& stats, std::int64_t nowUs);

// One part of the bar: prefix + path + suffix, where only the path may be
// elided (in its middle). An essential part is never left out; a part that
// elides first gives up its path before any other.
struct StatusPart {
  QString prefix, path, suffix;
  bool essential = false;
  bool elideFirst = false;
  QString text() const { return prefix + path + suffix; }
};
// What each part shows within `available` pixels, `spacing` between shown
// parts: the parts (highest priority first) whole while they fit; then the
// non-essential ones left out from the last; then the paths elided (those
// that elide first, then from the lowest priority), down to a few characters. An empty part stays empty.
std::vector<QString> fitStatusParts(const std::vector<StatusPart>& parts, int available, int spacing,
                                    const std::function<int(std::size_t part, const QString&)>& width,
                                    const std::function<QString(const QString&, int)>& elideMiddle);

class LinkStatus : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 250;
  static constexpr int kNoticeMs = 8000;  // the port's news, once a port is open

  LinkStatus(LineMonitor& monitor, QStatusBar* bar, std::function<StatusInputs()> inputs,
             QObject* parent = nullptr);
  void refresh();
  // Something changed (a port opened or closed, a recording started or
  // stopped): show it now, and keep refreshing while there is anything that
  // moves. With no port open and no recording nothing does, and the bar rests.
  void wake();
  // The port's news, shown until the next, and for kNoticeMs at most once a
  // port is open; `device`, where the text names it, is what is elided when
  // room is short.
  void setNotice(const QString& text, const QString& device = {});
  const StatusTexts& shown() const { return shown_; }
  // How long the port's news stays once a port is open (tests shorten it).
  int noticeLifetimeMs = kNoticeMs;
  // The labels in priority order: safety trip, silence, recording lamp,
  // notice, setpoint, stale, sequence, recording, limits, port, MQTT, received, dropped,
  // queue, stray.
  const std::vector<QLabel*>& labels() const { return labels_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layOut();

  LineMonitor& monitor_;
  QStatusBar* bar_;
  QWidget* row_ = nullptr;
  std::function<StatusInputs()> inputs_;
  std::vector<QLabel*> labels_;
  QTimer timer_;
  StatusTexts shown_;
  StatusInputs shownInputs_;
  QString notice_, noticeDevice_;
  std::int64_t noticeAtUs_ = 0;
};

}  // namespace monitor

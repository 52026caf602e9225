#include "link_status.h"

#include <cmath>

namespace monitor {

namespace {
QString clock(std::int64_t us) {
  const std::int64_t s = std::max<std::int64_t>(0, us / 1000000);
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600, 2, 10, QLatin1Char('0'))
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

StatusTexts statusTexts(const StatusInputs& in, const LinkStats& stats, std::int64_t nowUs) {
  StatusTexts t;
  t.port = in.portOpen ? QStringLiteral("Port : %1").arg(in.device) : QStringLiteral("Aucun port ouvert");
  t.received = QStringLiteral("Re\u00e7u : %1 trames/s, %2 o/s")
                   .arg(std::lround(stats.rx.framesPerSecond))
                   .arg(std::lround(stats.rx.bytesPerSecond));
  t.queue = QStringLiteral("File : %1/4096").arg(in.portOpen ? in.queueFill : 0);
  t.dropped = QStringLiteral("Perdus : %1 o").arg(stats.queueDropped);
  t.stray = QStringLiteral("Parasites : %1 o").arg(stats.rx.stray);
  if (in.recording)
    t.recording = QStringLiteral("Enregistrement : %1, %2, %3 lignes")
                      .arg(in.recordFile, clock(nowUs - in.recordStartUs))
                      .arg(in.rowsWritten);
  if (in.linkOn) {
    // Silence counts from the last frame, or from the link's switching on.
    const std::int64_t since = stats.lastRxFrameAgeUs < 0
                                   ? nowUs - in.linkOnSinceUs
                                   : std::min(stats.lastRxFrameAgeUs, nowUs - in.linkOnSinceUs);
    if (since >= 1000000) t.silence = QStringLiteral("Aucune trame depuis %1 s").arg(since / 1000000);
  }
  return t;
}

LinkStatus::LinkStatus(LineMonitor& monitor, QStatusBar* bar, std::function<StatusInputs()> inputs, QObject* parent)
    : QObject(parent), monitor_(monitor), inputs_(std::move(inputs)) {
  auto label = [bar](const char* name) {
    auto* l = new QLabel(bar);
    l->setObjectName(QString::fromLatin1(name));
    bar->addPermanentWidget(l);
    return l;
  };
  silence_ = label("silence");
  silence_->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
  port_ = label("port");
  received_ = label("received");
  queue_ = label("queue");
  dropped_ = label("dropped");
  stray_ = label("stray");
  recording_ = label("recording");
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &LinkStatus::refresh);
  wake();
}

void LinkStatus::wake() {
  if (!timer_.isActive()) timer_.start();
  refresh();
}

void LinkStatus::refresh() {
  const std::int64_t now = LineMonitor::nowUs();
  const StatusInputs in = inputs_();
  const StatusTexts t = statusTexts(in, monitor_.stats(now), now);
  if (!in.portOpen && !in.recording) timer_.stop();
  auto show = [](QLabel* l, const QString& text) {
    if (l->text() != text) l->setText(text);
    l->setVisible(!text.isEmpty());
  };
  show(port_, t.port);
  show(received_, t.received);
  show(queue_, t.queue);
  show(dropped_, t.dropped);
  show(stray_, t.stray);
  show(recording_, t.recording);
  show(silence_, t.silence);
  shown_ = t;
}

}  // namespace monitor

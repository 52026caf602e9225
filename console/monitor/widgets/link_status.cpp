#include "link_status.h"

#include <QEvent>
#include <QHBoxLayout>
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

constexpr int kSpacing = 12;       // between two parts, in pixels
constexpr int kMinPathChars = 6;  // an elided path keeps about this much

QString recordingTail(const StatusInputs& in, std::int64_t nowUs) {
  QString tail = QStringLiteral(", %1, %2 lignes").arg(clock(nowUs - in.recordStartUs)).arg(in.rowsWritten);
  if (in.rowsDropped) tail += QStringLiteral(", %1 perdues").arg(in.rowsDropped);
  return tail;
}
}  // namespace

StatusTexts statusTexts(const StatusInputs& in, const LinkStats& stats, std::int64_t nowUs) {
  StatusTexts t;
  t.port = in.portOpen ? QStringLiteral("Port : %1").arg(in.device) : QStringLiteral("Aucun port ouvert");
  if (in.portOpen) {
    t.received = QStringLiteral("Re\u00e7u : %1 trames/s, %2 o/s")
                     .arg(std::lround(stats.rx.framesPerSecond))
                     .arg(std::lround(stats.rx.bytesPerSecond));
    t.queue = QStringLiteral("File : %1/4096").arg(in.queueFill);
    t.dropped = QStringLiteral("Perdus : %1 o").arg(stats.queueDropped);
    t.stray = QStringLiteral("Parasites : %1 o").arg(stats.rx.stray);
  }
  if (in.recording) t.recording = QStringLiteral("Enregistrement : ") + in.recordFile + recordingTail(in, nowUs);
  t.safetyTrip = in.safetyTrip;
  t.limits = in.limits;
  t.sequence = in.sequence;
  t.mqtt = in.mqtt;
  if (in.linkOn) {
    // Silence counts from the last frame, or from the link's switching on.
    const std::int64_t since = stats.lastRxFrameAgeUs < 0
                                   ? nowUs - in.linkOnSinceUs
                                   : std::min(stats.lastRxFrameAgeUs, nowUs - in.linkOnSinceUs);
    if (since >= 1000000) t.silence = QStringLiteral("Aucune trame depuis %1 s").arg(since / 1000000);
  } else if (in.portOpen && controllerTalkingWithLinkOff(in.linkOn, stats.lastRxFrameAgeUs)) {
    // A controller left running, or a console restarted after a kill: Escape stops it.
    t.silence = QStringLiteral("Le contrôleur émet alors que la communication est coupée");
  }
  return t;
}

std::vector<QString> fitStatusParts(const std::vector<StatusPart>& parts, int available, int spacing,
                                    const std::function<int(std::size_t part, const QString&)>& width,
                                    const std::function<QString(const QString&, int)>& elideMiddle) {
  std::vector<QString> shown;
  std::vector<int> widths;
  for (const StatusPart& p : parts) {
    shown.push_back(p.text());
    widths.push_back(p.text().isEmpty() ? 0 : width(shown.size() - 1, p.text()));
  }
  auto total = [&] {
    int sum = 0, n = 0;
    for (int w : widths)
      if (w > 0) sum += w, ++n;
    return sum + spacing * std::max(0, n - 1);
  };
  for (std::size_t i = parts.size(); i-- > 0 && total() > available;)
    if (!parts[i].essential && widths[i] > 0) {
      shown[i].clear();
      widths[i] = 0;
    }
  auto elide = [&](std::size_t i) {
    const StatusPart& p = parts[i];
    if (shown[i].isEmpty() || p.path.isEmpty() || total() <= available) return;
    const int fixed = width(i, p.prefix + p.suffix);
    const int least = width(i, p.path.left(kMinPathChars / 2) + QStringLiteral("\u2026") + p.path.right(kMinPathChars / 2));
    const int room = std::max(least, widths[i] - (total() - available) - fixed);
    shown[i] = p.prefix + elideMiddle(p.path, room) + p.suffix;
    widths[i] = width(i, shown[i]);
  };
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i].elideFirst) elide(i);
  for (std::size_t i = parts.size(); i-- > 0;) elide(i);
  return shown;
}

LinkStatus::LinkStatus(LineMonitor& monitor, QStatusBar* bar, std::function<StatusInputs()> inputs, QObject* parent)
    : QObject(parent), monitor_(monitor), bar_(bar), inputs_(std::move(inputs)) {
  row_ = new QWidget(bar);
  QWidget* row = row_;
  row->setObjectName(QStringLiteral("linkStatus"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  for (const char* name :
       {"safetyTrip", "silence", "notice", "sequence", "recording", "limits", "port", "mqtt", "received", "dropped",
        "queue", "stray"}) {
    auto* l = new QLabel(row);
    l->setObjectName(QString::fromLatin1(name));
    layout->addWidget(l);
    labels_.push_back(l);
  }
  layout->addStretch(1);
  labels_[0]->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
  labels_[1]->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
  bar->addWidget(row, 1);
  row->installEventFilter(this);
  // The bar paints its own background: a changed text repaints the bar, not
  // the window behind it.
  bar->setAutoFillBackground(true);
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &LinkStatus::refresh);
  wake();
}

void LinkStatus::wake() {
  if (!timer_.isActive()) timer_.start();
  refresh();
}

void LinkStatus::setNotice(const QString& text, const QString& device) {
  notice_ = text;
  noticeDevice_ = device;
  refresh();
}

bool LinkStatus::eventFilter(QObject* watched, QEvent* event) {
  if (watched == row_ && event->type() == QEvent::Resize) layOut();
  return QObject::eventFilter(watched, event);
}

void LinkStatus::refresh() {
  const std::int64_t now = LineMonitor::nowUs();
  const StatusInputs in = inputs_();
  shownInputs_ = in;
  shown_ = statusTexts(in, monitor_.stats(now), now);
  shown_.notice = notice_;
  if (!in.portOpen && !in.recording) timer_.stop();
  layOut();
}

void LinkStatus::layOut() {
  const StatusInputs& in = shownInputs_;  // as the last refresh read them
  const std::int64_t now = LineMonitor::nowUs();
  const StatusTexts& t = shown_;
  std::vector<StatusPart> parts{
      {t.safetyTrip, {}, {}, true},
      {t.silence, {}, {}, true},
      noticeDevice_.isEmpty() || !t.notice.contains(noticeDevice_)
          ? StatusPart{{}, t.notice, {}, true}
          : StatusPart{t.notice.left(t.notice.indexOf(noticeDevice_)), noticeDevice_,
                       t.notice.mid(t.notice.indexOf(noticeDevice_) + noticeDevice_.size()), true},
      {t.sequence, {}, {}, true},
      in.recording ? StatusPart{QStringLiteral("Enregistrement : "), in.recordFile, recordingTail(in, now), true, true}
                   : StatusPart{},
      {t.limits, {}, {}, true},
      // With no port open, the notice (when there is one) says more.
      in.portOpen ? StatusPart{QStringLiteral("Port : "), in.device, {}, true}
                  : StatusPart{t.port, {}, {}, t.notice.isEmpty()},
      {t.mqtt, {}, {}, true},
      {t.received, {}, {}, false},
      {t.dropped, {}, {}, false},
      {t.queue, {}, {}, false},
      {t.stray, {}, {}, false},
  };
  const int available = std::max(0, row_->contentsRect().width());
  const QFontMetrics plain(labels_[3]->font());
  std::vector<QString> fitted = fitStatusParts(
      parts, available, kSpacing,
      [&](std::size_t part, const QString& s) { return labels_[part]->fontMetrics().horizontalAdvance(s) + 4; },
      [&](const QString& s, int w) { return plain.elidedText(s, Qt::ElideMiddle, w); });
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    QLabel* l = labels_[i];
    if (l->text() != fitted[i]) l->setText(fitted[i]);
    const QString whole = parts[i].text();
    const QString tip = fitted[i] == whole ? QString() : whole;
    if (l->toolTip() != tip) l->setToolTip(tip);
    l->setVisible(!fitted[i].isEmpty());
  }
}

}  // namespace monitor

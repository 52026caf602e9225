#include "link_status.h"

#include <QEvent>
#include <QHBoxLayout>
#include <cmath>

#include "count_text.h"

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

// The rows written (and dropped); with the elapsed time first when `withClock`.
QString recordingTail(const StatusInputs& in, std::int64_t nowUs, bool withClock = true) {
  const QString rows = QString::fromStdString(countText(in.rowsWritten, "ligne", "lignes"));
  QString tail = withClock ? QStringLiteral(", %1, %2").arg(clock(nowUs - in.recordStartUs), rows) : QStringLiteral(", ") + rows;
  if (in.rowsDropped) tail += QStringLiteral(", %1 perdues").arg(in.rowsDropped);
  return tail;
}

// The longest run of whole words of `text` that fits `room` with "…" after
// it, or empty when not even the first word does.
QString wholeWords(const QString& text, int room, const std::function<int(const QString&)>& width) {
  if (width(text) <= room) return text;
  QString best;
  int from = 0;
  while (true) {
    const int space = static_cast<int>(text.indexOf(QLatin1Char(' '), from + 1));
    if (space < 0) break;
    const QString head = text.left(space);
    // A word is not a separator: "—" or ":" alone do not end a shortened part.
    QString cut = head;
    while (cut.endsWith(QStringLiteral(" \u2014")) || cut.endsWith(QLatin1Char(':')) || cut.endsWith(QLatin1Char(',')) ||
           cut.endsWith(QLatin1Char(' ')))
      cut.chop(1);
    if (!cut.isEmpty() && width(cut + QStringLiteral(" \u2026")) <= room) best = cut + QStringLiteral(" \u2026");
    else if (!cut.isEmpty()) break;
    from = space;
  }
  return best;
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
  if (in.recording) {
    t.recording = QStringLiteral("Enregistrement : ") + in.recordFile + recordingTail(in, nowUs);
    t.recordingLamp = QStringLiteral("\u25cf %1").arg(clock(nowUs - in.recordStartUs));
  }
  // A controller found on a (re)opened port has been told no advance: the
  // slider's value is not what it runs with.
  if (in.portOpen && !in.advanceSent && in.advanceSlider != 0)
    t.setpoint = QStringLiteral("Avance du contr\u00f4leur inconnue (%1\u00b0 au curseur, non envoy\u00e9e)")
                     .arg(in.advanceSlider, 0, 'f', 1);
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
  } else if (in.portOpen && controllerTalkingWithLinkOff(in.linkOn, stats.lastRxFrameAgeUs, nowUs, in.linkOffSinceUs)) {
    // A controller left running, or a console restarted after a kill: Escape stops it.
    t.silence = QStringLiteral("Le contrôleur émet alors que la communication est coupée");
  } else if (stats.lastRxFrameAgeUs >= 1000000) {
    // The instruments still show the last frame's values: say how old they are.
    const std::int64_t s = stats.lastRxFrameAgeUs / 1000000;
    t.stale = !in.portOpen ? QStringLiteral("Lectures fig\u00e9es (port ferm\u00e9)")
              : s < 120    ? QStringLiteral("Lectures fig\u00e9es : derni\u00e8re trame il y a %1 s").arg(s)
                           : QStringLiteral("Lectures fig\u00e9es : derni\u00e8re trame il y a %1 min").arg(s / 60);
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
  // Still too wide: whole words go from the end of the parts, the lowest
  // priority first, never a word cut in two; a part with no word left goes.
  for (std::size_t i = parts.size(); i-- > 0 && total() > available;) {
    if (shown[i].isEmpty()) continue;
    const int room = widths[i] - (total() - available);
    shown[i] = wholeWords(shown[i], room, [&](const QString& s) { return width(i, s); });
    widths[i] = shown[i].isEmpty() ? 0 : width(i, shown[i]);
  }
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
       {"safetyTrip", "silence", "recordingLamp", "notice", "setpoint", "stale", "sequence", "recording", "limits", "port", "mqtt",
        "received", "dropped", "queue", "stray"}) {
    auto* l = new QLabel(row);
    l->setObjectName(QString::fromLatin1(name));
    layout->addWidget(l);
    labels_.push_back(l);
  }
  layout->addStretch(1);
  labels_[0]->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
  labels_[1]->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
  labels_[2]->setStyleSheet(QStringLiteral("color: #d00000"));
  labels_[2]->setToolTip(QStringLiteral("Enregistrement en cours"));
  labels_[4]->setStyleSheet(QStringLiteral("color: #b35c00"));
  labels_[5]->setStyleSheet(QStringLiteral("color: #6a6a6a; font-style: italic"));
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
  noticeAtUs_ = LineMonitor::nowUs();
  wake();
}

bool LinkStatus::eventFilter(QObject* watched, QEvent* event) {
  if (watched == row_ && event->type() == QEvent::Resize) layOut();
  return QObject::eventFilter(watched, event);
}

void LinkStatus::refresh() {
  const std::int64_t now = LineMonitor::nowUs();
  const StatusInputs in = inputs_();
  shownInputs_ = in;
  // The port's news goes after a while once a port is open again; while
  // none is, it says how things stand and stays.
  if (!notice_.isEmpty() && in.portOpen && now - noticeAtUs_ > static_cast<std::int64_t>(noticeLifetimeMs) * 1000) {
    notice_.clear();
    noticeDevice_.clear();
  }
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
      {t.recordingLamp, {}, {}, true},
      noticeDevice_.isEmpty() || !t.notice.contains(noticeDevice_)
          ? StatusPart{{}, t.notice, {}, true}
          : StatusPart{t.notice.left(t.notice.indexOf(noticeDevice_)), noticeDevice_,
                       t.notice.mid(t.notice.indexOf(noticeDevice_) + noticeDevice_.size()), true},
      {t.setpoint, {}, {}, true},
      {t.stale, {}, {}, true},
      {t.sequence, {}, {}, true},
      // The lamp says the time: the part says the file and the rows.
      in.recording ? StatusPart{QStringLiteral("Enregistrement : "), in.recordFile, recordingTail(in, now, false), true, true}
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
    if (l == labels_[2]) {  // the lamp keeps its own tooltip
      l->setText(fitted[i]);
      l->setVisible(!fitted[i].isEmpty());
      continue;
    }
    const QString whole = l->objectName() == QLatin1String("recording") ? t.recording : parts[i].text();
    const QString tip = fitted[i] == whole ? QString() : whole;
    if (l->toolTip() != tip) l->setToolTip(tip);
    l->setVisible(!fitted[i].isEmpty());
  }
}

}  // namespace monitor

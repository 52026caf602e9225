/*
 * An application-wide event filter adds up paint events and region areas in a hash keyed by widget
 * name, while a one-second timer dumps the running totals to a file. Counts are never reset, so
 * the cost of one stretch of time is the difference between two dumps.
 */
#include "paint_counter.h"

#include <QCoreApplication>
#include <QFile>
#include <QPaintEvent>
#include <QWidget>

namespace ui {

void PaintCounter::installIfAsked(QObject* parent) {
  const QString file = qEnvironmentVariable("BRENVIK_PAINT_STATS");
  if (file.isEmpty()) return;
  auto* counter = new PaintCounter(file, parent);
  qApp->installEventFilter(counter);
}

PaintCounter::PaintCounter(QString file, QObject* parent) : QObject(parent), file_(std::move(file)) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &PaintCounter::write);
  timer_.start();
}

bool PaintCounter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && watched->isWidgetType()) {
    const auto* w = static_cast<QWidget*>(watched);
    QString name = w->objectName();
    // Unnamed widgets of one class share a single entry, as do widgets given the same object name.
    if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
    Count& c = counts_[name];
    ++c.paints;
    for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
      c.pixels += static_cast<quint64>(r.width()) * static_cast<quint64>(r.height());
  }
  return QObject::eventFilter(watched, event);
}

void PaintCounter::write() const {
  QFile f(file_ + QStringLiteral(".part"));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  for (auto it = counts_.begin(); it != counts_.end(); ++it)
    f.write(QStringLiteral("%1 %2 %3\n").arg(it.key()).arg(it->paints).arg(it->pixels).toUtf8());
  f.close();
  // QFile::rename refuses to replace an existing file, so the old table has to go first.
  QFile::remove(file_);
  QFile::rename(file_ + QStringLiteral(".part"), file_);
}

}  // namespace ui

#pragma once
// Counts, per widget, the paint events and the pixels they cover, for the
// benchmark that runs the console on a real X server. Off unless
// $BRENVIK_PAINT_STATS names a file: then the cumulative table is written
// there once a second as "widget paints pixels" lines (written whole, then
// renamed into place).

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

namespace ui {

class PaintCounter : public QObject {
  Q_OBJECT
 public:
  // Installed on the application when the variable is set; nothing otherwise.
  static void installIfAsked(QObject* parent);

  explicit PaintCounter(QString file, QObject* parent = nullptr);
  void write() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Count {
    quint64 paints = 0, pixels = 0;
  };
  QString file_;
  QHash<QString, Count> counts_;
  QTimer timer_;
};

}  // namespace ui

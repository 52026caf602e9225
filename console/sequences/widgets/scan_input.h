#pragma once
// A field a barcode scanner types into: a scanner sends the characters of a
// serial in a quick burst (a few milliseconds apart) and then Enter; a person
// types far slower. The field selects its whole text when it gets the focus
// (a click included), so that what comes replaces it; and a burst ended by
// Enter replaces whatever the field held before it, even when the selection
// was lost meanwhile (an arrow key, a second click): a scan is always the
// whole serial, never appended to the last one.
//
// Lives on the window's thread, as an event filter of the field it watches.

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QLineEdit;

namespace sequences {

class ScanInput : public QObject {
 public:
  // Characters at most this far apart, and Enter this soon after the last,
  // are a scanner's.
  static constexpr qint64 kBurstGapMs = 40;
  static constexpr int kMinBurst = 3;  // characters

  explicit ScanInput(QLineEdit* field);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* field_;
  QElapsedTimer sinceKey_;
  QString burst_;         // the characters typed in the current burst
  QString beforeBurst_;   // the field's text as the burst began
};

}  // namespace sequences

#include "scan_input.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace sequences {

ScanInput::ScanInput(QLineEdit* field) : QObject(field), field_(field) { field->installEventFilter(this); }

bool ScanInput::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_) return false;
  if (event->type() == QEvent::FocusIn) {
    // After the click that gave the focus has placed the cursor.
    QTimer::singleShot(0, field_, [f = field_] { f->selectAll(); });
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool quick = sinceKey_.isValid() && sinceKey_.elapsed() <= kBurstGapMs;
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    if (quick && burst_.size() >= kMinBurst && !beforeBurst_.isEmpty() && field_->text() != burst_) field_->setText(burst_);
    burst_.clear();
    sinceKey_.invalidate();
    return false;  // the field's own Enter follows
  }
  const QString text = key->text();
  if (text.isEmpty() || !text.at(0).isPrint()) return false;
  if (!quick) {  // a new burst begins (or a person types)
    burst_.clear();
    beforeBurst_ = field_->text();
    if (field_->hasSelectedText()) beforeBurst_.remove(field_->selectionStart(), field_->selectedText().size());
  }
  burst_ += text;
  sinceKey_.start();
  return false;
}

}  // namespace sequences

/*
 * Queues error texts so that one show() call, the outermost, opens every box in turn: exec() runs
 * a nested event loop, and a show() made from inside it finds open_ set, adds its text and returns
 * at once.
 */
#include "error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <algorithm>

#include "layout.h"

namespace ui {

QString errorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().isLetterOrNumber()) return message + QLatin1Char('.');
  return message;
}

void ErrorBox::show(const QString& message) {
  const QString text = errorBoxText(message);
  if (open_) {
    // The text on screen has already left waiting_, so it is compared separately.
    if (text != current_ && std::find(waiting_.begin(), waiting_.end(), text) == waiting_.end())
      waiting_.push_back(text);
    return;
  }
  open_ = true;
  waiting_.push_back(text);
  while (!waiting_.empty()) {
    current_ = waiting_.front();
    waiting_.pop_front();
    ++shown_;
    if (present) {
      present(kApplicationTitle, current_);
    } else {
      QMessageBox box(QMessageBox::Critical, kApplicationTitle, current_, QMessageBox::Ok,
                      QApplication::activeWindow());
      box.setObjectName(QStringLiteral("ErrorBox"));
      box.exec();
    }
  }
  current_.clear();
  open_ = false;
}

}  // namespace ui

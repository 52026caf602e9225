#include "error_box.h"

#include <QApplication>
#include <QMessageBox>

#include "layout.h"

namespace ui {

QString errorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().isLetterOrNumber()) return message + QLatin1Char('.');
  return message;
}

void ErrorBox::show(const QString& message) {
  if (open_) return;
  open_ = true;
  ++shown_;
  const QString text = errorBoxText(message);
  if (present) {
    present(kApplicationTitle, text);
  } else {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
  }
  open_ = false;
}

}  // namespace ui

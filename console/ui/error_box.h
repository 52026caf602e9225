#pragma once
// The application's default error handler: a modal message box with the
// application title as caption, the error icon and the error's message (a
// full stop added when it ends in a letter or digit). The program goes on
// afterwards. An error raised while a box is open is not stacked on top of
// it: it waits and is shown once that box is closed (one box per text).

#include <QString>
#include <exception>
#include <functional>
#include <deque>

namespace ui {

QString errorBoxText(const QString& message);

class ErrorBox {
 public:
  // Shows the box for an error message; returns once the operator closed it
  // (and any box that waited behind it).
  void show(const QString& message);
  void show(const std::exception& e) { show(QString::fromUtf8(e.what())); }
  bool isOpen() const { return open_; }
  int shownCount() const { return shown_; }

  // What actually shows the box; tests may put a recorder in its place.
  std::function<void(const QString& caption, const QString& text)> present;

 private:
  bool open_ = false;
  int shown_ = 0;
  QString current_;
  std::deque<QString> waiting_;
};

}  // namespace ui

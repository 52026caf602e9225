#include "placement.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>

namespace placement {

namespace {
QSize bounded(QSize size, QSize minimum, QSize room) {
  return QSize(std::max(std::min(size.width(), room.width()), std::min(minimum.width(), room.width())),
               std::max(std::min(size.height(), room.height()), std::min(minimum.height(), room.height())));
}
}  // namespace

QRect placeWindow(QSize wanted, QSize minimum, const QRect& available, const QRect& console, const QRect& saved,
                  const QMargins& frame, int keptLeft) {
  const int fw = frame.left() + frame.right(), fh = frame.top() + frame.bottom();
  const QSize room(available.width() - fw, available.height() - fh);
  // What was saved, brought inside the screen it now has.
  if (saved.isValid()) {
    const QSize size = bounded(saved.size(), minimum, room);
    const int x = std::clamp(saved.left(), available.left() + frame.left(), available.right() + 1 - frame.right() - size.width());
    const int y = std::clamp(saved.top(), available.top() + frame.top(), available.bottom() + 1 - frame.bottom() - size.height());
    return QRect(QPoint(x, y), size);
  }
  // Beside (right, then left) or below (then above) the console, where the
  // window fits at least at its minimum: the one giving it most room.
  const QRect c = console.intersected(available);
  struct Spot {
    QRect area;
    bool vertical;  // beside: aligned with the console's top
  };
  const std::array<Spot, 4> spots{{
      {QRect(QPoint(c.right() + 1, available.top()), available.bottomRight()), true},
      {QRect(available.topLeft(), QPoint(c.left() - 1, available.bottom())), true},
      {QRect(QPoint(available.left(), c.bottom() + 1), available.bottomRight()), false},
      {QRect(available.topLeft(), QPoint(available.right(), c.top() - 1)), false},
  }};
  QRect best;
  for (const Spot& s : spots) {
    if (!c.isValid() || s.area.width() - fw < minimum.width() || s.area.height() - fh < minimum.height()) continue;
    const QSize size = bounded(wanted, minimum, QSize(s.area.width() - fw, s.area.height() - fh));
    QPoint at(s.area.left() + frame.left(), s.area.top() + frame.top());
    if (s.vertical) at.setY(std::clamp(c.top() + frame.top(), at.y(), s.area.bottom() + 1 - frame.bottom() - size.height()));
    else at.setX(std::clamp(c.left() + frame.left(), at.x(), s.area.right() + 1 - frame.right() - size.width()));
    if (s.area == spots[1].area) at.setX(s.area.right() + 1 - frame.right() - size.width());  // against the console
    if (s.area == spots[3].area) at.setY(s.area.bottom() + 1 - frame.bottom() - size.height());
    const QRect r(at, size);
    if (!best.isValid() || r.width() * r.height() > best.width() * best.height()) best = r;
  }
  if (best.isValid()) return best;
  // No room: over the console's right-hand side, against the screen's
  // right edge and top, narrowed (down to its minimum) so as to leave the
  // console's left-hand column in sight.
  QSize size = bounded(wanted, minimum, room);
  if (c.isValid()) {
    const int besideKept = available.right() + 1 - (c.left() + keptLeft) - fw;
    if (size.width() > besideKept) size.setWidth(std::max(besideKept, std::min(minimum.width(), room.width())));
  }
  return QRect(QPoint(available.right() + 1 - frame.right() - size.width(), available.top() + frame.top()), size);
}

void place(QWidget* window, const QWidget* console, QSize wanted, const QRect& saved) {
  const QScreen* screen = console ? console->screen() : window->screen();
  if (!screen) return;
  QMargins frame(0, 0, 0, 0);
  if (window->isVisible()) {
    const QRect f = window->frameGeometry(), g = window->geometry();
    frame = QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
  }
  if (frame.isNull()) frame = QMargins(2, 30, 2, 2);  // a usual title bar, before the manager says
  const QRect consoleFrame = console ? console->frameGeometry() : QRect();
  window->setGeometry(placeWindow(wanted, window->minimumSize(), screen->availableGeometry(), consoleFrame, saved, frame));
}

}  // namespace placement

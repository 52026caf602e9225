#include "placement.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <tuple>

namespace placement {

namespace {
QSize bounded(QSize size, QSize minimum, QSize room) {
  return QSize(std::max(std::min(size.width(), room.width()), std::min(minimum.width(), room.width())),
               std::max(std::min(size.height(), room.height()), std::min(minimum.height(), room.height())));
}
}  // namespace

QRect placeWindow(QSize wanted, QSize minimum, const QRect& available, const QRect& console, const QRect& saved,
                  const QMargins& frame, int keptLeft, const std::vector<OpenWindow>& open,
                  const std::vector<QRect>& keep) {
  const int fw = frame.left() + frame.right(), fh = frame.top() + frame.bottom();
  const QSize room(available.width() - fw, available.height() - fh);
  // What was saved, brought inside the screen it now has.
  if (saved.isValid()) {
    const QSize size = bounded(saved.size(), minimum, room);
    const int x = std::clamp(saved.left(), available.left() + frame.left(), available.right() + 1 - frame.right() - size.width());
    const int y = std::clamp(saved.top(), available.top() + frame.top(), available.bottom() + 1 - frame.bottom() - size.height());
    return QRect(QPoint(x, y), size);
  }
  const QRect c = console.intersected(available);
  // Free space: from each corner the console and the open windows leave
  // (beside, below, above them, against the screen's edges), as large as
  // the wanted size and no larger than the space free of all of them.
  std::vector<QRect> obstacles;
  if (c.isValid()) obstacles.push_back(c);
  for (const OpenWindow& o : open)
    if (o.frame.intersects(available)) obstacles.push_back(o.frame.intersected(available));
  const int ww = std::min(wanted.width(), room.width()) + fw, wh = std::min(wanted.height(), room.height()) + fh;
  std::vector<int> xs, ys;
  if (c.isValid()) {  // beside the console first (right, left), then below, then above
    xs = {c.right() + 1, c.left() - ww};
    ys = {c.top(), c.bottom() + 1, c.top() - wh};
  }
  for (const QRect& r : obstacles) {
    xs.insert(xs.end(), {r.right() + 1, r.left() - ww, r.left()});
    ys.insert(ys.end(), {r.top(), r.bottom() + 1, r.top() - wh});
  }
  xs.insert(xs.end(), {available.left(), available.right() + 1 - ww});
  ys.insert(ys.end(), {available.top(), available.bottom() + 1 - wh});
  // Over the console, beside what it keeps in sight.
  if (c.isValid()) xs.push_back(c.left() + keptLeft);
  for (const QRect& k : keep) {
    xs.insert(xs.end(), {k.left() - ww, k.right() + 1});
    ys.insert(ys.end(), {k.top() - wh, k.bottom() + 1});
  }
  const auto inside = [&](int v, int lo, int hi) { return std::clamp(v, lo, std::max(lo, hi)); };
  QRect best;  // a frame
  for (int y0 : ys)
    for (int x0 : xs) {
      const int x = inside(x0, available.left(), available.right());
      const int y = inside(y0, available.top(), available.bottom());
      QRect r(x, y, std::min(ww, available.right() + 1 - x), std::min(wh, available.bottom() + 1 - y));
      // Cut back (from the right or from below, whichever keeps more) until
      // it overlaps nothing; a corner inside something is no place.
      bool placeable = true;
      for (bool cut = true; cut && placeable;) {
        cut = false;
        for (const QRect& o : obstacles) {
          if (!r.intersects(o)) continue;
          if (o.contains(r.topLeft())) {
            placeable = false;
            break;
          }
          const int narrower = o.left() > r.left() ? (o.left() - r.left()) * r.height() : -1;
          const int shorter = o.top() > r.top() ? r.width() * (o.top() - r.top()) : -1;
          if (narrower < 0 && shorter < 0) {
            placeable = false;
            break;
          }
          if (narrower >= shorter) r.setWidth(o.left() - r.left());
          else r.setHeight(o.top() - r.top());
          cut = true;
        }
      }
      if (!placeable || r.width() - fw < std::min(minimum.width(), room.width()) ||
          r.height() - fh < std::min(minimum.height(), room.height()))
        continue;
      if (!best.isValid() || r.width() * r.height() > best.width() * best.height()) best = r;
    }
  if (best.isValid()) return best.marginsRemoved(frame);
  // No room: over the console's right-hand side, against the screen's
  // right edge and top, narrowed (down to its minimum) so as to leave the
  // console's left-hand column in sight.
  QSize size = bounded(wanted, minimum, room);
  if (c.isValid()) {
    const int besideKept = available.right() + 1 - (c.left() + keptLeft) - fw;
    if (size.width() > besideKept) size.setWidth(std::max(besideKept, std::min(minimum.width(), room.width())));
  }
  const QRect overConsole(QPoint(available.right() + 1 - frame.right() - size.width(), available.top() + frame.top()), size);
  if (open.empty()) return overConsole;
  // With other windows open: where it covers least. The console's switch
  // and setpoints come before everything; then the console's instruments
  // and a window showing live data (the console a little more: a window
  // over it goes behind it at the operator's first click there); a window
  // of a recording counts least: a window may be cascaded over it.
  const QRect kept = c.isValid() ? QRect(c.topLeft(), QSize(std::min(keptLeft, c.width()), c.height())) : QRect();
  // (the switch, the console and live data covered; the window's own
  // size, larger first; recordings covered): least first.
  const auto cost = [&](const QRect& client) {
    const QRect f = client.marginsAdded(frame);
    const auto area = [&f](const QRect& r) {
      const QRect i = f.intersected(r);
      return i.isValid() ? static_cast<double>(i.width()) * i.height() : 0.0;
    };
    double serious = 1e4 * area(kept) + 1.01 * (area(c) - area(kept)), light = 0;
    for (const QRect& k : keep) serious += 1e4 * area(k);
    for (const OpenWindow& o : open) (o.live ? serious : light) += area(o.frame);
    return std::make_tuple(serious, -static_cast<double>(client.width()) * client.height(), light);
  };
  std::vector<QRect> tries{overConsole};
  // At its size, else at its smallest (covering less), at each corner of
  // the free space, and cascaded over each window of a recording.
  for (const QSize s : {bounded(wanted, minimum, room), bounded(minimum, minimum, room)}) {
    const auto at = [&](int x0, int y0) {
      tries.emplace_back(QPoint(inside(x0, available.left(), available.right() + 1 - s.width() - fw) + frame.left(),
                                inside(y0, available.top(), available.bottom() + 1 - s.height() - fh) + frame.top()),
                         s);
    };
    for (const OpenWindow& o : open)
      if (!o.live) at(o.frame.left() + 32, o.frame.top() + 32);
    for (int y0 : ys)
      for (int x0 : xs) at(x0, y0);
  }
  QRect least = tries.front();
  auto leastCost = cost(least);
  for (const QRect& r : tries)
    if (const auto k = cost(r); k < leastCost) {
      least = r;
      leastCost = k;
    }
  return least;
}

namespace {
const char* const kLiveProperty = "placement.live";

const char* const kKeptProperty = "placement.kept";
}  // namespace

void markLive(QWidget* window) { window->setProperty(kLiveProperty, true); }
void markKept(QWidget* control) { control->setProperty(kKeptProperty, true); }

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
  // The console's other windows on show (its children, as windows of their own).
  std::vector<OpenWindow> open;
  for (QWidget* w : QApplication::allWidgets())
    if (w != window && w != console && w->isWindow() && w->isVisible() && !w->isMinimized() &&
        (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog) && w->screen() == screen &&
        !w->testAttribute(Qt::WA_DontShowOnScreen))
      open.push_back({w->frameGeometry(), w->property(kLiveProperty).toBool()});
  // The console's controls that stay in sight, where they stand on the screen.
  std::vector<QRect> keep;
  if (console)
    for (const QWidget* w : console->findChildren<QWidget*>())
      if (w->property(kKeptProperty).toBool() && w->isVisible()) keep.emplace_back(w->mapToGlobal(QPoint(0, 0)), w->size());
  // Its smallest: as it says, and never smaller than its layout needs.
  const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint());
  window->setGeometry(placeWindow(wanted, minimum, screen->availableGeometry(), consoleFrame, saved, frame, kKeptLeft, open, keep));
}

}  // namespace placement

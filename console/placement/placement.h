#pragma once
// Where a window of the console (the plots, a recorded run, the sequence
// panel) opens: inside the screen's available area, its title bar and edges
// included; in free space first, beside or below the console's window or
// the console's other windows already open (shrunk toward its minimum if
// need be), the largest such place; else where it covers least, never the
// console's switch and setpoints (on its left) nor a window showing live
// data when it can help it, a window of a recording rather than the console
// (cascaded over it), the console's right-hand side as a last resort. A size
// and place saved on a larger screen is brought inside a smaller one.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace placement {

// How much of the console's left-hand side a window over it leaves in
// sight, when its minimum allows: the switch and the setpoints' column.
constexpr int kKeptLeft = 205;

// A window of the console already open: its frame, and whether it shows
// live data (the plots of the line, the sequence panel).
struct OpenWindow {
  QRect frame;
  bool live = false;
};

// The client geometry (as QWidget::setGeometry takes it) of a window whose
// frame adds `frame` around it. `saved`: its geometry last time, or a null
// rect. `console`: the console window's frame; `open`: its other windows.
// `keep`: the console's controls a window never covers when it can help it
// (the switch, the setpoints, the phase advance), besides its left-hand side.
QRect placeWindow(QSize wanted, QSize minimum, const QRect& available, const QRect& console, const QRect& saved,
                  const QMargins& frame, int keptLeft = kKeptLeft, const std::vector<OpenWindow>& open = {},
                  const std::vector<QRect>& keep = {});

// Applies it to `window` on the screen of `console` (the frame's margins as
// the window manager draws them once shown, a usual title bar before), with
// the console's other windows shown as they stand.
void place(QWidget* window, const QWidget* console, QSize wanted, const QRect& saved = {});
// Says that `window` shows live data: later windows keep off it.
void markLive(QWidget* window);
// Says that `control`, in the console, is never to be covered by a window
// of the console's opening.
void markKept(QWidget* control);

}  // namespace placement

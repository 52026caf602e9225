#pragma once
// Where a window of the console (the plots, a recorded run, the sequence
// panel) opens: inside the screen's available area, its title bar and edges
// included; beside or below the console's window when there is room there
// for it (shrunk toward its minimum if need be), so that the instruments
// and the switch stay in sight; else over the console's right-hand side,
// which leaves the switch and the setpoints (on its left) uncovered. A size
// and place saved on a larger screen is brought inside a smaller one.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace placement {

// How much of the console's left-hand side a window over it leaves in
// sight, when its minimum allows: the switch and the setpoints' column.
constexpr int kKeptLeft = 205;

// The client geometry (as QWidget::setGeometry takes it) of a window whose
// frame adds `frame` around it. `saved`: its geometry last time, or a null
// rect. `console`: the console window's frame.
QRect placeWindow(QSize wanted, QSize minimum, const QRect& available, const QRect& console, const QRect& saved,
                  const QMargins& frame, int keptLeft = kKeptLeft);

// Applies it to `window` on the screen of `console` (the frame's margins as
// the window manager draws them once shown, a usual title bar before).
void place(QWidget* window, const QWidget* console, QSize wanted, const QRect& saved = {});

}  // namespace placement

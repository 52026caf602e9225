#pragma once
// The frame every instrument shares: an outer bevel of BevWidth pixels (raised:
// light top and left, shadow bottom and right; sunken: the reverse), then a
// border of BordWidth pixels in the button-face colour, then the face. A side
// switched off gets neither bevel nor border.

#include <QPainter>
#include <QRect>
#include <string>
#include <vector>

#include "colors.h"
#include "display_text.h"

namespace instruments {

struct FrameSettings {
  int BevWidth = 2;
  int BordWidth = 2;
  bool BordLeft = true, BordTop = true, BordRight = true, BordBottom = true;
};

QRect frameFaceRect(const QRect& outer, const FrameSettings& f);
// Paints bevel and border; returns the face rectangle.
QRect paintFrame(QPainter& p, const QRect& outer, const FrameSettings& f, bool sunken = false);

// Seven-segment display: cells of one character each, with a shared point.
struct DisplayColors {
  QColor back = vga::black;     // ColDBack
  QColor border = vga::white;   // ColDRand
  QColor digits = vga::aqua;    // ColDisplay
};
class TDigDisplay {
 public:
  int cellCount = 4;
  DisplayColors colors;
  // Paints the whole display (border, background, every cell) into `box`.
  void paint(QPainter& p, const QRectF& box, const std::vector<DisplayCell>& cells) const;
};
// One seven-segment cell: the segments of `ch` (digits, '-', 'E', blank) and the point.
struct TDigit {
  static void paint(QPainter& p, const QRectF& cell, const DisplayCell& c, const QColor& on);
  // Segment bits a..g (bit 0 = a, top; clockwise; bit 6 = g, middle).
  static int segments(char ch);
};

// A round lamp, lit or dimmed.
void paintLamp(QPainter& p, const QPointF& centre, double radius, const QColor& colour, bool on);

}  // namespace instruments

#pragma once
// Looking at what a widget painted: is a colour where a value should be drawn.

#include <QColor>
#include <QImage>
#include <QPointF>

namespace testsupport {

// Looks around `at` (a few pixels either way, more along the time axis for
// dashed curves) for a pixel of exactly `colour`.
inline bool colourNear(const QImage& img, QPointF at, const QColor& colour, int dx = 8, int dy = 3) {
  const QPoint c = at.toPoint();
  for (int y = c.y() - dy; y <= c.y() + dy; ++y)
    for (int x = c.x() - dx; x <= c.x() + dx; ++x)
      if (img.rect().contains(x, y) && (img.pixel(x, y) & 0xFFFFFF) == (colour.rgb() & 0xFFFFFF)) return true;
  return false;
}

}  // namespace testsupport

/*
 * Draws the parts that instruments share: a bevelled frame, a seven-segment display and a round
 * lamp, plus a font with fallback families. paintFrame works inwards from the outer rectangle and
 * returns the result of frameFaceRect, so layout code calling that alone gets the same face. The
 * display paints its background and border, then hands each cell to TDigit, which turns a
 * character into segment bits and fills one rectangle per set bit.
 */
#include "frame.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

namespace instruments {

QColor buttonFace() { return QApplication::palette().color(QPalette::Button); }

QFont pixelFont(const QString& family, int pixels, bool bold) {
  QFont f;
  QStringList families{family};
  if (family == QLatin1String("Arial") || family == QLatin1String("MS Sans Serif"))
    families << QStringLiteral("Liberation Sans");
  if (family == QLatin1String("Courier New")) families << QStringLiteral("Liberation Mono");
  families << QStringLiteral("DejaVu Sans");
  f.setFamilies(families);
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

QRect frameFaceRect(const QRect& outer, const FrameSettings& f) {
  // A side switched off keeps its outer edge: with both widths 2, a 100 x 50 rectangle gives a 92
  // x 42 face, or 96 x 42 without the left side.
  const int w = f.BevWidth + f.BordWidth;
  return outer.adjusted(f.BordLeft ? w : 0, f.BordTop ? w : 0, f.BordRight ? -w : 0,
                        f.BordBottom ? -w : 0);
}

QRect paintFrame(QPainter& p, const QRect& outer, const FrameSettings& f, bool sunken) {
  const QColor face = buttonFace();
  const QColor light = sunken ? face.darker(160) : face.lighter(150);
  const QColor shadow = sunken ? face.lighter(150) : face.darker(160);
  QRect r = outer;
  for (int i = 0; i < f.BevWidth; ++i) {
    if (f.BordTop) p.fillRect(r.left(), r.top(), r.width(), 1, light);
    if (f.BordLeft) p.fillRect(r.left(), r.top(), 1, r.height(), light);
    // Bottom and right come after top and left, so the shadow takes the corner pixels they share.
    if (f.BordBottom) p.fillRect(r.left(), r.bottom(), r.width(), 1, shadow);
    if (f.BordRight) p.fillRect(r.right(), r.top(), 1, r.height(), shadow);
    // The flags convert to 0 or 1, so only sides that are on move in for the next ring.
    r.adjust(f.BordLeft, f.BordTop, f.BordRight ? -1 : 0, f.BordBottom ? -1 : 0);
  }
  const QRect inner = frameFaceRect(outer, f);
  if (f.BordWidth > 0) {
    // r is now what the bevel left; cutting the face out of it leaves just the border strips.
    QRegion border(r);
    border -= QRegion(inner);
    for (const QRect& b : border) p.fillRect(b, face);
  }
  return inner;
}

int TDigit::segments(char ch) {
  switch (ch) {
    case '0': return 0b0111111;
    case '1': return 0b0000110;
    case '2': return 0b1011011;
    case '3': return 0b1001111;
    case '4': return 0b1100110;
    case '5': return 0b1101101;
    case '6': return 0b1111101;
    case '7': return 0b0000111;
    case '8': return 0b1111111;
    case '9': return 0b1101111;
    case '-': return 0b1000000;
    case 'E': case 'e': return 0b1111001;
    // A blank or unknown character lights no segment, but its cell can still show the point.
    default: return 0;
  }
}

void TDigit::paint(QPainter& p, const QRectF& cell, const DisplayCell& c, const QColor& on) {
  const double w = cell.width(), h = cell.height();
  const double t = std::max(1.5, h / 9.0);          // segment thickness
  // The wider right margin leaves room for the point.
  const double x0 = cell.left() + w * 0.18, x1 = cell.right() - w * 0.28;
  const double y0 = cell.top() + h * 0.12, y2 = cell.bottom() - h * 0.12;
  const double y1 = (y0 + y2) / 2;
  const int bits = segments(c.ch);
  // Bars stop half a thickness short of each corner, so neighbours meet without overlapping.
  const QRectF seg[7] = {
      {x0 + t / 2, y0 - t / 2, x1 - x0 - t, t},  // a
      {x1 - t / 2, y0 + t / 2, t, y1 - y0 - t},  // b
      {x1 - t / 2, y1 + t / 2, t, y2 - y1 - t},  // c
      {x0 + t / 2, y2 - t / 2, x1 - x0 - t, t},  // d
      {x0 - t / 2, y1 + t / 2, t, y2 - y1 - t},  // e
      {x0 - t / 2, y0 + t / 2, t, y1 - y0 - t},  // f
      {x0 + t / 2, y1 - t / 2, x1 - x0 - t, t},  // g
  };
  for (int i = 0; i < 7; ++i)
    if (bits & (1 << i)) p.fillRect(seg[i], on);
  if (c.point) p.fillRect(QRectF(cell.right() - w * 0.16, y2 - t / 2, t, t), on);
}

void TDigDisplay::paint(QPainter& p, const QRectF& box, const std::vector<DisplayCell>& cells) const {
  p.fillRect(box, colors.back);
  p.setPen(QPen(colors.border, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
  const QRectF inner = box.adjusted(2, 2, -2, -2);
  // A box 56 wide with 4 cells gives (56 - 4) / 4 = 13 pixels per cell.
  const double cw = inner.width() / cellCount;
  // Right-aligned like a numeric display: the text fills the cells from the left.
  for (int i = 0; i < static_cast<int>(cells.size()) && i < cellCount; ++i)
    TDigit::paint(p, QRectF(inner.left() + i * cw, inner.top(), cw, inner.height()), cells[i],
                  colors.digits);
}

void paintLamp(QPainter& p, const QPointF& centre, double radius, const QColor& colour, bool on) {
  p.setPen(QPen(vga::gray, 1));
  p.setBrush(on ? colour : dimmed(colour));
  p.drawEllipse(centre, radius, radius);
}

}  // namespace instruments

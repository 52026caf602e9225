#pragma once
// The 16 VGA colour names used by the console's settings, and dimming: an
// unlit lamp or the unlit part of a bar is the colour ANDed with 0x606060.

#include <QColor>
#include <QFont>
#include <QStringList>

namespace instruments {

namespace vga {
inline const QColor black{0x00, 0x00, 0x00};
inline const QColor white{0xFF, 0xFF, 0xFF};
inline const QColor red{0xFF, 0x00, 0x00};
inline const QColor lime{0x00, 0xFF, 0x00};
inline const QColor yellow{0xFF, 0xFF, 0x00};
inline const QColor aqua{0x00, 0xFF, 0xFF};
inline const QColor fuchsia{0xFF, 0x00, 0xFF};
inline const QColor navy{0x00, 0x00, 0x80};
inline const QColor gray{0x80, 0x80, 0x80};
inline const QColor olive{0x80, 0x80, 0x00};
inline const QColor maroon{0x80, 0x00, 0x00};
inline const QColor green{0x00, 0x80, 0x00};
inline const QColor teal{0x00, 0x80, 0x80};
inline const QColor purple{0x80, 0x00, 0x80};
inline const QColor silver{0xC0, 0xC0, 0xC0};
inline const QColor blue{0x00, 0x00, 0xFF};
}  // namespace vga

// The system's button-face colour.
QColor buttonFace();

inline QColor dimmed(const QColor& c, QRgb mask = 0x606060) {
  return QColor::fromRgb(c.rgb() & mask & 0xFFFFFF);
}

// A font of the given family at a height in pixels, falling back to the
// nearest installed equivalents (Liberation for the Windows core fonts).
QFont pixelFont(const QString& family, int pixels, bool bold = false);

}  // namespace instruments

#pragma once
// How the plots show each quantity: its French name, its unit and its
// colour (in the order of the Series enumeration), and the lighter shade of
// a run laid over another.

#include <QColor>

#include "trend_model.h"

namespace trends {

struct SeriesLook {
  const char* name;
  const char* unit;
  QColor colour;
};

inline const SeriesLook& lookOf(Series s) {
  static const SeriesLook looks[kSeriesCount] = {
      {"Vitesse", "km/h", QColor(0xD0, 0x00, 0x00)},
      {"Fr\u00e9quence \u00e9lectrique", "Hz", QColor(0x00, 0x80, 0x80)},
      {"Tension batterie", "V", QColor(0x00, 0x30, 0xE0)},
      {"Courant batterie", "A", QColor(0xE0, 0x70, 0x00)},
      {"Indice de modulation", "%", QColor(0x00, 0x90, 0x00)},
      {"D\u00e9calage", "\u00b0", QColor(0xC0, 0x00, 0xC0)},
      {"Avance envoy\u00e9e", "\u00b0", QColor(0x00, 0x00, 0x00)},
  };
  return looks[static_cast<int>(s)];
}

// A lighter shade of a curve's colour, for a run laid over another.
inline QColor lighter(const QColor& c) {
  return QColor((c.red() + 2 * 255) / 3, (c.green() + 2 * 255) / 3, (c.blue() + 2 * 255) / 3);
}

}  // namespace trends

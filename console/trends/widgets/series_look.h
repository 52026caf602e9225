#pragma once
// How the plots show each quantity: the catalogue's French name and unit,
// and a colour of the plots' own (in the order of the Series enumeration),
// and the lighter shade of a run laid over another.

#include <QColor>
#include <array>
#include <utility>

#include "quantities.h"
#include "trend_model.h"

namespace trends {

struct SeriesLook {
  const char* name;
  const char* unit;
  QColor colour;
};

inline const SeriesLook& lookOf(Series s) {
  static const std::array<SeriesLook, kSeriesCount> looks = [] {
    const std::pair<const char*, QColor> series[kSeriesCount] = {
        {"speed", QColor(0xD0, 0x00, 0x00)},           {"electrical_frequency", QColor(0x00, 0x80, 0x80)},
        {"battery_voltage", QColor(0x00, 0x30, 0xE0)}, {"battery_current", QColor(0xE0, 0x70, 0x00)},
        {"modulation_index", QColor(0x00, 0x90, 0x00)}, {"offset_angle", QColor(0xC0, 0x00, 0xC0)},
        {"phase_advance", QColor(0x00, 0x00, 0x00)},
    };
    std::array<SeriesLook, kSeriesCount> out{};
    for (int i = 0; i < kSeriesCount; ++i) {
      const wire::Quantity* q = wire::findQuantity(series[i].first);
      out[i] = {q->french, q->shownUnit, series[i].second};
    }
    return out;
  }();
  return looks[static_cast<int>(s)];
}

// A lighter shade of a curve's colour, for a run laid over another.
inline QColor lighter(const QColor& c) {
  return QColor((c.red() + 2 * 255) / 3, (c.green() + 2 * 255) / 3, (c.blue() + 2 * 255) / 3);
}

}  // namespace trends

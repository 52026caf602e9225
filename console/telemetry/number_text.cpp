#include "number_text.h"

#include <charconv>

namespace telemetry {

std::string fixed(double x, int w, int d) {
  char buf[400];
  // to_chars never consults the locale, unlike printf.
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, d);
  std::string s(buf, res.ptr);
  if (static_cast<int>(s.size()) < w) s.insert(0, static_cast<std::size_t>(w) - s.size(), ' ');
  return s;
}

}  // namespace telemetry

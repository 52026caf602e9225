#include "number_text.h"

#include <charconv>
#include <cmath>

namespace telemetry {

namespace {
// Adds one unit in the last place to the digits of a non-negative decimal
// text ("11.2" -> "11.3", "9.9" -> "10.0").
void incrementLastDigit(std::string& s) {
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] == '.') continue;
    if (s[i] == '-') {
      s.insert(i + 1, 1, '1');
      return;
    }
    if (s[i] != '9') {
      ++s[i];
      return;
    }
    s[i] = '0';
  }
  s.insert(0, 1, '1');
}

// Whether x lies exactly halfway between two texts of d decimals: then
// x * 10^(d+1) is an integer ending in 5, which holds exactly when
// x * 2^(d+1) is an odd integer (scaling by a power of two is exact).
bool isDecimalTie(double x, int d) {
  const double n = std::ldexp(std::fabs(x), d + 1);
  return std::isfinite(n) && n == std::floor(n) && std::fmod(n, 2.0) == 1.0;
}
}  // namespace

std::string fixed(double x, int w, int d) {
  char buf[400];
  std::string s;
  // to_chars never consults the locale, unlike printf. It rounds the exact
  // binary value, which leaves only exact ties to settle: those go away
  // from zero, as an operator reads "rounded at the last digit".
  if (isDecimalTie(x, d)) {
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, d + 1);
    s.assign(buf, res.ptr - 1);  // the exact text without its final 5
    if (s.back() == '.') s.pop_back();
    incrementLastDigit(s);
  } else {
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, d);
    s.assign(buf, res.ptr);
  }
  if (static_cast<int>(s.size()) < w) s.insert(0, static_cast<std::size_t>(w) - s.size(), ' ');
  return s;
}

}  // namespace telemetry

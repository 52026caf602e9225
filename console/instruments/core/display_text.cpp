/*
 * Converts numbers to display and field text, and typed text back to numbers. It uses to_chars and
 * from_chars, which ignore the locale, so the decimal separator is a point. The two decimals
 * functions choose the count that displayText takes, and displayCells folds the points of a text
 * into its cells.
 */
#include "display_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace instruments {

int roundMeterDecimals(bool fix, double start, double end, double s) {
  // Both ends must fit, with strict bounds: 0 to 100 gives 1 decimal, -20 to 5 gives 2.
  if (fix) {
    if (end < 10 && start > -10) return 3;
    if (end < 100 && start > -100) return 2;
    if (end < 1000 && start > -1000) return 1;
    return 0;
  }
  const double a = std::fabs(s);
  return a < 10 ? 3 : a < 100 ? 2 : a < 1000 ? 1 : 0;
}

int barMeterDecimals(bool fix, double end, double s) {
  const double a = std::fabs(s);
  // With fix, the scale decides only the 3-decimal case; an end of 100 with 5 shown gives 2.
  if (fix ? end < 10 : a < 10) return 3;
  return a < 100 ? 2 : a < 1000 ? 1 : 0;
}

namespace {
// Rounds to `sig` significant digits through the decimal text, so that the
// digits shown are exactly those a person would write.
double roundSignificant(double x, int sig) {
  char buf[64];
  // One digit stands before the point, hence sig - 1 after it: 12346 at 4 digits becomes
  // 1.235e+04, then 12350.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, sig - 1);
  double out = 0;
  std::from_chars(buf, r.ptr, out);
  return out;
}

std::string fixedText(double x, int decimals) {
  // The largest double has 309 digits before the point, and the rest holds the sign, the point and
  // the decimals.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}
}  // namespace

std::string displayText(double s, int d) {
  if (!std::isfinite(s)) return "-.--";
  const double r = roundSignificant(s, 4);
  // Tested after rounding, so 9999.6 becomes 10000 and shows as 1.000E+004.
  if (std::fabs(r) >= 10000.0) {
    // Exponent form: mantissa with three decimals, e.g. 2.346E+004.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::scientific, 3);
    const std::string t(buf, res.ptr);
    const auto e = t.find('e');
    const int exp = std::atoi(t.c_str() + e + 1);
    std::snprintf(buf, sizeof buf, "E%c%03d", exp < 0 ? '-' : '+', std::abs(exp));
    return t.substr(0, e) + buf;
  }
  std::string t = fixedText(r, d);
  if (d > 0 && t.size() < 5) t.insert(0, 5 - t.size(), ' ');
  return t;
}

std::vector<DisplayCell> displayCells(const std::string& text, int cells) {
  std::vector<DisplayCell> out;
  for (char c : text) {
    const bool isPoint = c == '.' || c == ',' || c == ':' || c == ';';
    // A leading or second point in a row gets a blank cell of its own: "1..2" takes three cells.
    if (isPoint && !out.empty() && !out.back().point) {
      out.back().point = true;
      continue;
    }
    out.push_back({isPoint ? ' ' : c, isPoint});
  }
  if (static_cast<int>(out.size()) > cells) out.resize(static_cast<std::size_t>(cells));
  return out;
}

std::string numericFieldText(double value, int digits, int precision) {
  // Negative zero also compares equal to 0, so no "-0.0" is shown.
  const double r = value == 0 ? 0.0 : roundSignificant(value, precision);
  return fixedText(r, digits);
}

bool parseNumber(const std::string& text, double& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto r = std::from_chars(first, last, out, std::chars_format::general);
  // Trailing characters fail the end test, and "inf" or "nan", which from_chars accepts, fail
  // isfinite.
  return r.ec == std::errc() && r.ptr == last && std::isfinite(out);
}

}  // namespace instruments

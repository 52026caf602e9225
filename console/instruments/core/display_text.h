#pragma once
// Texts of the seven-segment displays and of the numeric fields.

#include <string>
#include <vector>

namespace instruments {

// Decimals of a round meter's display: from the scale with DispFixPnt, else
// from the shown value.
int roundMeterDecimals(bool dispFixPnt, double valueStart, double valueEnd, double shown);
// Decimals of a bar meter's display (scale within +-1000).
int barMeterDecimals(bool dispFixPnt, double valueEnd, double shown);

// The shown value with at most 4 significant digits (further digits as 0) and
// `decimals` decimals, blanks on the left up to 5 characters when decimals > 0;
// exponent notation when the integer part has more than 4 digits.
std::string displayText(double shown, int decimals);

// One display cell: a character and whether a "." (or , : ;) shares the cell.
struct DisplayCell {
  char ch = ' ';
  bool point = false;
  bool operator==(const DisplayCell& o) const { return ch == o.ch && point == o.point; }
};
// Lays the text out on `cells` cells; characters beyond the last are not shown.
std::vector<DisplayCell> displayCells(const std::string& text, int cells);

// A value in fixed notation with `digits` decimals and at most `precision`
// significant digits (numeric field display).
std::string numericFieldText(double value, int digits, int precision);

// Parses a typed number: "." as decimal point, exponent allowed, nothing else.
bool parseNumber(const std::string& text, double& out);

}  // namespace instruments

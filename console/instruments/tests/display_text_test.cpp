/*
 * Checks how numbers become instrument text and how typed text becomes a number again. One path
 * runs from a value and its decimals through displayText() to displayCells(); shown() joins the
 * cells back into a string so that the expectations stay readable. The choice of decimals, the
 * numeric field's text and parseNumber() are checked on their own, without any window.
 */
#include "display_text.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace instruments;

namespace {
// Puts each cell's point back behind its character, so "123.40" cut to 4 cells returns as "123.4":
// five characters from four cells.
std::string shown(const std::string& text, int cells = 4) {
  std::string s;
  for (const auto& c : displayCells(text, cells)) {
    s += c.ch;
    if (c.point) s += '.';
  }
  return s;
}
}  // namespace

TEST(DisplayText, examplesOfTheConsoleInstruments) {
  std::setlocale(LC_ALL, "");
  const struct {
    double s;
    int d;
    const char* text;
    const char* cells;
  } cases[] = {
      {12.3456, 2, "12.35", "12.35"}, {5.2, 2, " 5.20", " 5.20"},  {0, 2, " 0.00", " 0.00"},
      {123.4, 2, "123.40", "123.4"},  {-10, 2, "-10.00", "-10.0"}, {36, 2, "36.00", "36.00"},
      {512, 1, "512.0", "512.0"},     {50, 2, "50.00", "50.00"},   {35, 2, "35.00", "35.00"},
      {23456, 0, "2.346E+004", "2.346"}, {1.23456, 3, "1.235", "1.235"}, {1234.56, 0, "1235", "1235"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayText(c.s, c.d), c.text) << c.s;
    EXPECT_EQ(shown(displayText(c.s, c.d)), c.cells) << c.s;
  }
}

TEST(DisplayText, decimalsOfRoundAndBarMeters) {
  // With true the scale decides, not the value: 123.0 on 0..40 still gets 2 decimals, and -100
  // counts by its size.
  EXPECT_EQ(roundMeterDecimals(true, 0, 40, 123.0), 2);
  EXPECT_EQ(roundMeterDecimals(true, 0, 9, 1), 3);
  EXPECT_EQ(roundMeterDecimals(true, -100, 40, 1), 1);
  EXPECT_EQ(roundMeterDecimals(true, 0, 5000, 1), 0);
  // With false the value decides: -10 and 9.99 on the same scale get 2 and 3 decimals.
  EXPECT_EQ(roundMeterDecimals(false, -30, 30, -10), 2);
  EXPECT_EQ(roundMeterDecimals(false, -30, 30, 9.99), 3);
  EXPECT_EQ(roundMeterDecimals(false, 0, 2000, 1500), 0);
  EXPECT_EQ(barMeterDecimals(false, 40, 36), 2);
  EXPECT_EQ(barMeterDecimals(false, 40, 512), 1);
  EXPECT_EQ(barMeterDecimals(true, 9, 50), 3);
  EXPECT_EQ(barMeterDecimals(false, 30, -5), 3);
}

TEST(DisplayCells, aPointSharesTheCellOfTheCharacterBefore) {
  const auto cells = displayCells(" 0.00", 4);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[1], (DisplayCell{'0', true}));
  EXPECT_EQ(shown("1.2.3"), "1.2.3");
  EXPECT_EQ(shown(".5"), " .5");  // a leading point has a cell of its own
}

TEST(NumericFieldText, fixedDecimalsAndSignificantDigits) {
  EXPECT_EQ(numericFieldText(70, 1, 7), "70.0");
  EXPECT_EQ(numericFieldText(0, 1, 7), "0.0");
  EXPECT_EQ(numericFieldText(1000, 1, 7), "1000.0");
  EXPECT_EQ(numericFieldText(12345.678, 2, 7), "12345.68");
  // Seven significant digits are kept first, giving 123456800, and the fixed decimal is added
  // after that.
  EXPECT_EQ(numericFieldText(123456789.0, 1, 7), "123456800.0");
}

TEST(ParseNumber, dotDecimalAndExponentOnly) {
  double v = 0;
  EXPECT_TRUE(parseNumber("2e3", v));
  EXPECT_EQ(v, 2000);
  EXPECT_TRUE(parseNumber("-1.5", v));
  EXPECT_EQ(v, -1.5);
  // "1.5." starts with a valid number, so a parser that stopped at the first unusable character
  // would wrongly accept it.
  for (const char* bad : {"", "1e", "1,5", "1.5.", "--1", "E", "1e-"}) EXPECT_FALSE(parseNumber(bad, v)) << bad;
}

#include "numedit_model.h"

#include <gtest/gtest.h>

using namespace instruments;

namespace {
// The wheel diameter field: 10 to 1000, one decimal, 70.0 at start.
struct Field {
  NumEditModel m;
  int beeps = 0;
  Field() {
    m.valueMin = 10;
    m.valueMax = 1000;
    m.digits = 1;
    m.precision = 7;
    m.beep = [this] { ++beeps; };
    m.setValue(70);
    m.focusIn();
  }
  void type(const std::string& s) {
    for (char c : s) m.key(c);
  }
};
}  // namespace

TEST(NumEdit, enterCommitsClampedValues) {
  const struct {
    const char* typed;
    double value;
    const char* text;
    int beeps;
  } cases[] = {
      {"5", 10.0, "10.0", 0},     {"2e3", 1000.0, "1000.0", 0}, {"123.45", 123.45, "123.5", 0},
      {"1e", 70.0, "70.0", 1},    {"70.0", 70.0, "70.0", 0},     {"-", 70.0, "70.0", 1},
      {"15", 15.0, "15.0", 0},
  };
  for (const auto& c : cases) {
    Field f;
    f.type(c.typed);
    f.m.enter();
    EXPECT_EQ(f.m.value(), c.value) << c.typed;
    EXPECT_EQ(f.m.text(), c.text) << c.typed;
    EXPECT_EQ(f.beeps, c.beeps) << c.typed;
  }
}

TEST(NumEdit, leavingRefusesWhatIsNotAValueInRange) {
  Field f;
  f.type("5");
  EXPECT_FALSE(f.m.leave());
  EXPECT_EQ(f.beeps, 1);
  EXPECT_EQ(f.m.value(), 70);
  EXPECT_EQ(f.m.text(), "5");  // kept for the operator to correct
  Field g;
  g.type("250");
  EXPECT_TRUE(g.m.leave());
  EXPECT_EQ(g.m.value(), 250);
  EXPECT_EQ(g.m.text(), "250.0");
  Field h;
  h.type("x");  // refused key: nothing typed, leaving is fine
  EXPECT_TRUE(h.m.leave());
  EXPECT_EQ(h.beeps, 1);
}

TEST(NumEdit, overwriteEditingWithSpaceAndBackspaceMovingOnly) {
  Field f;
  EXPECT_EQ(f.m.text(), "70.0");
  f.type("123");  // the first character blanks the text
  EXPECT_EQ(f.m.text(), "123");
  f.m.key('\b');
  f.m.key('\b');
  f.m.key('9');  // overwrites the "2"
  EXPECT_EQ(f.m.text(), "193");
  f.m.key(' ');
  f.m.key('4');
  EXPECT_EQ(f.m.text(), "1934");
  f.m.key('a');
  f.m.key('+');
  EXPECT_EQ(f.beeps, 2);
  EXPECT_EQ(f.m.text(), "1934");
  f.m.enter();
  EXPECT_EQ(f.m.value(), 1000);
}

TEST(NumEdit, onlyTheFirstCharacterAfterGettingTheFocusBlanks) {
  Field f;
  f.type("15");
  f.m.enter();
  EXPECT_EQ(f.m.text(), "15.0");
  // Still in the field: typing goes on at the cursor, after the shown value.
  f.type("2");
  EXPECT_EQ(f.m.text(), "15.02");
  f.m.enter();
  EXPECT_EQ(f.m.value(), 15.02);
  EXPECT_EQ(f.m.text(), "15.0");
  // A refused Enter shows the value again and does not re-arm the blanking.
  f.type("e");
  f.m.enter();
  EXPECT_EQ(f.beeps, 1);
  f.type("5");
  EXPECT_EQ(f.m.text(), "15.05");
  // The focus coming back does.
  f.m.focusIn();
  f.type("5");
  EXPECT_EQ(f.m.text(), "5");
}

// A comma is the decimal point, as the operator writes it: "65,5" is 65.5,
// never 655 (the comma dropped with a beep).
TEST(NumEdit, aCommaIsTheDecimalPoint) {
  Field f;
  f.type("65,5");
  EXPECT_EQ(f.m.text(), "65.5");
  EXPECT_EQ(f.beeps, 0);
  f.m.enter();
  EXPECT_EQ(f.m.value(), 65.5);
  f.type(",,");  // a second decimal point is not a value: refused on Enter, as before
  f.m.enter();
  EXPECT_EQ(f.beeps, 1);
  EXPECT_EQ(f.m.value(), 65.5);
}

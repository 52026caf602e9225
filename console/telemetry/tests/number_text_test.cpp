#include "number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

TEST(FixedText, padsRoundsAndNeverCuts) {
  std::setlocale(LC_ALL, "");  // the test runs under a comma-decimal locale
  const struct {
    double x;
    int w, d;
    const char* text;
  } cases[] = {
      {10.41666, 3, 1, "10.4"}, {104.1666, 3, 1, "104.2"}, {0.17, 3, 1, "0.2"},
      {1.5, 3, 1, "1.5"},       {0.0286, 2, 2, "0.03"},    {-0.457, 2, 1, "-0.5"},
      {-15.0, 2, 1, "-15.0"},   {5.0, 6, 2, "  5.00"},     {123456.78, 3, 1, "123456.8"},
  };
  for (const auto& c : cases) EXPECT_EQ(telemetry::fixed(c.x, c.w, c.d), c.text) << c.x;
}

TEST(FixedText, theProcessLocaleHasACommaYetTextsKeepTheDot) {
  // Under the test environment's French numeric locale the C library itself
  // writes "1,5"; the read-outs must not.
  std::setlocale(LC_ALL, "");
  char c[16];
  std::snprintf(c, sizeof c, "%.1f", 1.5);
  if (std::string(c) != "1,5") GTEST_SKIP() << "no comma-decimal locale on this machine";
  EXPECT_EQ(telemetry::fixed(1.5, 3, 1), "1.5");
}

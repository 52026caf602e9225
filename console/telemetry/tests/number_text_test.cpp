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
      // Exact decimal ties go away from zero; near-ties follow the binary value.
      {11.25, 2, 1, "11.3"},    {-11.25, 2, 1, "-11.3"},   {0.125, 2, 2, "0.13"},
      {9.95, 2, 1, "9.9"},      {99.95 + 0.05, 2, 1, "100.0"}, {0.5, 1, 0, "1"},
      {-0.5, 1, 0, "-1"},       {9.5, 1, 0, "10"},         {2.5, 3, 1, "2.5"},
      {0.0625, 2, 2, "0.06"},   {0.375, 2, 2, "0.38"},     {-99.75, 2, 1, "-99.8"},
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

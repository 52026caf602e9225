/*
 * Checks the table numbers, their text layout and the file-name rule without a window or a written
 * file. The numbers are tested three ways: against fixed values, against the symmetry of the two
 * tables, and as text against a reference file named by the build through GOLDEN_FILE.
 */
#include "svm_tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using wendrel::Table;
using wendrel::tableEntry;

namespace {

TEST(SvmTables, knownEntriesAndTheEntryNearestARoundingBoundary) {
  EXPECT_EQ(tableEntry(Table::TA, 0), 1632);
  EXPECT_EQ(tableEntry(Table::TA, 255), 8);
  EXPECT_EQ(tableEntry(Table::TB, 0), 0);
  EXPECT_EQ(tableEntry(Table::TB, 255), 1628);
  // Before rounding this entry is about 1001.501, so a small error in the angle or the scale would
  // turn 1002 into 1001.
  EXPECT_EQ(tableEntry(Table::TA, 119), 1002);
  EXPECT_EQ(tableEntry(Table::TA, 128), 942);
  EXPECT_EQ(tableEntry(Table::TB, 128), 942);
}

TEST(SvmTables, tablesMirrorEachOtherAndMoveByFourToEight) {
  // TA at k and TB at 256 - k use the same angle. The loop starts at 1 because k = 0 would need TB
  // entry 256, past the table's end.
  for (int k = 1; k < 256; ++k) EXPECT_EQ(tableEntry(Table::TA, k), tableEntry(Table::TB, 256 - k)) << k;
  for (int k = 1; k < 256; ++k) {
    const int fall = tableEntry(Table::TA, k - 1) - tableEntry(Table::TA, k);
    const int rise = tableEntry(Table::TB, k) - tableEntry(Table::TB, k - 1);
    // Before rounding, a step is about 7.7 near angle zero and shrinks to about 3.9 near 60
    // degrees.
    EXPECT_TRUE(fall >= 4 && fall <= 8) << k;
    EXPECT_TRUE(rise >= 4 && rise <= 8) << k;
  }
}

TEST(SvmTables, fileTextEqualsTheIndependentlyMadeReferenceByteForByte) {
  // Binary mode keeps the CR LF pairs as they are for the byte comparison.
  std::ifstream in(GOLDEN_FILE, std::ios::binary);
  ASSERT_TRUE(in.good());
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string text = wendrel::tableFileText();
  // Two headings of 12 bytes and 64 rows of 52 bytes, line ends included: 24 + 3328 = 3352.
  EXPECT_EQ(text.size(), 3352u);
  EXPECT_EQ(text, golden);
  EXPECT_EQ(text.substr(0, 12 + 52), "Table TA :\r\n   1632, 1628, 1624, 1620, 1616, 1612, 1608, 1604,\r\n");
  EXPECT_EQ(wendrel::rowLine(Table::TB, 0), "      0,    8,   15,   23,   31,   39,   46,   54,");
  EXPECT_EQ(wendrel::rowLine(Table::TA, 31), "     62,   54,   46,   39,   31,   23,   15,    8,");
  EXPECT_EQ(text.substr(text.size() - 52), "   1600, 1604, 1608, 1612, 1616, 1620, 1624, 1628,\r\n");
}

TEST(NameRule, theFourthCharacterFromTheEndDecides) {
  const struct {
    const char* chosen;
    const char* written;
  } cases[] = {
      {"/w/tables", "/w/tables.txt"},
      {"/w/tables.txt", "/w/tables.txt"},
      {"/w/tables.dat", "/w/tables.dat"},
      {"/w/TABLES.TXT", "/w/TABLES.TXT"},
      {"/w/tables.h", "/w/tables.h.txt"},
      {"/w/tables.hh", "/w/tables.hh.txt"},
      {"/w/tables.text", "/w/tables.text.txt"},
      {"/w/firm.ware/tables", "/w/firm.ware/tables.txt"},
      {"/w/x.y/abc", "/w/x.y/abc.txt"},
      {"/w/a.b/c", "/w/a.b/c"},  // only the position counts, even inside a folder name
      {"/w/table\u00e9.t\u00e9t", "/w/table\u00e9.t\u00e9t"},  // characters, not bytes
      {".txt", ".txt"},
      {"abcd", "abcd.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(wendrel::applyNameRule(c.chosen), c.written) << c.chosen;
}

TEST(NameRule, aNameShorterThanFourCharactersIsARangeError) {
  // The last name is six bytes in UTF-8 but three characters, so counting bytes would wrongly let
  // it through.
  for (const char* name : {"", "a", "ab", "a.b", "\u00e9\u00e9\u00e9"})
    EXPECT_THROW(wendrel::applyNameRule(name), wendrel::NameRangeError) << name;
}

}  // namespace

/*
 * Computes two sine tables and lays them out as text, either as a plain listing or as a C header.
 * Both layouts are functions from a line number to one line without its ending, and both take
 * their numbers from the same entry function, so they cannot disagree. No state is kept between
 * calls: lines may be asked for in any order, and the whole-text functions just join them.
 */
#include "svm_tables.h"

#include <cmath>
#include <cstdio>

namespace wendrel {

namespace {
constexpr long double kPi = 3.141592653589793238462643383279502884L;

std::int32_t roundHalfEven(long double v) {
  const long double r = std::round(v);
  // std::round takes halves away from zero, so an exact half is rounded at half its size and
  // doubled, which gives an even result: 2.5 goes to 1.25, 1, then 2, and 3.5 to 1.75, 2, then 4.
  if (std::fabs(v - std::trunc(v)) == 0.5L) return static_cast<std::int32_t>(2 * std::round(v / 2));
  return static_cast<std::int32_t>(r);
}
}  // namespace

std::int32_t tableEntry(Table table, int k) {
  const std::int32_t scale = static_cast<std::int32_t>(TableAmplitude) * 512;  // 188416
  const double theta = static_cast<double>(k * kPi / 768);
  // TA falls while TB rises over the sector. At k = 128 both angles are 30 degrees, so both
  // entries are 1884.16 * 0.5 = 942.08, rounded to 942.
  const double s = table == Table::TA ? std::sin(static_cast<double>(kPi / 3 - theta))
                                      : std::sin(theta);
  return roundHalfEven(static_cast<long double>(scale) * s / 100);
}

std::string rowLine(Table table, int row) {
  std::string line = "  ";
  for (int column = 0; column < kColumns; ++column) {
    char field[16];
    std::snprintf(field, sizeof field, "%5d,", tableEntry(table, kColumns * row + column));
    line += field;
  }
  return line;
}

std::string fileLine(int i) {
  const Table table = i <= kRows ? Table::TA : Table::TB;
  // Each table takes 33 lines, and its heading comes out as row -1: i = 0 and i = 33 are headings,
  // i = 34 is row 0 of TB.
  const int row = i % (kRows + 1) - 1;
  if (row < 0) return table == Table::TA ? "Table TA :" : "Table TB :";
  return rowLine(table, row);
}

std::string tableFileText() {
  std::string text;
  for (int i = 0; i < kFileLines; ++i) text += fileLine(i) + "\r\n";
  return text;
}

std::string cHeaderLine(int i) {
  static const char* const head[] = {
      "/* SVM timing tables TA and TB: 256 entries over one 60-degree sector,",
      "   entry k at k * 60 / 256 degrees. Made by wendrel --format c. */",
      "#ifndef WENDREL_SVM_TABLES_H",
      "#define WENDREL_SVM_TABLES_H",
      "",
      "#include <stdint.h>",
      "",
      "#define SVM_TABLE_SIZE 256",
      "",
      "/* A file that includes this one may use either table, or none. */",
      "#if defined(__GNUC__)",
      "#define SVM_TABLE_MAY_GO_UNUSED __attribute__((unused))",
      "#else",
      "#define SVM_TABLE_MAY_GO_UNUSED",
      "#endif",
  };
  // Must equal the number of strings in head. With the two closing lines it makes the 17 in
  // kHeaderLines, so adding a line here means changing both.
  constexpr int kHead = 15;
  if (i < kHead) return head[i];
  i -= kHead;
  // Each table: blank line, opening, 32 rows, closing.
  const int perTable = kRows + 3;
  if (i < 2 * perTable) {
    const Table table = i < perTable ? Table::TA : Table::TB;
    const int j = i % perTable;
    if (j == 0) return "";
    if (j == 1) return table == Table::TA ? "static const uint16_t svm_ta[SVM_TABLE_SIZE] SVM_TABLE_MAY_GO_UNUSED = {"
                                          : "static const uint16_t svm_tb[SVM_TABLE_SIZE] SVM_TABLE_MAY_GO_UNUSED = {";
    if (j == perTable - 1) return "};";
    const int row = j - 2;
    std::string line = "   ";
    for (int column = 0; column < kColumns; ++column) {
      char field[16];
      const int k = kColumns * row + column;
      // The comma depends on the entry, not the column, so only entry 255 goes without one.
      std::snprintf(field, sizeof field, " %4d%s", tableEntry(table, k), k + 1 < kEntries ? "," : "");
      line += field;
    }
    return line;
  }
  i -= 2 * perTable;
  return i == 0 ? "" : "#endif /* WENDREL_SVM_TABLES_H */";
}

std::string cHeaderText() {
  std::string text;
  for (int i = 0; i < kHeaderLines; ++i) text += cHeaderLine(i) + "\n";
  return text;
}

std::string applyNameRule(const std::string& path) {
  // Walk back over four UTF-8 characters to reach the fourth from the end.
  std::size_t pos = path.size();
  for (int chars = 0; chars < 4; ++chars) {
    // Checked before each step back, so a name of exactly four characters passes with pos at 0 and
    // a shorter one throws.
    if (pos == 0) throw NameRangeError();
    do --pos;
    while (pos > 0 && (static_cast<unsigned char>(path[pos]) & 0xC0) == 0x80);
  }
  return path[pos] == '.' ? path : path + ".txt";
}

}  // namespace wendrel

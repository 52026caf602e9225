#pragma once
// The two SVM timing tables of the motor controller and their text file.
// Entry k (0..255) of a 60-degree sector sits at angle k * pi / 768:
//   TA[k] = round(188416 * sin(pi/3 - theta) / 100)
//   TB[k] = round(188416 * sin(theta) / 100)
// rounded to nearest, halves to even. The file holds "Table TA :", 32 rows of
// 8 entries, "Table TB :", 32 rows; every line ends in CR LF.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace wendrel {

constexpr std::uint16_t TableAmplitude = 368;
constexpr int kEntries = 256;
constexpr int kRows = 32;
constexpr int kColumns = 8;

enum class Table { TA, TB };

std::int32_t tableEntry(Table table, int k);
// "  " then eight entries, each right-aligned in 5 characters and followed by ",".
std::string rowLine(Table table, int row);
constexpr int kFileLines = 2 * (kRows + 1);  // a heading and 32 rows per table
// Line i (0..65) of the file, without its CR LF; rows are computed as built.
std::string fileLine(int i);
// The whole file, CR LF after every line.
std::string tableFileText();

// The same tables as a C header for firmware: an include guard, <stdint.h>, a
// size constant and two `static const uint16_t` arrays, TA then TB, eight
// values a line. Deterministic (no date, no path): a build that makes it
// again gets the same bytes. Lines end in LF.
constexpr int kHeaderLines = 2 * (kRows + 3) + 17;
std::string cHeaderLine(int i);
std::string cHeaderText();

// Raised for a file name too short to hold the four-character ending the name
// rule inspects.
class NameRangeError : public std::range_error {
 public:
  NameRangeError() : std::range_error("Erreur de v\u00e9rification d'\u00e9tendue") {}
};

// The file-name rule: unless the fourth character from the end is ".", ".txt"
// is appended. Counts characters (UTF-8 code points), not bytes.
std::string applyNameRule(const std::string& path);

}  // namespace wendrel

/*
 * Runs argument lists and paths through the two raw-byte helpers, including bytes such as 0xff
 * that are not valid UTF-8.
 */
#include "raw_arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The scan starts at index 1, so a program name has to fill argv[0].
QByteArray valueOf(std::vector<const char*> args, const char* name) {
  std::vector<char*> argv{const_cast<char*>("prog")};
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  return cli::rawOptionValue(static_cast<int>(argv.size()), argv.data(), name);
}

TEST(RawArguments, theValueAsGivenByteForByte) {
  const struct {
    std::vector<const char*> args;
    const char* value;
  } cases[] = {
      {{"--record", "t\xff.csv"}, "t\xff.csv"},
      {{"--record=t\xfe.csv"}, "t\xfe.csv"},
      {{"-record", "a.csv"}, "a.csv"},
      {{"--record", "a.csv", "--record", "b\xff"}, "b\xff"},  // the last wins, as in Qt's parser
      {{"--com1", "\xff", "--record", "\xfe"}, "\xfe"},       // not confused with another option's value
      {{"--recorder", "x"}, ""},
      {{"--", "--record", "x"}, ""},
      {{}, ""},
  };
  // QByteArray's == does not tell null from empty, so "" also matches an option that was not
  // given.
  for (const auto& c : cases) EXPECT_EQ(valueOf(c.args, "record"), QByteArray(c.value)) << c.value;
}

TEST(RawArguments, textPathsAreThoseThatSurviveDecoding) {
  EXPECT_TRUE(cli::isTextPath("/dev/ttyUSB0"));
  EXPECT_TRUE(cli::isTextPath("r\xc3\xa9sultat.csv"));  // UTF-8 é
  EXPECT_FALSE(cli::isTextPath("t\xff.csv"));
}

}  // namespace

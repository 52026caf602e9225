#pragma once
// A usage error as command-line tools say it: the message, then one line
// pointing at --help (not the whole help, which would bury the message).
// Status 2.

#include <cstdio>
#include <string>

namespace cli {

inline int usageError(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(), program);
  return 2;
}

}  // namespace cli

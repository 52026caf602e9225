#pragma once
// A count in the operator's words: "0 contrôle", "1 contrôle", "2 contrôles"
// (French takes the singular for 0 and 1).

#include <cstdint>
#include <string>

namespace monitor {

inline std::string countText(std::uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n <= 1 ? one : many);
}

}  // namespace monitor

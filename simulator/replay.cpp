#include "replay.h"

#include <cstdlib>
#include <fstream>

namespace sim {

namespace {
// One CSV line split into fields; quoted fields keep their commas, "" is a quote.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else if (c != '\r') {
      out.back() += c;
    }
  }
  return out;
}
}  // namespace

bool letterByte(const std::string& text, std::uint8_t& out) {
  if (text.size() == 1) {
    out = static_cast<std::uint8_t>(text[0]);
    return true;
  }
  if (text.size() == 4 && text[0] == '0' && text[1] == 'x') {
    char* end = nullptr;
    const long v = std::strtol(text.c_str() + 2, &end, 16);
    if (*end == '\0' && v >= 0 && v <= 255) {
      out = static_cast<std::uint8_t>(v);
      return true;
    }
  }
  return false;
}

std::vector<ReplayFrame> readRecording(const std::string& path, std::string* error) {
  std::vector<ReplayFrame> frames;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return frames;
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line != "utc,time_s,direction,letter,quantity,raw,value,unit" &&
      line != "utc,time_s,direction,letter,quantity,raw,value,unit,note") {
    if (error) *error = path + ":1: not a recording of the console (its header is not utc,time_s,direction,...)";
    return frames;
  }
  const std::size_t columns = line.size() > 52 ? 9 : 8;
  for (int number = 2; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    const std::vector<std::string> f = fields(line);
    auto damaged = [&](const std::string& why) {
      if (error) *error = path + ":" + std::to_string(number) + ": " + why;
      return frames;
    };
    if (f.size() != columns) return damaged("a damaged row (" + std::to_string(f.size()) + " columns)");
    if (f[2] != "rx") continue;
    ReplayFrame r;
    char* end = nullptr;
    r.timeS = std::strtod(f[1].c_str(), &end);
    if (f[1].empty() || *end != '\0') return damaged("a damaged time '" + f[1] + "'");
    const long raw = std::strtol(f[5].c_str(), &end, 10);
    if (f[5].empty() || *end != '\0' || raw < 0 || raw > 65535) return damaged("a damaged word '" + f[5] + "'");
    r.raw = static_cast<std::uint16_t>(raw);
    if (!letterByte(f[3], r.letter)) return damaged("a damaged letter '" + f[3] + "'");
    // A window whose letter is the marker is the frame rule's echo of a word
    // ending in 0xAA after another frame, not a frame: replaying that frame
    // makes it again.
    if (r.letter == 0xAA) continue;
    frames.push_back(r);
  }
  if (error) error->clear();
  return frames;
}

}  // namespace sim

/*
 * Reads a recording's CSV text in one pass through a sliding buffer. readRun takes a block through
 * more(), scans one row from pos and, when the block ends before the row does, fetches another and
 * scans the same row again from its start. A whole row is checked field by field and handed to the
 * callback as views into the buffer, which the next refill moves. The first error ends the loop
 * with the rows before it already delivered. eventSampleOf is the later step that turns an event
 * row into a monitor sample.
 */
#include "run_file.h"

#include <charconv>
#include <cmath>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace runs {

namespace {

// The header picks the column count, 8 or 9, that the rows after it must match exactly.
constexpr std::string_view kHeader8 = "utc,time_s,direction,letter,quantity,raw,value,unit";
constexpr std::string_view kHeader9 = "utc,time_s,direction,letter,quantity,raw,value,unit,note";
constexpr std::size_t kBlock = 1u << 20;

bool digitsOnly(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "12.345678", "-0.000500", "7": whole microseconds (digits beyond the sixth
// of the fraction are cut).
bool parseSeconds(std::string_view s, std::int64_t& us) {
  // The sign is kept apart from the digits: in "-0.000500" the whole part is 0, which could not
  // carry it.
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  const std::size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  // Twelve digits of seconds stay under 10^18 microseconds, which fits 64 signed bits. "5." and
  // ".5" are refused, as digitsOnly takes no empty text.
  if (!digitsOnly(whole) || whole.size() > 12 || (dot != std::string_view::npos && !digitsOnly(fraction))) return false;
  std::int64_t v = 0;
  for (char c : whole) v = v * 10 + (c - '0');
  std::int64_t f = 0;
  for (std::size_t i = 0; i < 6; ++i) f = f * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  us = v * 1000000 + f;
  if (negative) us = -us;
  return true;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so that the leap day falls at its end: January and February
  // belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A field as shown in a message: control bytes as '?', at most 40 bytes.
std::string shown(std::string_view s) {
  std::string out;
  // The cast keeps the bytes of accented letters, which are negative in a signed char and would
  // count as control bytes.
  for (std::size_t i = 0; i < s.size() && i < 40; ++i) out += static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7F ? '?' : s[i];
  if (s.size() > 40) out += "...";
  return out;
}

}  // namespace

bool letterByte(std::string_view text, std::uint8_t& out) {
  if (text.size() == 1) {
    out = static_cast<std::uint8_t>(text[0]);
    return true;
  }
  // Exactly two hexadecimal digits: "0x2C" gives 2 × 16 + 12 = 44. A single character is taken as
  // itself above, so "0" is byte 48.
  if (text.size() == 4 && text[0] == '0' && text[1] == 'x') {
    unsigned v = 0;
    for (char c : text.substr(2)) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out = static_cast<std::uint8_t>(v);
    return true;
  }
  return false;
}

bool parseUtc(std::string_view t, std::int64_t& epochUs) {
  // 2026-12-16T10:04:05.123Z
  if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != '.' ||
      t[23] != 'Z')
    return false;
  auto num = [&](std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s, ms;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, s) ||
      !num(20, 3, ms))
    return false;
  // Second 60 is let in for a leap second and counts as the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  epochUs = ((days * 86400 + h * 3600 + mi * 60 + s) * 1000 + ms) * 1000;
  return true;
}

ReadOutcome readRun(const std::string& path, const std::function<void(const Row&)>& onRow, ReadProgress* progress) {
  ReadOutcome out;
  // Never waits at the open: a FIFO with nobody writing reads as empty
  // instead of holding the window; once open, reads wait as usual (a pipe
  // from a decompressor is read whole).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    out.error = path + ": " + std::strerror(errno);
    return out;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string buf;
  std::size_t pos = 0;
  bool eof = false;
  // More of the file after what is left unread; false at its end or on an error.
  auto more = [&]() {
    if (eof) return false;
    // Dropping the rows already used moves the bytes, so field views taken before this call are
    // dead; the row in hand is scanned again.
    buf.erase(0, pos);
    pos = 0;
    const std::size_t had = buf.size();
    buf.resize(had + kBlock);
    ssize_t n;
    // A reader that may be cancelled waits for data in short steps.
    while (progress) {
      if (progress->cancel) {
        out.cancelled = true;
        out.error = path + ": cancelled";
        buf.resize(had);
        eof = true;
        return false;
      }
      pollfd p{fd, POLLIN, 0};
      // A timeout gives 0 and brings the loop back to the cancel flag; data, a closed pipe or an
      // error leave it for read() to sort out.
      if (::poll(&p, 1, 100) != 0) break;
    }
    do n = ::read(fd, &buf[had], kBlock);
    while (n < 0 && errno == EINTR);
    if (progress && n > 0) progress->bytes += static_cast<std::uint64_t>(n);
    if (n < 0) {
      out.error = path + ": " + std::strerror(errno);
      // A failed read ends the file too, but with the error set, so the row it cut short is not
      // taken for a last row without its line end.
      n = 0;
    }
    buf.resize(had + static_cast<std::size_t>(n));
    if (n == 0) eof = true;
    return n > 0;
  };

  std::int64_t line = 1;
  std::size_t columns = 0;
  std::array<std::string_view, 9> f;
  std::array<bool, 9> doubled{};  // a field whose doubled quotes are still to be undone
  std::string unquoted;
  auto fail = [&](std::int64_t at, const std::string& why) {
    out.error = path + ":" + std::to_string(at) + ": " + why;
  };

  for (;;) {
    // One row: its fields, up to its unquoted line end (or the file's end).
    std::size_t p = pos;
    std::size_t n = 0;
    std::int64_t lines = 0;  // line ends inside quoted fields
    bool complete = false, tooMany = false, unterminated = false;
    for (;;) {
      const std::size_t end = buf.size();
      if (p >= end) {
        if (eof && p > pos) complete = true;  // a last row without its line end
        break;
      }
      std::size_t start = p, stop;
      bool hasDoubled = false;
      if (buf[p] == '"') {
        start = ++p;
        for (;;) {
          while (p < end && buf[p] != '"') lines += buf[p++] == '\n';
          // Two quotes together are one quote of the text. When the quote is the last byte read so
          // far, the two cases cannot be told apart until more arrives.
          if (p + 1 < end && buf[p + 1] == '"') {
            hasDoubled = true;
            p += 2;
            continue;
          }
          break;
        }
        if (p + 1 >= end && !eof) break;  // the closing quote and what follows not read yet
        if (p >= end) {
          unterminated = true;
          complete = true;
          break;
        }
        stop = p++;
      } else {
        while (p < end && buf[p] != ',' && buf[p] != '\n') ++p;
        if (p >= end && !eof) break;
        stop = p;
      }
      std::string_view field(buf.data() + start, stop - start);
      if (n < f.size()) {
        f[n] = field;
        doubled[n] = hasDoubled;
      } else {
        tooMany = true;
      }
      ++n;
      if (p < end && buf[p] == '\r' && p + 1 < end && buf[p + 1] == '\n') ++p;
      if (p >= end || buf[p] == '\n') {
        if (p < end) ++p;
        complete = true;
        break;
      }
      if (buf[p] != ',') {  // text after a closing quote
        tooMany = true;
        while (p < end && buf[p] != '\n') ++p;
        if (p >= end && !eof) break;
        if (p < end) ++p;
        complete = true;
        break;
      }
      ++p;  // the comma
    }
    if (!complete) {
      if (!out.error.empty()) break;  // a read error
      if (buf.size() - pos > 4 * kBlock) {  // no line end in sight: not a recording's row
        fail(line, "a damaged row (longer than 4 MiB)");
        break;
      }
      // At the end of the file a partial row stays in the buffer: the loop goes round once more
      // and, with eof set, takes it as complete.
      if (!more()) {
        if (!out.error.empty()) break;
        if (eof && pos >= buf.size()) break;  // the end, between rows
      }
      continue;
    }
    const std::string_view text(buf.data() + pos, p - pos);
    pos = p;
    const std::int64_t at = line;
    // Line ends inside a quoted note count, so the number in a message is the one an editor shows.
    line += 1 + lines;
    if (at == 1) {
      std::string_view h = text;
      while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.remove_suffix(1);
      out.header = std::string(h);
      if (h == kHeader9) columns = 9;
      else if (h == kHeader8) columns = 8;
      else {
        fail(1, "not a recording of the console (its header is not utc,time_s,direction,...)");
        break;
      }
      continue;
    }
    if (n == 1 && f[0].empty()) continue;  // an empty line
    if (unterminated) {
      fail(at, "a damaged row (a quoted field without its closing quote)");
      break;
    }
    if (tooMany || n != columns) {
      fail(at, "a damaged row (" + std::to_string(n) + " columns, " + std::to_string(columns) + " expected)");
      break;
    }
    Row r;
    r.line = at;
    r.text = text;
    r.header = out.header;
    r.utc = f[0];
    // The first row ties the two clocks: 10:00:00.500 at time_s 0.500 puts the start at
    // 10:00:00.000. Later rows have their clock time checked by shape alone.
    if (out.rows == 0) {
      std::int64_t epoch = 0, t = 0;
      if (!parseUtc(f[0], epoch)) {
        fail(at, "a damaged clock time '" + shown(f[0]) + "'");
        break;
      }
      if (parseSeconds(f[1], t)) out.startEpochUs = epoch - t;
    } else if (f[0].size() != 24 || f[0][10] != 'T' || f[0][23] != 'Z') {
      fail(at, "a damaged clock time '" + shown(f[0]) + "'");
      break;
    }
    if (!parseSeconds(f[1], r.timeUs)) {
      fail(at, "a damaged time '" + shown(f[1]) + "'");
      break;
    }
    if (f[2] == "rx") r.direction = monitor::Direction::Rx;
    else if (f[2] == "tx") r.direction = monitor::Direction::Tx;
    else if (f[2] == "event") r.direction = monitor::Direction::Event;
    else {
      fail(at, "a damaged direction '" + shown(f[2]) + "'");
      break;
    }
    // An event may leave both letter and word empty; with one of them filled, the other must be
    // valid too.
    if (r.direction != monitor::Direction::Event || !f[3].empty() || !f[5].empty()) {
      if (!letterByte(f[3], r.letter)) {
        fail(at, "a damaged letter '" + shown(f[3]) + "'");
        break;
      }
      unsigned raw = 0;
      const bool ok = digitsOnly(f[5]) && f[5].size() <= 5;
      for (char c : f[5]) raw = raw * 10 + static_cast<unsigned>(c - '0');
      if (!ok || raw > 65535) {
        fail(at, "a damaged word '" + shown(f[5]) + "'");
        break;
      }
      r.raw = static_cast<std::uint16_t>(raw);
      r.hasFrame = true;
    }
    r.quantity = f[4];
    r.value = f[6];
    if (columns == 9) {
      // The note is copied only when it has quotes to undo; the shared string is overwritten by
      // the next such row.
      if (doubled[8]) {
        unquoted.clear();
        for (std::size_t i = 0; i < f[8].size(); ++i) {
          unquoted += f[8][i];
          if (f[8][i] == '"') ++i;  // the second of a doubled quote
        }
        r.note = unquoted;
      } else {
        r.note = f[8];
      }
    }
    onRow(r);
    ++out.rows;
  }
  ::close(fd);
  if (out.error.empty() && columns == 0) out.error = path + ":1: not a recording of the console (it is empty)";
  return out;
}

monitor::Sample eventSampleOf(const Row& r, const char* quantity, const std::string& note) {
  monitor::Sample s = monitor::LineMonitor::eventSample(quantity, note, r.timeUs);
  // The frame an event carries is decoded as a received one; the time and the note stay the
  // event's.
  if (r.hasFrame) {
    const monitor::Sample frame = monitor::decodeFrame(monitor::Direction::Rx, r.letter, static_cast<std::uint8_t>(r.raw >> 8),
                                                       static_cast<std::uint8_t>(r.raw & 0xFF), r.timeUs);
    s.letter = frame.letter;
    s.raw = frame.raw;
    s.value = frame.value;
    s.hasValue = frame.hasValue;
  }
  // The value column is read after the frame and so wins over it. Text left over, as in "12.5A",
  // or a result that is infinite or NaN leaves the sample as it was.
  if (!r.value.empty()) {
    double v = 0;
    const auto [end, ec] = std::from_chars(r.value.data(), r.value.data() + r.value.size(), v);
    if (ec == std::errc() && end == r.value.data() + r.value.size() && std::isfinite(v)) {
      s.value = v;
      s.hasValue = true;
    }
  }
  return s;
}

}  // namespace runs

/*
 * Runs seeded random bytes through the receive loop, the line monitor and the command parser, and
 * checks each against a plain second decoding of the same bytes. A frame here is any five-byte
 * window whose first and last bytes are the marker, so frames may overlap or cross from one piece
 * to the next. For each piece, run() lists the frames it must yield, feeds the same bytes to the
 * readers in turn and reports differences through stats.fault. The readers and the last four bytes
 * live on across pieces, while the lists of frames start afresh. The same seed and total give the
 * same bytes.
 */
#include "link_fuzz.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <random>

#include "fake_channel.h"
#include "line_monitor.h"
#include "link_frame.h"
#include "recorder.h"
#include "motor_model.h"
#include "number_text.h"
#include "receive_loop.h"

namespace fuzz {

namespace {

// A letter added here also needs a case in expectedFor, a callback in LoopRig that records it, and
// the pick(7) calls raised to the new size.
const std::uint8_t kTelemetry[] = {'S', 'P', 'I', 'A', 'B', 'O', 'Q'};
// 'B' and 'P' are telemetry letters too, so a frame made as a command may also count as telemetry.
// The checks go by the bytes, not by what the generator meant.
const std::uint8_t kCommands[] = {'B', 'C', 'P', 'T'};
// Words at the edges of the conversions: 0x0000 is the zero period of 'P', 0x0600 (1536) gives 360
// for 'S', and 0x8000 gives -15 for 'B'. word() picks among them with a literal 12, the size of
// this table.
const std::uint16_t kEdgeWords[] = {0x0000, 0xFFFF, 0x8000, 0x7FFF, 0xAAAA, 0x00AA, 0xAA00,
                                    0x0001, 0x0600, 0x0101, 0x5420, 0x03FF};

class Generator {
 public:
  // The seed and the order of the draws settle the whole stream: one more or one fewer draw in
  // append() changes every byte after it for a given seed.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  void append(std::vector<std::uint8_t>& out) {
    switch (pick(6)) {
      case 0:  // noise
        for (int i = 0, k = 1 + pick(64); i < k; ++i) out.push_back(byte());
        break;
      case 1:
        frame(out, kTelemetry[pick(7)]);
        break;
      case 2:
        frame(out, pick(2) ? kCommands[pick(4)] : byte());
        break;
      case 3: {  // frames sharing their markers
        // Each closing marker also opens the next frame: 2 to 7 frames take 1 + 4k bytes, so 3
        // frames take 13 bytes and not 15. A reader that drops a frame whole after decoding it
        // would miss every second one.
        out.push_back(wire::kMarker);
        for (int i = 0, k = 2 + pick(6); i < k; ++i) {
          const std::uint16_t w = word();
          out.insert(out.end(), {kTelemetry[pick(7)], static_cast<std::uint8_t>(w >> 8),
                                 static_cast<std::uint8_t>(w), wire::kMarker});
        }
        break;
      }
      case 4: {  // a frame cut short
        std::vector<std::uint8_t> f;
        frame(f, kTelemetry[pick(7)]);
        // Keeps 1 to 4 of the five bytes, so the closing marker is always lost. Whether a frame
        // still forms depends on what is appended next.
        out.insert(out.end(), f.begin(), f.begin() + 1 + pick(4));
        break;
      }
      default:
        // Markers alone form frames as well, with the marker as letter: a run of 10 holds 6
        // windows of five.
        out.insert(out.end(), static_cast<std::size_t>(1 + pick(10)), wire::kMarker);
    }
  }

 private:
  // Gives 0 to n - 1; n must be above zero.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(rng_()); }
  std::uint16_t word() { return pick(3) == 0 ? kEdgeWords[pick(12)] : static_cast<std::uint16_t>(rng_()); }
  void frame(std::vector<std::uint8_t>& out, std::uint8_t letter) {
    const std::uint16_t w = word();
    out.insert(out.end(), {wire::kMarker, letter, static_cast<std::uint8_t>(w >> 8),
                           static_cast<std::uint8_t>(w), wire::kMarker});
  }
  std::mt19937_64 rng_;
};

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A read-out text: optional blanks, a number with one "." and `decimals`
// digits after it, then the unit.
bool wellFormed(const std::string& text, int decimals, const std::string& unit) {
  if (!endsWith(text, unit)) return false;
  const std::string n = text.substr(0, text.size() - unit.size());
  const auto dot = n.find('.');
  // "10.4Hz" with one decimal leaves "10.4": the dot is at 2, and 4 - 2 - 1 = 1 digit follows it.
  if (dot == std::string::npos || n.size() - dot - 1 != static_cast<std::size_t>(decimals)) return false;
  // Blanks may stand only in front, and a minus only right after them. From there on anything but
  // a digit or that one dot fails.
  std::size_t i = n.find_first_not_of(' ');
  if (i != std::string::npos && n[i] == '-') ++i;
  for (; i < n.size(); ++i)
    if (i != dot && (n[i] < '0' || n[i] > '9')) return false;
  return true;
}

// What the receive loop showed for one frame: its letter, a number (a
// pointer, a meter) and a read-out text, as they apply.
struct Shown {
  // The callbacks of LoopRig fill these fields by position, so a new field belongs at the end.
  std::uint8_t letter = 0;
  double value = 0;
  // The rig fills it for 'P', 'I', 'A' and 'B', but expectedFor only for 'I'; the others are
  // compared as numbers.
  std::string text;
  bool zero = false;  // a zero sector period raised its error
  double hz = 0;      // a sector period's electrical frequency
};

// The plain decoder: what a telemetry frame must show, from the conversions
// written out here once more (wheel of 70 cm, the phase advance of the moment
// not included).
Shown expectedFor(std::uint8_t letter, std::uint8_t high, std::uint8_t low) {
  const unsigned u = static_cast<unsigned>(high) << 8 | low;
  Shown e;
  e.letter = letter;
  switch (letter) {
    case 'S': e.value = u * 360.0 / 1536; break;
    case 'P':
      if (u == 0) {
        e.zero = true;
      } else {
        // A word of 1000 gives a value of about 4.12 and 10.42 Hz, which the read-out shows as
        // 10.4.
        e.value = 0.70 * 3.14159265358979323846 * 3.6 * 62500 / (u * 120.0);
        e.hz = 62500.0 / (6.0 * u);
      }
      break;
    case 'I':
      e.value = u;
      e.text = std::to_string(u) + "%";
      break;
    case 'A': e.value = u * 360.0 / 12582912; break;
    // The word is signed for this letter alone: 0xFFFF counts as -1, not 65535.
    case 'B': e.value = static_cast<std::int16_t>(u) * 360.0 / 786432; break;
    case 'O':
    case 'Q': e.value = u; break;
  }
  return e;
}

// The number at the front of a read-out text ("  10.4Hz" is 10.4).
double leadingNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Whether `got` is what `want` says, to the read-outs' resolution.
bool agrees(const Shown& want, const Shown& got) {
  if (want.letter != got.letter || want.zero != got.zero) return false;
  // A zero period has neither speed nor frequency to compare; that the error was raised is the
  // whole answer.
  if (want.zero) return true;
  const double tolerance = 1e-9 * std::max(1.0, std::fabs(want.value));
  switch (want.letter) {
    case 'I': return got.text == want.text;
    // Half of the last digit shown, plus a little for rounding in the comparison: 0x8000 is
    // 0.9375, reads 0.94 and is off by 0.0025.
    case 'A': return std::fabs(leadingNumber(got.text) - want.value) <= 0.005 + 1e-9;
    case 'B': return std::fabs(leadingNumber(got.text) - want.value) <= 0.05 + 1e-9;
    case 'P':
      return std::fabs(got.value - want.value) <= tolerance && std::fabs(leadingNumber(got.text) - want.hz) <= 0.05 + 1e-6;
    default: return std::fabs(got.value - want.value) <= tolerance;
  }
}

// The receive loop on a stand-in port, with targets that check what arrives.
class LoopRig {
 public:
  // The callbacks capture this rig, so it must stay where it was built.
  explicit LoopRig(Stats& stats) : stats_(stats) {
    targets_.setRotorPointer1 = [this](double v) {
      pointer1_ = v;
      // Written as a negated range so that NaN, which fails every comparison, is a fault too.
      if (!(v >= 0 && v <= 65535.0 * 360 / 1536)) stats_.fault("rotor phase out of range");
      ++stats_.telemetryDecoded;
      shown_.push_back({'S', v, {}, false});
    };
    targets_.setRotorPointer2 = [this](double v) {
      // Compared exactly, with pointer 1 as last set: the loop must set pointer 1 before pointer
      // 2.
      if (v != pointer1_ + advance_) stats_.fault("pointer 2 is not pointer 1 plus the advance");
    };
    targets_.setSpeed = [this](double v) {
      if (!(std::isfinite(v) && v > 0)) stats_.fault("speed not a positive number");
      ++stats_.telemetryDecoded;
      shown_.push_back({'P', v, {}, false});
    };
    targets_.setFrequencyText = [this](const std::string& t) {
      if (!wellFormed(t, 1, "Hz")) stats_.fault("frequency text: " + t);
      // The text joins the entry that setSpeed has just added, so the speed has to come first.
      if (!shown_.empty()) shown_.back().text = t;
    };
    targets_.setIndexText = [this](const std::string& t) {
      // The longest text allowed is "65535%", six characters.
      if (!endsWith(t, "%") || t.size() > 6) stats_.fault("index text: " + t);
      ++stats_.telemetryDecoded;
      shown_.push_back({'I', 0, t, false});
    };
    targets_.setIncrementText = [this](const std::string& t) {
      if (!wellFormed(t, 2, telemetry::kDegree)) stats_.fault("increment text: " + t);
      ++stats_.telemetryDecoded;
      shown_.push_back({'A', 0, t, false});
    };
    targets_.setOffsetText = [this](const std::string& t) {
      if (!wellFormed(t, 1, telemetry::kDegree)) stats_.fault("offset text: " + t);
      ++stats_.telemetryDecoded;
      shown_.push_back({'B', 0, t, false});
    };
    targets_.setBatteryVoltage = [this](double v) {
      if (!(v >= 0 && v <= 65535)) stats_.fault("battery voltage out of range");
      ++stats_.telemetryDecoded;
      shown_.push_back({'O', v, {}, false});
    };
    targets_.setBatteryCurrent = [this](double v) {
      if (!(v >= 0 && v <= 65535)) stats_.fault("battery current out of range");
      ++stats_.telemetryDecoded;
      shown_.push_back({'Q', v, {}, false});
    };
    targets_.setQueueFill = [this](double v) {
      if (v != static_cast<double>(port_.incoming.size())) stats_.fault("gauge differs from the queue");
    };
    // Must stay equal to the 0.70 in expectedFor, or every 'P' frame with a period disagrees.
    targets_.wheelDiameter = [] { return 70.0; };
    targets_.phaseAdvance = [this] { return advance_; };
  }

  void feed(const std::vector<std::uint8_t>& bytes, std::mt19937_64& rng) {
    port_.queue(bytes);
    while (!port_.incoming.empty()) {
      // Now and then the advance moves, between -10.00 and 10.00, so pointer 2 is checked against
      // a changing value.
      if (rng() % 64 == 0) advance_ = static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 100;
      tick();
    }
    tick();  // a tick on an empty queue does nothing
  }

 private:
  void tick() {
    try {
      loop_.DXTimer1Timer(1);
    } catch (const telemetry::FloatZeroDivide&) {
      // The error takes the place of the speed, so the frame is counted and recorded here; without
      // this the lists would differ in length from the expected ones.
      ++stats_.zeroPeriods;
      ++stats_.telemetryDecoded;
      shown_.push_back({'P', 0, {}, true});
    }
  }

 public:
  // What the loop showed since the last call, frame by frame.
  std::vector<Shown> takeShown() { return std::exchange(shown_, {}); }

 private:
  std::vector<Shown> shown_;

  Stats& stats_;
  FakeChannel port_;
  telemetry::RxWindow window_;
  double lastRotorPhase_ = 0;
  double pointer1_ = 0;
  double advance_ = 0;
  telemetry::TelemetryTargets targets_;
  // Declared last because it is built from the members above, which must exist before it.
  telemetry::ReceiveLoop loop_{port_, window_, lastRotorPhase_, targets_};
};

bool isTelemetry(std::uint8_t letter) {
  for (std::uint8_t t : kTelemetry)
    if (t == letter) return true;
  return false;
}

}  // namespace

std::vector<std::uint8_t> makeStream(std::uint64_t seed, std::size_t n) {
  Generator gen(seed);
  std::vector<std::uint8_t> out;
  // The last append starts below n and adds at most 64 bytes, so the buffer never grows again.
  out.reserve(n + 64);
  while (out.size() < n) gen.append(out);
  // May cut a frame in two; the next piece starts with a new item, not with the rest of it.
  out.resize(n);
  return out;
}

// One CSV row split at its commas (the recorder writes no quoted field).
std::vector<std::string> csvFields(const std::string& row) {
  // Starts with one empty field, so there is always one more field than commas: "a,,b" gives "a",
  // "" and "b".
  std::vector<std::string> out(1);
  for (char c : row) {
    if (c == ',') out.emplace_back();
    else if (c != '\n') out.back() += c;
  }
  return out;
}

Stats run(std::uint64_t seed, std::uint64_t total) {
  Stats stats;
  LoopRig rig(stats);
  sim::CommandParser parser;
  sim::MotorModel motor;
  monitor::LineMonitor lineMonitor;
  std::vector<monitor::Sample> samples;
  lineMonitor.addListener([&samples](const monitor::Sample& s) { samples.push_back(s); });
  std::mt19937_64 rng(seed ^ 0x9E3779B97F4A7C15ull);
  // Kept outside the loop: a frame that crosses a boundary counts in the piece that holds its
  // closing marker, as it does for readers that keep their state.
  std::uint8_t last[4] = {0, 0, 0, 0};  // the stream's previous four bytes, oldest first
  std::uint64_t expectedTelemetry = 0;
  std::uint64_t piece = 0;
  std::int64_t clockUs = 0;
  while (stats.bytes < total) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total - stats.bytes, 1 << 20));
    // Piece k can be made again by itself as makeStream(seed + k, n).
    const std::vector<std::uint8_t> bytes = makeStream(seed + piece++, n);
    // The plain count and the plain decoder, window by window across piece boundaries.
    std::vector<Shown> expected;
    std::vector<std::array<std::uint8_t, 3>> frames;  // letter, high, low of every frame window
    for (std::uint8_t b : bytes) {
      if (last[0] == wire::kMarker && b == wire::kMarker) {
        ++stats.windowsWithFrame;
        frames.push_back({last[1], last[2], last[3]});
        // Other letters stay in frames only: the monitor and the command parser must find them,
        // while the receive loop must show nothing for them.
        if (isTelemetry(last[1])) {
          ++expectedTelemetry;
          expected.push_back(expectedFor(last[1], last[2], last[3]));
        }
      }
      last[0] = last[1];
      last[1] = last[2];
      last[2] = last[3];
      last[3] = b;
    }
    rig.feed(bytes, rng);
    const std::vector<Shown> shown = rig.takeShown();
    if (shown.size() != expected.size()) {
      stats.fault("receive loop showed " + std::to_string(shown.size()) + " frames of a piece that holds " +
                  std::to_string(expected.size()));
    } else {
      for (std::size_t i = 0; i < shown.size(); ++i)
        if (!agrees(expected[i], shown[i])) {
          stats.fault(std::string("frame ") + static_cast<char>(expected[i].letter) + " shows " +
                      std::to_string(shown[i].value) + " '" + shown[i].text + "', the plain decoder says " +
                      std::to_string(expected[i].value) + " '" + expected[i].text + "'");
          // One report a piece is enough.
          break;
        }
    }
    // The line monitor, fed in chunks of any size, and every sample as a CSV
    // row read back: one row per frame, its columns as the frame says.
    for (std::size_t i = 0; i < bytes.size();) {
      const std::size_t k = std::min<std::size_t>(bytes.size() - i, 1 + rng() % 700);
      lineMonitor.received(bytes.data() + i, k, 0, clockUs += 1000);
      i += k;
    }
    if (samples.size() != frames.size()) {
      stats.fault("line monitor found " + std::to_string(samples.size()) + " frames of a piece that holds " +
                  std::to_string(frames.size()));
    } else {
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const monitor::Sample& s = samples[i];
        const std::vector<std::string> f = csvFields(monitor::csvRow(s, 0, 0));
        const unsigned word = static_cast<unsigned>(frames[i][1]) << 8 | frames[i][2];
        const bool columns = f.size() == monitor::kCsvColumns && f[2] == "rx" && f[5] == std::to_string(word);
        const bool value = s.hasValue ? !f[6].empty() && std::strtod(f[6].c_str(), nullptr) == s.value : f[6].empty();
        const Shown want = expectedFor(frames[i][0], frames[i][1], frames[i][2]);
        // For 'P' the monitor's sample carries the frequency, where the receive loop shows the
        // speed.
        const double wanted = frames[i][0] == 'P' ? want.hz : want.value;
        const bool decoded = !isTelemetry(frames[i][0]) || want.zero ||
                             std::fabs(s.value - wanted) <= 1e-9 * std::max(1.0, std::fabs(wanted));
        if (!columns || !value || !decoded || s.letter != frames[i][0]) {
          stats.fault("CSV row does not read back as its frame: " + monitor::csvRow(s, 0, 0));
          break;
        }
      }
    }
    // The listener only appends, so without this the next piece's count would include these
    // samples.
    samples.clear();
    for (std::size_t i = 0; i < bytes.size();) {
      const std::size_t k = std::min<std::size_t>(bytes.size() - i, 1 + rng() % 300);
      for (const wire::LinkFrame& f : parser.feed(bytes.data() + i, k)) {
        ++stats.commandFrames;
        if (f.front() != wire::kMarker || f.back() != wire::kMarker) stats.fault("command frame without markers");
        if (motor.onCommand(f).empty()) stats.fault("command frame not described");
      }
      motor.step(static_cast<double>(rng() % 100) / 1000);
      // The words are thrown away: the calls only exercise the model in whatever state the
      // commands have left it.
      for (std::uint8_t letter : kTelemetry) (void)motor.telemetryWord(letter);
      i += k;
    }
    stats.bytes += n;
  }
  // Zero periods are in both totals, since tick() counts them as decoded.
  if (stats.telemetryDecoded != expectedTelemetry)
    stats.fault("receive loop acted on " + std::to_string(stats.telemetryDecoded) + " frames, the stream holds " +
                std::to_string(expectedTelemetry));
  // The parser must return every window, whatever its letter, so this compares with all frames and
  // not only those of kCommands.
  if (stats.commandFrames != stats.windowsWithFrame)
    stats.fault("command parser returned " + std::to_string(stats.commandFrames) + " frames, the stream holds " +
                std::to_string(stats.windowsWithFrame));
  return stats;
}

}  // namespace fuzz

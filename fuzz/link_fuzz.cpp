#include "link_fuzz.h"

#include <cmath>
#include <random>

#include "fake_channel.h"
#include "link_frame.h"
#include "motor_model.h"
#include "number_text.h"
#include "receive_loop.h"

namespace fuzz {

namespace {

const std::uint8_t kTelemetry[] = {'S', 'P', 'I', 'A', 'B', 'O', 'Q'};
const std::uint8_t kCommands[] = {'B', 'C', 'P', 'T'};
const std::uint16_t kEdgeWords[] = {0x0000, 0xFFFF, 0x8000, 0x7FFF, 0xAAAA, 0x00AA, 0xAA00,
                                    0x0001, 0x0600, 0x0101, 0x5420, 0x03FF};

class Generator {
 public:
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
        out.insert(out.end(), f.begin(), f.begin() + 1 + pick(4));
        break;
      }
      default:
        out.insert(out.end(), static_cast<std::size_t>(1 + pick(10)), wire::kMarker);
    }
  }

 private:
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
  if (dot == std::string::npos || n.size() - dot - 1 != static_cast<std::size_t>(decimals)) return false;
  std::size_t i = n.find_first_not_of(' ');
  if (i != std::string::npos && n[i] == '-') ++i;
  for (; i < n.size(); ++i)
    if (i != dot && (n[i] < '0' || n[i] > '9')) return false;
  return true;
}

// The receive loop on a stand-in port, with targets that check what arrives.
class LoopRig {
 public:
  explicit LoopRig(Stats& stats) : stats_(stats) {
    targets_.setRotorPointer1 = [this](double v) {
      pointer1_ = v;
      if (!(v >= 0 && v <= 65535.0 * 360 / 1536)) stats_.fault("rotor phase out of range");
      ++stats_.telemetryDecoded;
    };
    targets_.setRotorPointer2 = [this](double v) {
      if (v != pointer1_ + advance_) stats_.fault("pointer 2 is not pointer 1 plus the advance");
    };
    targets_.setSpeed = [this](double v) {
      if (!(std::isfinite(v) && v > 0)) stats_.fault("speed not a positive number");
      ++stats_.telemetryDecoded;
    };
    targets_.setFrequencyText = [this](const std::string& t) {
      if (!wellFormed(t, 1, "Hz")) stats_.fault("frequency text: " + t);
    };
    targets_.setIndexText = [this](const std::string& t) {
      if (!endsWith(t, "%") || t.size() > 6) stats_.fault("index text: " + t);
      ++stats_.telemetryDecoded;
    };
    targets_.setIncrementText = [this](const std::string& t) {
      if (!wellFormed(t, 2, telemetry::kDegree)) stats_.fault("increment text: " + t);
      ++stats_.telemetryDecoded;
    };
    targets_.setOffsetText = [this](const std::string& t) {
      if (!wellFormed(t, 1, telemetry::kDegree)) stats_.fault("offset text: " + t);
      ++stats_.telemetryDecoded;
    };
    targets_.setBatteryVoltage = [this](double v) {
      if (!(v >= 0 && v <= 65535)) stats_.fault("battery voltage out of range");
      ++stats_.telemetryDecoded;
    };
    targets_.setBatteryCurrent = [this](double v) {
      if (!(v >= 0 && v <= 65535)) stats_.fault("battery current out of range");
      ++stats_.telemetryDecoded;
    };
    targets_.setQueueFill = [this](double v) {
      if (v != static_cast<double>(port_.incoming.size())) stats_.fault("gauge differs from the queue");
    };
    targets_.wheelDiameter = [] { return 70.0; };
    targets_.phaseAdvance = [this] { return advance_; };
  }

  void feed(const std::vector<std::uint8_t>& bytes, std::mt19937_64& rng) {
    port_.queue(bytes);
    while (!port_.incoming.empty()) {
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
      ++stats_.zeroPeriods;
      ++stats_.telemetryDecoded;
    }
  }

  Stats& stats_;
  FakeChannel port_;
  telemetry::RxWindow window_;
  double lastRotorPhase_ = 0;
  double pointer1_ = 0;
  double advance_ = 0;
  telemetry::TelemetryTargets targets_;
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
  out.reserve(n + 64);
  while (out.size() < n) gen.append(out);
  out.resize(n);
  return out;
}

Stats run(std::uint64_t seed, std::uint64_t total) {
  Stats stats;
  LoopRig rig(stats);
  sim::CommandParser parser;
  sim::MotorModel motor;
  std::mt19937_64 rng(seed ^ 0x9E3779B97F4A7C15ull);
  std::uint8_t last[4] = {0, 0, 0, 0};  // the stream's previous four bytes, oldest first
  std::uint64_t expectedTelemetry = 0;
  std::uint64_t piece = 0;
  while (stats.bytes < total) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total - stats.bytes, 1 << 20));
    const std::vector<std::uint8_t> bytes = makeStream(seed + piece++, n);
    // The plain count, window by window across piece boundaries.
    for (std::uint8_t b : bytes) {
      if (last[0] == wire::kMarker && b == wire::kMarker) {
        ++stats.windowsWithFrame;
        if (isTelemetry(last[1])) ++expectedTelemetry;
      }
      last[0] = last[1];
      last[1] = last[2];
      last[2] = last[3];
      last[3] = b;
    }
    rig.feed(bytes, rng);
    for (std::size_t i = 0; i < bytes.size();) {
      const std::size_t k = std::min<std::size_t>(bytes.size() - i, 1 + rng() % 300);
      for (const wire::LinkFrame& f : parser.feed(bytes.data() + i, k)) {
        ++stats.commandFrames;
        if (f.front() != wire::kMarker || f.back() != wire::kMarker) stats.fault("command frame without markers");
        if (motor.onCommand(f).empty()) stats.fault("command frame not described");
      }
      motor.step(static_cast<double>(rng() % 100) / 1000);
      for (std::uint8_t letter : kTelemetry) (void)motor.telemetryWord(letter);
      i += k;
    }
    stats.bytes += n;
  }
  if (stats.telemetryDecoded != expectedTelemetry)
    stats.fault("receive loop acted on " + std::to_string(stats.telemetryDecoded) + " frames, the stream holds " +
                std::to_string(expectedTelemetry));
  if (stats.commandFrames != stats.windowsWithFrame)
    stats.fault("command parser returned " + std::to_string(stats.commandFrames) + " frames, the stream holds " +
                std::to_string(stats.windowsWithFrame));
  return stats;
}

}  // namespace fuzz

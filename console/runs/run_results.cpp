#include "run_results.h"
#include "event_kinds.h"

#include "run_file.h"
#include "safety_limits.h"

#include <QDateTime>
#include <algorithm>
#include <cstdlib>

namespace runs {

namespace {
std::vector<std::string> splitLimits(const std::string& list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    if (comma > at) out.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// A trip's row as the trip box said it: "Arrêt de sécurité : Courant
// batterie 27 A > 20 A (14:03:12)", at the row's own time in local time.
std::string tripText(const Row& row, const std::string& note) {
  const monitor::Sample s = eventSampleOf(row, monitor::events::kSafetyTrip, note);
  const std::optional<safety::Trip> t = safety::tripFromRow(s, 70.0);
  if (!t) return note;
  const QDateTime at = QDateTime::fromString(QString::fromLatin1(row.utc.data(), static_cast<int>(row.utc.size())),
                                             Qt::ISODateWithMs);
  return t->boxText(at.isValid() ? at.toLocalTime().toString(QStringLiteral("HH:mm:ss")).toStdString() : std::string());
}
}  // namespace

results::Record recordOf(const std::string& path, std::string* error) {
  // A recording may hold several sequences (the operator's own, left
  // running): the record is the last one's, from its first row to its last,
  // with the last port opened before its end.
  results::Record r;
  bool ended = false, tripped = false;
  std::string last, port;
  const ReadOutcome got = readRun(path, [&](const Row& row) {
    const auto reach = [&] {
      if (r.start.empty()) {
        r.start = std::string(row.utc);
        r.fromUs = row.timeUs;
      }
      last = std::string(row.utc);
      r.toUs = row.timeUs;
    };
    if (row.direction != monitor::Direction::Event) {
      if (!ended) reach();
      return;
    }
    const std::string kind(row.quantity), note(row.note);
    if (kind == monitor::events::kPortOpened) port = note;
    if (kind == monitor::events::kSequenceStart) {
      r = results::Record{};
      const auto f = results::noteFields(note);
      r.script = f.count("script") ? f.at("script") : "";
      r.scriptSha256 = f.count("sha256") ? f.at("sha256") : "";
      r.bench = f.count("bench") ? results::fromNoteText(f.at("bench")) : "";
      if (f.count("limits")) r.limits = splitLimits(results::fromNoteText(f.at("limits")));
      const auto text = [&f](const char* key) { return f.count(key) ? results::fromNoteText(f.at(key)) : std::string(); };
      r.runId = text("run");
      r.serial = text("serial");
      r.part = text("part");
      r.firmware = text("firmware");
      r.operatorName = text("operator");
      r.attempt = f.count("attempt") ? std::atoi(f.at("attempt").c_str()) : 0;
      ended = tripped = false;
    }
    if (ended) return;  // after the last sequence's end
    reach();
    r.port = port;
    const double t = static_cast<double>(row.timeUs) / 1e6;
    if (kind == monitor::events::kSequenceStart) {
      return;
    } else if (kind == monitor::events::kMeasurement) {
      if (auto m = results::measurementFromNote(note)) r.measurements.push_back(*m);
    } else if (kind == monitor::events::kPoint) {
      if (auto p = results::pointFromNote(note)) r.points.push_back(*p);
    } else if (kind == monitor::events::kSequenceEnd) {
      const auto f = results::noteFields(note);
      const std::string o = f.count("outcome") ? f.at("outcome") : "";
      for (results::Outcome c : {results::Outcome::Passed, results::Outcome::Failed, results::Outcome::Aborted,
                                 results::Outcome::Error})
        if (o == results::outcomeName(c)) r.outcome = c;
      r.endText = f.count("end") ? results::fromNoteText(f.at("end")) : "";
      if (f.count("limits")) r.limits = splitLimits(results::fromNoteText(f.at("limits")));  // the script's too
      if (f.count("firmware")) r.firmware = results::fromNoteText(f.at("firmware"));  // as the script learnt it
      ended = true;
    } else {
      if (kind == monitor::events::kSafetyTrip) {
        tripped = true;
        r.tripText = tripText(row, note);
      }
      r.events.push_back({t, kind, note});
    }
  });
  r.end = last;
  if (error) *error = got.error;
  // A recording without the sequence's last row: its verdict from what it holds.
  if (!ended) {
    r.outcome = tripped ? results::Outcome::Aborted : results::Outcome::Passed;
    for (const results::Measurement& m : r.measurements)
      if (m.checked && !m.pass && !tripped) r.outcome = results::Outcome::Failed;
  }
  return r;
}

}  // namespace runs

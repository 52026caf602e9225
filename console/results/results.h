#pragma once
// What a bench run hands back: measurements over a window of frames (mean,
// min, max, standard deviation, count), checked against bounds or not;
// steady-state points (every quantity averaged at a setpoint); the run's
// outcome. Each goes into the recording as an event row whose note holds
// what rebuilding it needs, so a recording alone holds its results; from
// them, the test record (JSON), JUnit XML for CI servers and the points
// table (CSV). Qt Core only: no widget.
//
// A measurement's note: `name=speed%3D12V;q=speed;u=km/h;n=240;mean=…;min=…;
// max=…;std=…;t0=…;t1=…;low=…;high=…;pass=1` (name and texts percent-encoded
// for `;`, `=` and `%`; low/high absent when not given; t0/t1 seconds from
// the run's start). A point's: `label=V%3D12;mode=voltage;v=12;adv=0;t0=…;
// t1=…;speed=mean/std/n;battery_current=mean/std/n;…`.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace results {

struct Stats {
  double mean = std::numeric_limits<double>::quiet_NaN();
  double min = std::numeric_limits<double>::quiet_NaN();
  double max = std::numeric_limits<double>::quiet_NaN();
  double std = std::numeric_limits<double>::quiet_NaN();  // sample standard deviation (n − 1), as pandas
  std::uint64_t n = 0;
  double t0 = 0, t1 = 0;  // the window, seconds from the run's start
};

// Mean and deviation as the values come (Welford), the extremes too.
class Accumulator {
 public:
  void add(double v);
  Stats stats(double t0, double t1) const;
  std::uint64_t count() const { return n_; }

 private:
  std::uint64_t n_ = 0;
  double mean_ = 0, m2_ = 0, min_ = 0, max_ = 0;
};

struct Measurement {
  std::string name, quantity, unit;  // quantity empty: a number the script computed (expect)
  Stats stats;
  std::optional<double> low, high;
  bool checked = false;  // bounds given: a check
  bool pass = true;
  std::string why;  // a failed check: "mean 27.3 A outside 0..20 A", "aucune valeur"
};
// A measurement, checked when a bound is given (bounds inclusive): no value
// in the window never passes.
Measurement measurement(const std::string& name, const std::string& quantity, const std::string& unit,
                        const Stats& s, std::optional<double> low, std::optional<double> high);

struct PointValue {
  std::string quantity;
  double mean = 0, std = 0;
  std::uint64_t n = 0;
};
struct Point {
  std::string label;
  // The setpoints the controller had been sent when the point was taken;
  // empty (unknown) when no frame carrying one went out since the port was
  // opened.
  std::string mode;
  std::optional<double> voltageSet, advanceSet;
  double t0 = 0, t1 = 0;
  std::vector<PointValue> values;  // in the order of pointQuantities()
};
// What a point averages: every received quantity a limit may be set on.
const std::vector<std::string>& pointQuantities();

enum class Outcome { Passed, Failed, Aborted, Error };
const char* outcomeName(Outcome o);  // "passed", "failed", "aborted", "error"
// The operator's word for an outcome by its name ("réussi", "échoué",
// "interrompu", "erreur"); another name as it stands.
std::string outcomeWord(const std::string& name);
// A UTC ISO 8601 time in the operator's local time ("17/12/2026 18:16:42"),
// with its offset from UTC when asked (" (UTC+01:00)"); a text that is not
// such a time as it stands.
std::string localTimeText(const std::string& utc, bool withOffset = false);
// 0 passed, 5 failed, 3 a safety trip, 4 a script error, 1 anything else.
int exitStatus(Outcome o, bool safetyTrip);

// A note's `key=value;…` fields (the values as written).
std::map<std::string, std::string> noteFields(const std::string& note);
// A text as a note's value (`;`, `=`, `/` and `%` percent-encoded), and back.
std::string noteText(const std::string& text);
std::string fromNoteText(const std::string& value);

std::string measurementNote(const Measurement& m);
std::optional<Measurement> measurementFromNote(const std::string& note);
std::string pointNote(const Point& p);
std::optional<Point> pointFromNote(const std::string& note);

// The test record of a run.
struct Record {
  // The run and what it tested. The id is a UUID given as the run starts;
  // the attempt is the how-manieth run of this script on this serial number
  // (0 when the run names no serial). Empty texts: not given.
  std::string runId;
  int attempt = 0;
  std::string serial, part, firmware, operatorName;
  std::string script, scriptSha256, bench, port;
  std::string start, end;  // UTC, ISO 8601
  // The same span in the recording's time (microseconds after its start);
  // not in the JSON record. Both 0: not known.
  std::int64_t fromUs = 0, toUs = 0;
  Outcome outcome = Outcome::Passed;
  std::string endText;   // how it ended, in the operator's words
  std::string tripText;  // the safety trip, if any
  std::vector<Measurement> measurements;
  std::vector<Point> points;
  std::vector<std::string> limits;  // QUANTITY=LOW..HIGH[@MS]
  struct Event {
    double t = 0;
    std::string kind, note;
  };
  std::vector<Event> events;  // marks, trips, ports
  int checks() const;
  int checksInside() const;
};

// The run's recording failed (`why`, a system's reason, may be empty) or lost
// rows: the record can no longer say the run passed. Its outcome becomes an
// error and its end says what happened to the recording.
void recordingFailed(Record& r, const std::string& why, std::uint64_t rowsLost);

// The record's format: its JSON's `format`. Version 2 added the run's id,
// its attempt, the unit's serial and part, the firmware and the operator.
constexpr const char* kRecordFormat = "brenvik-results/2";
QByteArray recordJson(const Record& r);
// A record read back from its JSON (this format or the first); false and why
// when it is not one. What the JSON does not hold (the recording's span) is left empty.
bool recordFromJson(const QByteArray& json, Record& r, std::string* why);
// One test suite; a test case per check (failure "mean 27.3 A outside 0..20
// A"); an error case for a trip or a script error.
QByteArray junitXml(const Record& r);
// label,mode,voltage_set,advance_set, then QUANTITY_mean,QUANTITY_std with
// units in the header: speed_mean (km/h).
QByteArray pointsCsv(const std::vector<Point>& points);

// The summary's counts: "7 checks (7 inside), 4 points".
std::string countsText(const Record& r);

}  // namespace results

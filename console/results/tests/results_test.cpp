// Measurements, checks, points and outcomes, and their notes read back.
#include "results.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QList>
#include <gtest/gtest.h>

#include <ctime>

#include <cmath>

namespace {

using namespace results;

// Eight values that work out by hand: they sum to 40, so the mean is 5, and the squared deviations
// 9 + 1 + 1 + 1 + 0 + 0 + 4 + 16 make 32, divided by 7 for the deviation.
TEST(Results, statisticsOverAWindow) {
  Accumulator a;
  for (double v : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) a.add(v);
  a.add(std::nan(""));  // not a value
  const Stats s = a.stats(1.5, 2.5);
  EXPECT_EQ(s.n, 8u);
  EXPECT_DOUBLE_EQ(s.mean, 5.0);
  EXPECT_DOUBLE_EQ(s.min, 2.0);
  EXPECT_DOUBLE_EQ(s.max, 9.0);
  EXPECT_NEAR(s.std, std::sqrt(32.0 / 7.0), 1e-12);  // n − 1, as pandas
  // An accumulator without values gives a count of 0 and a NaN mean, so nothing measured cannot
  // pass for a measured zero.
  EXPECT_EQ(Accumulator().stats(0, 1).n, 0u);
  EXPECT_TRUE(std::isnan(Accumulator().stats(0, 1).mean));
}

TEST(Results, aCheckPassesInsideItsBoundsInclusiveAndNeverOnNothing) {
  auto stats = [](double mean, std::uint64_t n) {
    Stats s;
    s.mean = s.min = s.max = mean;
    s.n = n;
    return s;
  };
  // A measurement without bounds has checked false but pass true, so it does not count as a
  // failure. A failed one gives its value and bounds, with a missing bound left blank, as in "0..
  // A".
  const struct {
    const char* what;
    Stats s;
    std::optional<double> low, high;
    bool checked, pass;
    const char* why;
  } cases[] = {
      {"no bounds: not a check", stats(27.3, 10), std::nullopt, std::nullopt, false, true, ""},
      {"inside", stats(12, 10), 0.0, 20.0, true, true, ""},
      {"on the high bound", stats(20, 10), 0.0, 20.0, true, true, ""},
      {"above", stats(27.3, 10), 0.0, 20.0, true, false, "mean 27.3 A outside 0..20 A"},
      {"below a low bound alone", stats(-1, 10), 0.0, std::nullopt, true, false, "mean -1 A outside 0.. A"},
      {"no frame in the window", stats(0, 0), 0.0, 20.0, true, false, "aucune valeur"},
  };
  for (const auto& c : cases) {
    Stats s = c.s;
    // The table writes 0 for the mean of an empty window, replaced here by the NaN an empty
    // accumulator gives. Comparing NaN with either bound is false, so a check that fails when the
    // mean is outside would let it pass without a look at n.
    if (s.n == 0) s.mean = std::nan("");
    const Measurement m = measurement("courant", "battery_current", "A", s, c.low, c.high);
    EXPECT_EQ(m.checked, c.checked) << c.what;
    EXPECT_EQ(m.pass, c.pass) << c.what;
    EXPECT_EQ(m.why, c.why) << c.what;
  }
}

TEST(Results, notesReadBackWhatWasWritten) {
  Stats s;
  s.mean = 12.345678901234567;
  s.min = 11.5;
  s.max = 13.25;
  s.std = 0.1;
  s.n = 240;
  s.t0 = 3.5;
  s.t1 = 5.5;
  // The name holds the note's own separators, ';' and '=', with '%', spaces and an accented
  // letter: it reads back whole only if the writer escapes the separators and the reader undoes
  // it.
  const Measurement m = measurement("vitesse; à=12 V / 100%", "speed", "km/h", s, 10.0, std::nullopt);
  const std::string note = measurementNote(m);
  EXPECT_EQ(note.find('\n'), std::string::npos);
  const auto back = measurementFromNote(note);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, m.name);
  EXPECT_EQ(back->quantity, "speed");
  EXPECT_EQ(back->unit, "km/h");
  EXPECT_EQ(back->stats.mean, s.mean);  // exactly: the shortest text that reads back the same
  EXPECT_EQ(back->stats.n, 240u);
  EXPECT_EQ(back->low, 10.0);
  EXPECT_FALSE(back->high);
  EXPECT_TRUE(back->checked && back->pass);

  Point p;
  p.label = "V=12";
  p.mode = "voltage";
  p.voltageSet = 12;
  p.advanceSet = -2.5;
  p.values = {{"battery_current", 5.25, 0.5, 80}, {"speed", 21.5, 0.25, 80}};
  const auto pb = pointFromNote(pointNote(p));
  ASSERT_TRUE(pb);
  EXPECT_EQ(pb->label, "V=12");
  EXPECT_EQ(pb->voltageSet, 12);
  EXPECT_EQ(pb->advanceSet, -2.5);
  ASSERT_EQ(pb->values.size(), 2u);
  EXPECT_EQ(pb->values[0].quantity, "battery_current");
  // Setpoints never sent stay unknown both ways.
  Point unknown = p;
  unknown.mode.clear();
  unknown.voltageSet.reset();
  unknown.advanceSet.reset();
  const auto ub = pointFromNote(pointNote(unknown));
  ASSERT_TRUE(ub);
  EXPECT_FALSE(ub->voltageSet || ub->advanceSet);
  EXPECT_EQ(ub->mode, "");
  EXPECT_EQ(pb->values[1].mean, 21.5);
  // The condition is false as soon as one reader refuses the text, so the loop does not tell which
  // one did; the two checks after it settle that for the count "abc" and the value "1/2".
  for (const char* bad : {"", "palier 24 V", "name=x;n=abc;mean=1", "label=x;speed=1/2"}) {
    EXPECT_FALSE(measurementFromNote(bad) && pointFromNote(bad)) << bad;
  }
  EXPECT_FALSE(measurementFromNote("name=x;n=abc;mean=1"));
  EXPECT_FALSE(pointFromNote("label=x;speed=1/2"));
}

// Times for the operator: local, with the offset when asked; a text that is
// not a time stays as it is.
TEST(Results, timesReadInLocalTimeWithTheirOffset) {
  // The zone belongs to the whole process, so it is saved here and put back at the end. A null
  // array means the variable was not set, which differs from set but empty.
  const QByteArray tz = qgetenv("TZ");
  // The rows take in winter time, a summer time that carries 23:30 into the next day, and an
  // offset both negative and with a half hour, where a slip in the sign or the minutes would show.
  const struct {
    const char* zone;
    const char* utc;
    bool offset;
    const char* text;
  } cases[] = {
      {"UTC", "2026-12-17T10:00:00.000Z", true, "17/12/2026 10:00:00 (UTC+00:00)"},
      {"Europe/Paris", "2026-12-17T10:00:00.000Z", true, "17/12/2026 11:00:00 (UTC+01:00)"},
      {"Europe/Paris", "2026-07-01T23:30:00.000Z", false, "02/07/2026 01:30:00"},
      {"America/St_Johns", "2026-12-17T10:00:00.000Z", true, "17/12/2026 06:30:00 (UTC-03:30)"},
      {"UTC", "pas une heure", true, "pas une heure"},
  };
  for (const auto& c : cases) {
    qputenv("TZ", c.zone);
    // The C library may keep the zone it read before until tzset makes it look at TZ again.
    tzset();
    EXPECT_EQ(localTimeText(c.utc, c.offset), c.text) << c.zone << " " << c.utc;
  }
  if (tz.isNull()) qunsetenv("TZ");
  else qputenv("TZ", tz);
  tzset();
}

// The second argument splits the aborted runs: status 3 with it, 1 without. Plain numbers are
// compared, since that is what a calling process gets.
TEST(Results, outcomesAndExitStatus) {
  EXPECT_EQ(exitStatus(Outcome::Passed, false), 0);
  EXPECT_EQ(exitStatus(Outcome::Failed, false), 5);
  EXPECT_EQ(exitStatus(Outcome::Aborted, true), 3);
  EXPECT_EQ(exitStatus(Outcome::Error, false), 4);
  EXPECT_EQ(exitStatus(Outcome::Aborted, false), 1);
  EXPECT_STREQ(outcomeName(Outcome::Failed), "failed");
}

TEST(Results, thePointsTableHasItsUnitsInTheHeader) {
  Point p;
  p.label = "V=6, froid";
  p.mode = "voltage";
  p.voltageSet = 6;
  p.values = {{"speed", 10.5, 0.1, 50}};
  // The label has a comma and so must be quoted. Speed is the one quantity measured, so the
  // columns of the current stay empty as well, which gives the run of commas after 6.
  const QByteArray csv = pointsCsv({p});
  const QList<QByteArray> lines = csv.split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("label,mode,voltage_set (V),advance_set (deg),battery_current_mean (A),"));
  EXPECT_TRUE(lines[0].contains("speed_mean (km/h),speed_std (km/h)"));
  // The advance was never sent: an empty cell, not 0.
  EXPECT_TRUE(lines[1].startsWith("\"V=6, froid\",voltage,6,,,,")) << lines[1].toStdString();
}

// A record read back from its JSON (the waiting records, a broker's): what
// was written, for this format and the first; anything else refused with why.
TEST(Results, aRecordReadsBackFromItsJsonInEitherFormat) {
  Record r;
  r.runId = "0d6c1f7e-2b7a-4a55-9a3c-0b2e8d7f1a64";
  r.attempt = 2;
  r.serial = "SN-1";
  r.part = "M-200";
  r.firmware = "1.4.2";
  r.operatorName = "Anne";
  r.script = "recette.js";
  r.bench = "banc-3";
  r.start = "2026-12-17T10:00:00.000Z";
  r.end = "2026-12-17T10:01:00.000Z";
  r.outcome = Outcome::Failed;
  r.endText = "terminée";
  Accumulator a;
  a.add(25);
  r.measurements.push_back(measurement("courant", "battery_current", "A", a.stats(1, 2), 0.0, 20.0));
  Point p;
  p.label = "V=12";
  p.voltageSet = 12;
  p.values = {{"speed", 31.5, 0.2, 80}};
  r.points.push_back(p);
  r.limits = {"battery_current=..20 (window)"};
  r.events.push_back({1.5, "mark", "palier"});
  Record back;
  std::string why;
  ASSERT_TRUE(recordFromJson(recordJson(r), back, &why)) << why;
  // Comparing the two JSON texts covers the fields recordJson writes without naming them; a field
  // it left out would go unnoticed here.
  EXPECT_EQ(recordJson(back), recordJson(r));
  // The first format: no unit, no id; it still loads.
  QJsonObject v1 = QJsonDocument::fromJson(recordJson(r)).object();
  for (const char* key : {"run_id", "attempt", "serial", "part", "firmware", "operator"}) v1.remove(key);
  v1["format"] = "brenvik-results/1";
  // back still holds the record loaded before, so the empty id and the attempt of 0 show that
  // loading clears what the JSON does not give.
  ASSERT_TRUE(recordFromJson(QJsonDocument(v1).toJson(), back, &why)) << why;
  EXPECT_EQ(back.runId, "");
  EXPECT_EQ(back.attempt, 0);
  EXPECT_EQ(back.measurements.size(), 1u);
  EXPECT_EQ(back.outcome, Outcome::Failed);
  const struct {
    QByteArray json;
    const char* says;
  } bad[] = {{"", "not JSON"},
             {"[1]", "not a JSON object"},
             {"{\"format\":\"brenvik-results/9\",\"outcome\":\"passed\"}", "format brenvik-results/9"},
             {"{\"format\":\"brenvik-results/2\",\"outcome\":\"great\"}", "outcome great"}};
  for (const auto& c : bad) {
    EXPECT_FALSE(recordFromJson(c.json, back, &why)) << c.json.toStdString();
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
  // JUnit carries what the run tested.
  const QByteArray xml = junitXml(r);
  EXPECT_TRUE(xml.contains("<property name=\"serial\" value=\"SN-1\"/>")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("<property name=\"attempt\" value=\"2\"/>"));
}

}  // namespace

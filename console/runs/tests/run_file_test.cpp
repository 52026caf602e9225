/*
 * Writes small recordings to a temporary folder and checks what readRun, loadRun, recordOf,
 * htmlReport and copyRange make of them. Most inputs start as samples built by decodeFrame or
 * eventSample, pass through the recorder's own csvRow and are then read back; damaged or foreign
 * files are written as raw text instead. The expected times hang on two shared constants, the
 * recording's start and its offset to the clock. The report is checked as text, by regular
 * expressions on its HTML and SVG, so a change to an attribute or a label there can break these
 * checks without any change in the data.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "quantities.h"
#include "recorder.h"
#include "run.h"
#include "run_report.h"
#include "run_results.h"
#include "safety_limits.h"

using namespace runs;
using monitor::Direction;

namespace {

// Gives a test its own folder, made before its body and removed after it, so file names such as
// run.csv can recur between tests without one seeing another's content.
class RunFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal. If it fails, the fatal assertion skips the test's body.
    char tmpl[] = "/tmp/runs_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // TearDown runs even when SetUp failed; dir_ is then still empty and the command gets an empty
  // name, which removes nothing. The quotes hold the path together as one shell word.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // path is handed to a reader. Binary mode keeps \r\n and control bytes as given, and writing
    // the same name again replaces the file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A recording as the console writes it: the header, then one row a sample.
  std::string record(const std::string& name, const std::vector<monitor::Sample>& samples) {
    std::string text = std::string(monitor::kCsvHeader) + "\n";
    for (const monitor::Sample& s : samples) text += monitor::csvRow(s, kStart, kUtcOffset);
    return write(name, text);
  }
  // The start is not zero, so a forgotten subtraction shows: a sample at kStart + 1'500'001 has to
  // read back as 1'500'001.
  static constexpr std::int64_t kStart = 5'000'000;
  // Added to a sample's time it gives microseconds since 1970. A sample at kStart + 2'000'000 is
  // therefore stamped 10:04:07.123Z.
  static constexpr std::int64_t kUtcOffset = 1'797'415'445'123'000 - kStart;  // 2026-12-16T10:04:05.123Z at the start
  std::string dir_;
};

// Collects the rows of a file for checks made after the reading. Of a row's text just the note is
// kept alive, so callers may look at the note and at plain values such as timeUs, raw or line, but
// not at the other text views.
std::vector<Row> readAll(const std::string& path, ReadOutcome* outcome = nullptr) {
  std::vector<Row> rows;
  std::vector<std::string> notes;
  const ReadOutcome got = readRun(path, [&](const Row& r) {
    rows.push_back(r);
    notes.emplace_back(r.note);
  });
  // The views last only during the call: keep the notes' text.
  static std::vector<std::string> kept;
  // Static, so the text outlives this call. The next call replaces it, which ends the notes of the
  // rows returned before: finish with one result's notes before reading another file.
  kept = notes;
  // The notes are pointed at their text once the vector has stopped growing. Views taken while it
  // grew could be left dangling, since a reallocation moves short strings along with their
  // characters.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].note = kept[i];
  if (outcome) *outcome = got;
  return rows;
}

TEST_F(RunFileTest, readsBackWhatTheRecorderWritesNotesAndEventsIncluded) {
  // The comma, the quotes and the line end each force the recorder to quote the field, and the
  // line end spreads one row over two lines of the file.
  const std::string tricky = "palier, \"24 V\"\nsuite";
  std::vector<monitor::Sample> in = {
      monitor::decodeFrame(Direction::Rx, 'S', 0x01, 0x80, kStart),
      monitor::decodeFrame(Direction::Rx, 'P', 0x03, 0xE8, kStart + 1'500'001),
      monitor::decodeFrame(Direction::Tx, 'C', 'T', 0x20, kStart + 2'000'000),
      monitor::LineMonitor::eventSample("mark", tricky, kStart + 2'500'000),
      monitor::decodeFrame(Direction::Rx, 0xAA, 0x12, 0x34, kStart + 3'000'000),
  };
  ReadOutcome got;
  const std::vector<Row> rows = readAll(record("run.csv", in), &got);
  ASSERT_TRUE(got.ok()) << got.error;
  ASSERT_EQ(rows.size(), in.size());
  EXPECT_EQ(got.rows, in.size());
  // The first sample is at kStart, which is time 0 in the file, so the expected value is kStart +
  // kUtcOffset.
  EXPECT_EQ(got.startEpochUs, 1'797'415'445'123'000);
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(rows[i].timeUs, in[i].timeUs - kStart) << i;
    EXPECT_EQ(rows[i].direction, in[i].direction) << i;
    EXPECT_EQ(rows[i].hasFrame, in[i].hasFrame) << i;
    // The mark carries no frame, so its letter and raw word mean nothing and are not compared.
    if (in[i].hasFrame) {
      EXPECT_EQ(rows[i].letter, in[i].letter) << i;
      EXPECT_EQ(rows[i].raw, in[i].raw) << i;
    }
  }
  EXPECT_EQ(rows[3].note, tricky);
  // The letter of a mode sent travels in the note, as the raw column holds a number.
  EXPECT_EQ(rows[2].note, "T");
  // The note's line end counts: the row after it starts two lines further.
  EXPECT_EQ(rows[3].line, 5);
  EXPECT_EQ(rows[4].line, 7);
}

TEST_F(RunFileTest, readsTheEightColumnFormatAndWindowsLineEnds) {
  const std::string path = write("old.csv",
                                 "utc,time_s,direction,letter,quantity,raw,value,unit\r\n"
                                 "2026-12-16T10:04:05.123Z,0.000000,rx,Q,battery_current,300,3,A\r\n"
                                 "2026-12-16T10:04:05.623Z,0.500000,tx,C,mode,T,T,\r\n");
  ReadOutcome got;
  const std::vector<Row> rows = readAll(path, &got);
  // The old format's mode row had its letter as its word: damaged for a reader of words.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].raw, 300);
  EXPECT_EQ(got.error, path + ":3: a damaged word 'T'");
  const std::string good = write("old2.csv",
                                 "utc,time_s,direction,letter,quantity,raw,value,unit\r\n"
                                 "2026-12-16T10:04:05.123Z,0.000000,rx,Q,battery_current,300,3,A\r\n"
                                 "2026-12-16T10:04:05.623Z,0.500000,rx,0x2C,unknown,7,,\r\n");
  const std::vector<Row> rows2 = readAll(good, &got);
  ASSERT_TRUE(got.ok()) << got.error;
  ASSERT_EQ(rows2.size(), 2u);
  // 0x2C is the comma's own code. Written bare in the letter column it would split the row, so the
  // file holds it in hexadecimal and the reader must accept that form.
  EXPECT_EQ(rows2[1].letter, 0x2C);
  EXPECT_EQ(rows2[1].timeUs, 500'000);
}

TEST_F(RunFileTest, theFirstDamagedRowIsNamedAndTheRowsBeforeItAreKept) {
  const std::string head = std::string(monitor::kCsvHeader) + "\n" +
                           "2026-12-16T10:04:05.123Z,0.000000,rx,Q,battery_current,300,3,A,\n"
                           "2026-12-16T10:04:05.124Z,0.001000,rx,O,battery_voltage,900,36,V,\n";
  // One damaged row and the reason expected for it. The reasons also pin how bad text is quoted: a
  // control character becomes '?', and 60 nines are cut to 40 followed by three dots. A word is
  // two bytes, so 70000 and -1 are both out of range.
  struct Case {
    std::string row;
    std::string why;
  } cases[] = {
      {"2026-12-16T10:04:05.125Z,0.002000,rx,Q,battery_current,300,3,A\n", "a damaged row (8 columns, 9 expected)"},
      {"2026-12-16T10:04:05.125Z,0.002000,rx,Q,battery_current,300,3,A,,x\n", "a damaged row (10 columns, 9 expected)"},
      {"2026-12-16T10:04:05.125Z,soon,rx,Q,battery_current,300,3,A,\n", "a damaged time 'soon'"},
      {"2026-12-16T10:04:05.125Z,0.002000,up,Q,battery_current,300,3,A,\n", "a damaged direction 'up'"},
      {"2026-12-16T10:04:05.125Z,0.002000,rx,QQ,battery_current,300,3,A,\n", "a damaged letter 'QQ'"},
      {"2026-12-16T10:04:05.125Z,0.002000,rx,Q,battery_current,70000,3,A,\n", "a damaged word '70000'"},
      {"2026-12-16T10:04:05.125Z,0.002000,rx,Q,battery_current,-1,3,A,\n", "a damaged word '-1'"},
      {"yesterday,0.002000,rx,Q,battery_current,300,3,A,\n", "a damaged clock time 'yesterday'"},
      {"2026-12-16T10:04:05.125Z,0.002000,event,,mark,,,,\"open\n", "a damaged row (a quoted field without its closing quote)"},
      {std::string("\x00\x01\x02\n", 4), "a damaged row (1 columns, 9 expected)"},
      {"2026-12-16T10:04:05.125Z,\x1b[2J,rx,Q,battery_current,300,3,A,\n", "a damaged time '?[2J'"},
      {"2026-12-16T10:04:05.125Z," + std::string(60, '9') + ",rx,Q,battery_current,300,3,A,\n",
       "a damaged time '" + std::string(40, '9') + "...'"},
  };
  for (const Case& c : cases) {
    const std::string path = write("damaged.csv", head + c.row + "2026-12-16T10:04:05.126Z,0.003000,rx,Q,battery_current,300,3,A,\n");
    ReadOutcome got;
    const std::vector<Row> rows = readAll(path, &got);
    EXPECT_EQ(got.error, path + ":4: " + c.why) << c.row;
    EXPECT_EQ(rows.size(), 2u) << c.row;
  }
}

TEST_F(RunFileTest, whatIsNotARecordingIsRefusedAtItsFirstLine) {
  const std::string folder = dir_ + "/folder";
  ::mkdir(folder.c_str(), 0755);
  const std::string fifo = dir_ + "/fifo.csv";
  // Opening a pipe for reading normally blocks until someone writes to it. Nobody does here, so a
  // reader that waited would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    // What follows the path in the message. It has a line number when the content was judged, and
    // is the system's own message when the path could not be read as a file. The 5 MiB of 'x' hold
    // no line end, so they exceed the 4 MiB allowed to a row.
    std::string error;
  } cases[] = {
      {write("empty.csv", ""), ":1: not a recording of the console (it is empty)"},
      {write("other.csv", "a,b,c\n1,2,3\n"), ":1: not a recording of the console (its header is not utc,time_s,direction,...)"},
      {write("binary.csv", std::string(5u << 20, 'x')), ":1: a damaged row (longer than 4 MiB)"},
      {dir_ + "/missing.csv", ": No such file or directory"},
      {fifo, ":1: not a recording of the console (it is empty)"},  // nobody writing: no wait
      {folder, ": Is a directory"},
  };
  for (const Case& c : cases) {
    ReadOutcome got;
    EXPECT_TRUE(readAll(c.path, &got).empty()) << c.path;
    EXPECT_EQ(got.error, c.path + c.error);
  }
}

TEST_F(RunFileTest, aRunOpenedWholeGivesTheLivePlotsCurvesEventsClockAndPort) {
  // Speeds depend on the wheel, so the same diameter must go to loadRun and to the expected
  // wire::speedKmh.
  const double wheel = 50.0;
  std::vector<monitor::Sample> in = {
      monitor::LineMonitor::eventSample("port_opened", "/dev/ttyUSB0", kStart),
      monitor::decodeFrame(Direction::Rx, 'P', 0x00, 0x64, kStart + 100'000),
      monitor::decodeFrame(Direction::Rx, 'Q', 0x01, 0x2C, kStart + 200'000),
      monitor::LineMonitor::eventSample("mark", "palier 24 V", kStart + 300'000),
      monitor::decodeFrame(Direction::Tx, 'B', 0xFF, 0xF6, kStart + 400'000),
  };
  const std::unique_ptr<runs::Run> run = loadRun(record("run.csv", in), wheel);
  ASSERT_TRUE(run->error.empty()) << run->error;
  EXPECT_EQ(run->rows, in.size());
  EXPECT_EQ(run->port, "/dev/ttyUSB0");
  EXPECT_EQ(run->startEpochUs, 1'797'415'445'123'000);
  EXPECT_EQ(run->lastUs, 400'000);
  double v = 0;
  ASSERT_TRUE(run->model.series(trends::Series::Speed).valueAt(100'000, v));
  // The comparison is made at float precision, so a value that was rounded to float on its way
  // into the series still matches.
  EXPECT_FLOAT_EQ(v, wire::speedKmh(wheel, 0x64));
  ASSERT_TRUE(run->model.series(trends::Series::BatteryCurrent).valueAt(200'000, v));
  EXPECT_FLOAT_EQ(v, monitor::decodeFrame(Direction::Rx, 'Q', 0x01, 0x2C, 0).value);
  // This series is fed by the 'B' frame that was sent, not by one received.
  ASSERT_TRUE(run->model.series(trends::Series::PhaseAdvance).valueAt(400'000, v));
  EXPECT_FLOAT_EQ(v, monitor::decodeFrame(Direction::Tx, 'B', 0xFF, 0xF6, 0).value);
  // The port's opening and the mark are both events of the model, whereas run->marks below holds
  // the mark alone.
  ASSERT_EQ(run->model.events().size(), 2u);
  EXPECT_EQ(run->model.events()[1].label, "palier 24 V");
  EXPECT_EQ(run->model.events()[1].timeUs, 300'000);
  ASSERT_EQ(run->marks.size(), 1u);
  EXPECT_EQ(run->marks[0].text, "palier 24 V");
  EXPECT_EQ(run->marks[0].timeUs, 300'000);
}

// A recorded trip reads exactly as the trip box said it live: with the
// tripping frame's value, and a silence with its length.
TEST_F(RunFileTest, aRecordedTripReadsAsItWasSaidLive) {
  // The event is made from a decoded frame so that it keeps the frame's value: the trip's text
  // quotes what was measured (37) beside the limit in the note (10).
  monitor::Sample voltage = monitor::decodeFrame(Direction::Rx, 'O', 0x00, 37, kStart + 100'000);
  voltage.direction = Direction::Event;  // as the line side records it
  voltage.quantity = "safety_trip";
  voltage.note = "battery_voltage > 10";
  monitor::Sample current = monitor::decodeFrame(Direction::Rx, 'Q', 0x00, 41, kStart + 200'000);
  current.direction = Direction::Event;
  current.quantity = "safety_trip";
  current.note = "battery_current > 20 for 500 ms";
  monitor::Sample silence = monitor::LineMonitor::eventSample("safety_trip", "silence > 500", kStart + 300'000);
  // A silence has no frame to take a value from, so its length in milliseconds is set by hand, and
  // hasValue has to be raised with it.
  silence.value = 812;
  silence.hasValue = true;
  const std::unique_ptr<runs::Run> run = loadRun(record("trip.csv", {voltage, current, silence}), 70.0);
  ASSERT_TRUE(run->error.empty()) << run->error;
  ASSERT_EQ(run->model.events().size(), 3u);
  const monitor::Sample live[] = {voltage, current, silence};
  for (std::size_t i = 0; i < 3; ++i) {
    // The expected text is built from the samples before they were written, so anything lost in
    // the file shows as a difference.
    const std::optional<safety::Trip> said = safety::tripFromRow(live[i], 70.0);
    ASSERT_TRUE(said);
    EXPECT_EQ(run->model.events()[i].label, "Arr\u00eat de s\u00e9curit\u00e9 : " + said->operatorText());
  }
  // Equal texts could both lack the measured value, so it is looked for by itself. 37, 41 and 812
  // do not occur in the limits (10, 20, 500), so a match cannot come from there.
  EXPECT_NE(run->model.events()[0].label.find("37"), std::string::npos) << run->model.events()[0].label;
  EXPECT_NE(run->model.events()[1].label.find("41"), std::string::npos) << run->model.events()[1].label;
  EXPECT_NE(run->model.events()[2].label.find("812"), std::string::npos) << run->model.events()[2].label;
}

// A script error's words, whatever they hold, come back from the recording
// as the run said them.
TEST_F(RunFileTest, anErrorsWordsComeBackFromTheRecording) {
  using monitor::LineMonitor;
  // A note is a list of key=value fields parted by semicolons. Unescaped, the "; x=2" in here
  // would end the text early and start a field named x, so noteText and fromNoteText must be exact
  // inverses.
  const std::string said = "erreur ligne 3 : uncaught exception: {\"a\":1}; x=2 / 50%";
  const std::string path = record("erreur.csv", {
      LineMonitor::eventSample("sequence_start", "script=s.js;sha256=aa", kStart),
      LineMonitor::eventSample("sequence_end", "outcome=error;end=" + results::noteText(said), kStart + 1000),
  });
  std::string error;
  const results::Record r = recordOf(path, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(r.outcome, results::Outcome::Error);
  EXPECT_EQ(r.endText, said);
  EXPECT_NE(QString::fromUtf8(results::junitXml(r)).indexOf("uncaught exception"), -1);
}

// A script's texts are shown as they are, never as part of the page's
// template nor with control characters, and a run with tens of thousands of
// marks still makes a page of a readable size.
TEST_F(RunFileTest, theReportShowsHostileNamesAsTheyAreAndStaysSmall) {
  using monitor::LineMonitor;
  // The sequence has no last row, so recordOf takes it as running to the end of the file.
  std::vector<monitor::Sample> rows = {LineMonitor::eventSample("sequence_start", "script=s.js;sha256=aa", kStart)};
  for (int i = 0; i < 70000; ++i) {
    rows.push_back(monitor::decodeFrame(Direction::Rx, 'O', 0, 36, kStart + 1000 + i * 1000LL));
    rows.push_back(LineMonitor::eventSample("mark", "repere " + std::to_string(i), kStart + 1000 + i * 1000LL));
  }
  const std::string path = record("marques.csv", rows);
  results::Record r = recordOf(path, nullptr);
  results::Stats st;
  st.mean = st.min = st.max = 1;
  // Mean, min and max are 1 and the limits 0 and 2, so a cell holding just 7 points to n.
  st.n = 7;
  // QString::arg replaces markers such as %1 and %2, including those in text that an earlier arg
  // call put in. A name made of them shows whether it was inserted before the template was filled.
  r.measurements.push_back(results::measurement("%1 %2 %9 <b>", "", "", st, 0.0, 2.0));
  results::Point p;
  // The length is given because a string built from the bare literal would stop at the NUL.
  p.label = std::string("nul\0ici\x01", 9);
  r.points.push_back(p);
  const QByteArray page = htmlReport(*loadRun(path, 70.0), r, 70.0);
  const QString html = QString::fromUtf8(page);
  EXPECT_TRUE(html.contains("<td>%1 %2 %9 &lt;b&gt;</td>")) << "the name as it stands";
  EXPECT_TRUE(html.contains("<td>7</td>")) << "its n column";
  EXPECT_TRUE(html.contains(QString::fromUtf8("nul\uFFFDici\uFFFD")));
  // The cast matters: where char is signed, the bytes of accented letters are negative and would
  // count as control characters.
  for (const char c : page) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t');
  // 2 MiB shared by 70,000 marks leaves about 30 bytes for each, too few to draw and label them
  // one by one.
  EXPECT_LT(page.size(), 2 << 20);
  EXPECT_TRUE(html.contains(QString::fromUtf8("rep\u00e8res</text>"))) << "the marks with no room are counted";
  const QByteArray table = results::pointsCsv(r.points);
  // The three escaped bytes are U+FFFD in UTF-8: the table of points replaces control characters
  // as the page does.
  EXPECT_TRUE(table.contains("nul\xEF\xBF\xBDici")) << table.toStdString();
  EXPECT_FALSE(table.contains('\0'));
}

// The report's charts tick at round values: whole seconds of a round step
// along a 22 s run (never 4.4 s), values of a round step up the side.
TEST_F(RunFileTest, theReportsChartsTickAtRoundValues) {
  std::vector<monitor::Sample> rows;
  // 221 samples 0.1 s apart span 22 s, while the integer division raises the word from 30 to 37 in
  // whole steps.
  for (int i = 0; i <= 220; ++i)
    rows.push_back(monitor::decodeFrame(Direction::Rx, 'O', 0, static_cast<std::uint8_t>(30 + i * 7 / 220), kStart + i * 100'000LL));
  const std::string path = record("ticks.csv", rows);
  const results::Record r = recordOf(path, nullptr);
  const QString html = QString::fromUtf8(htmlReport(*loadRun(path, 70.0), r, 70.0));
  QStringList seconds;
  static const QRegularExpression secondLabel(QStringLiteral(">([0-9.]+) s</text>"));
  for (auto m = secondLabel.globalMatch(html); m.hasNext();) seconds << m.next().captured(1);
  // A label may recur, once per chart, so the repeats are dropped; the order of first appearance
  // is kept and is compared too.
  seconds.removeDuplicates();
  // With a step of 5 the next tick would be 25, beyond the 22 s of the run.
  EXPECT_EQ(seconds, (QStringList{"0", "5", "10", "15", "20"})) << seconds.join(' ').toStdString();
  // The side's labels: evenly stepped, each a whole number of its step.
  const int chart = html.indexOf(QStringLiteral("<svg"));
  ASSERT_GE(chart, 0);
  const QString first = html.mid(chart, html.indexOf(QStringLiteral("</svg>"), chart) - chart);
  std::vector<double> values;
  static const QRegularExpression sideLabel(QStringLiteral("text-anchor='end'>(-?[0-9.]+)</text>"));
  for (auto m = sideLabel.globalMatch(first); m.hasNext();) values.push_back(m.next().captured(1).toDouble());
  // Two labels are needed to take a step from, and a third to check that the steps are even.
  ASSERT_GE(values.size(), 3u) << first.left(2000).toStdString();
  const double step = values[0] - values[1];
  for (std::size_t i = 0; i < values.size(); ++i) {
    // std::remainder measures to the nearest multiple, above or below. With fmod, 0.3 by 0.1 would
    // give nearly 0.1 because of rounding, and a good label would fail.
    EXPECT_NEAR(std::remainder(values[i], step), 0, 1e-9) << values[i] << " by " << step;
    if (i) {
      EXPECT_NEAR(values[i - 1] - values[i], step, 1e-9);
    }
  }
}

// Each chart of the run in time says its unit on its axis and holds one
// unit's curves, named as the operator names them: never the battery's
// volts and amps on one unnamed scale.
TEST_F(RunFileTest, eachTimeChartOfTheReportHasOneUnitSaidOnItsAxis) {
  std::vector<monitor::Sample> rows;
  for (int i = 0; i <= 50; ++i) {
    // The frames of one round are 1 µs apart, which keeps the file's times going forward as
    // loadRun requires.
    rows.push_back(monitor::decodeFrame(Direction::Rx, 'O', 0, static_cast<std::uint8_t>(24), kStart + i * 100'000LL));
    rows.push_back(monitor::decodeFrame(Direction::Rx, 'Q', 0, static_cast<std::uint8_t>(3 + i % 4), kStart + i * 100'000LL + 1));
    rows.push_back(monitor::decodeFrame(Direction::Rx, 'P', 0x02, 0x00, kStart + i * 100'000LL + 2));
    rows.push_back(monitor::decodeFrame(Direction::Rx, 'I', 0, static_cast<std::uint8_t>(20 + i % 3), kStart + i * 100'000LL + 3));
    rows.push_back(monitor::decodeFrame(Direction::Rx, 'B', 0, static_cast<std::uint8_t>(i), kStart + i * 100'000LL + 4));
  }
  const std::string path = record("unites.csv", rows);
  const QString html = QString::fromUtf8(htmlReport(*loadRun(path, 70.0), recordOf(path, nullptr), 70.0));
  // The charts expected, in the order they stand in the page, since the loop below pairs them by
  // position.
  const struct {
    const char* title;
    const char* unit;
    QStringList curves;
  } charts[] = {
      {"Vitesse", "km/h", {"Vitesse"}},
      {"Tension batterie", "V", {"Tension batterie"}},
      {"Courant batterie", "A", {"Courant batterie"}},
      {"Indice de modulation", "%", {"Indice de modulation"}},
      // No advance sent in this run: not named as if it had been.
      {"Angles", "\u00b0", {"Angle de d\u00e9calage"}},
  };
  static const QRegularExpression titleOf(QStringLiteral("<title>([^<]*)</title>"));
  static const QRegularExpression unitOf(QStringLiteral("class='unit'>([^<]*)</text>"));
  // Curve names are told from the chart's other text by their font size and by fill coming right
  // after it, so this pattern follows the exact way the report writes those attributes.
  static const QRegularExpression curveOf(QStringLiteral("font-size='11' fill='[^']*'>([^<]*)</text>"));
  std::size_t seen = 0;
  for (int at = html.indexOf(QStringLiteral("<svg")); at >= 0; at = html.indexOf(QStringLiteral("<svg"), at + 1)) {
    const QString chart = html.mid(at, html.indexOf(QStringLiteral("</svg>"), at) - at);
    const QString unit = unitOf.match(chart).captured(1);
    if (unit.isEmpty()) continue;  // the points' charts name their axes
    // Fatal on purpose: one chart more than expected would otherwise index past the end of the
    // array.
    ASSERT_LT(seen, std::size(charts));
    const auto& want = charts[seen++];
    EXPECT_EQ(titleOf.match(chart).captured(1), QString::fromUtf8(want.title));
    EXPECT_EQ(unit, QString::fromUtf8(want.unit)) << want.title;
    QStringList curves;
    for (auto m = curveOf.globalMatch(chart); m.hasNext();) curves << m.next().captured(1);
    EXPECT_EQ(curves, want.curves) << want.title;
  }
  // The loop checks just the charts it meets, so this is what catches a missing one.
  EXPECT_EQ(seen, std::size(charts));
}

// The advance sent is a setpoint held until the next: the report draws it
// as steps (a level, then a rise at the new one's time), never as a slope.
TEST_F(RunFileTest, theReportDrawsTheAdvanceSentAsSteps) {
  std::vector<monitor::Sample> rows;
  // A received voltage every 0.1 s gives the run its 10 s span, while the advance has just two
  // samples, at 1 s and 5 s. Joined directly, those two would make one long slope.
  for (int i = 0; i <= 100; ++i) {
    rows.push_back(monitor::decodeFrame(Direction::Rx, 'O', 0, 36, kStart + i * 100'000LL));
    if (i == 10 || i == 50)  // 0°, then about 0.02°, sent at 1 s and 5 s
      rows.push_back(monitor::decodeFrame(Direction::Tx, 'B', 0x00, i == 10 ? 0x00 : 0x40, kStart + i * 100'000LL + 1));
  }
  const std::string path = record("avance.csv", rows);
  const QString html = QString::fromUtf8(htmlReport(*loadRun(path, 70.0), recordOf(path, nullptr), 70.0));
  const int anglesChart = html.indexOf(QStringLiteral("<title>Angles</title>"));
  ASSERT_GE(anglesChart, 0);
  EXPECT_TRUE(html.mid(anglesChart, html.indexOf(QStringLiteral("</svg>"), anglesChart) - anglesChart)
                  .contains(QString::fromUtf8(">Avance envoy\u00e9e</text>")));
  // The advance's line: the last polyline of the last time chart.
  const int angles = html.lastIndexOf(QStringLiteral("<polyline"), html.indexOf(QStringLiteral("</svg>"), html.indexOf(QStringLiteral("Angles"))));
  // The search runs backwards from the end of the Angles chart, so it relies on the advance being
  // the last curve drawn there.
  ASSERT_GE(angles, 0);
  static const QRegularExpression pointsOf(QStringLiteral("points='([^']*)'"));
  const QStringList points = pointsOf.match(html, angles).captured(1).split(' ');
  // One step takes at least three points: the start of the level, its end at the new value's time,
  // and the new value at that same time.
  ASSERT_GE(points.size(), 3) << points.join(' ').toStdString();
  bool rise = false;
  for (int i = 1; i < points.size(); ++i) {
    const QStringList a = points[i - 1].split(','), b = points[i].split(',');
    const double dx = b[0].toDouble() - a[0].toDouble(), dy = b[1].toDouble() - a[1].toDouble();
    // Exact comparison works because the coordinates are read from the page's text, where equal
    // positions are written with the same digits.
    EXPECT_TRUE(dx == 0 || dy == 0) << "a slope from " << points[i - 1].toStdString() << " to " << points[i].toStdString();
    rise = rise || (dx == 0 && dy != 0);
  }
  // A flat line has no slope either and would pass the loop, so one vertical segment is required.
  EXPECT_TRUE(rise);
}

// A recording the operator left running holds runs before and rows after
// the sequence: its record is the last sequence's, from its first row to its
// last, with the port in use; without a last row, to the recording's end.
TEST_F(RunFileTest, theRecordIsTheLastSequencesOwn) {
  using monitor::LineMonitor;
  // Builds a measurement's note with an upper limit and no lower one. "ancien" (30 against 20)
  // fails and "courant" (12 against 20) passes, so a result leaking from the first sequence would
  // show.
  const auto check = [](const char* name, double mean, double high) {
    results::Stats s;
    s.mean = s.min = s.max = mean;
    s.std = 0;
    s.n = 3;
    return results::measurementNote(results::measurement(name, "battery_current", "A", s, std::nullopt, high));
  };
  const std::vector<monitor::Sample> before = {
      LineMonitor::eventSample("port_opened", "/dev/ttyUSB0", kStart),
      LineMonitor::eventSample("sequence_start", "script=old.js;sha256=aa", kStart + 1'000'000),
      LineMonitor::eventSample("measurement", check("ancien", 30, 20), kStart + 2'000'000),
      LineMonitor::eventSample("safety_trip", "Courant batterie 30 A > 20 A", kStart + 2'500'000),
      LineMonitor::eventSample("mark", "ancien palier", kStart + 2'800'000),
      LineMonitor::eventSample("sequence_end", "outcome=aborted;end=x", kStart + 3'000'000),
      LineMonitor::eventSample("port_opened", "/dev/ttyUSB1", kStart + 4'000'000),
      LineMonitor::eventSample("sequence_start", "script=new.js;sha256=bb", kStart + 5'000'000),
      monitor::decodeFrame(Direction::Rx, 'Q', 0x00, 0x10, kStart + 5'500'000),
      LineMonitor::eventSample("measurement", check("courant", 12, 20), kStart + 6'000'000),
      LineMonitor::eventSample("mark", "palier", kStart + 6'500'000),
  };
  const std::vector<monitor::Sample> after = {
      LineMonitor::eventSample("sequence_end", "outcome=passed;end=finie", kStart + 7'000'000),
      monitor::decodeFrame(Direction::Rx, 'Q', 0x00, 0x10, kStart + 8'000'000),
      LineMonitor::eventSample("port_opened", "/dev/ttyUSB2", kStart + 9'000'000),
      LineMonitor::eventSample("mark", "plus tard", kStart + 9'500'000),
  };
  // The same rows with and without the ending. In the whole file, recordOf ignores what follows
  // sequence_end, so the port opened at 9 s must not replace the one in use.
  std::vector<monitor::Sample> whole = before;
  whole.insert(whole.end(), after.begin(), after.end());
  const struct {
    const char* what;
    std::vector<monitor::Sample> rows;
    const char* end;
    results::Outcome outcome;
  } cases[] = {
      {"ended, the recording going on", whole, "2026-12-16T10:04:12.123Z", results::Outcome::Passed},
      {"not ended", before, "2026-12-16T10:04:11.623Z", results::Outcome::Passed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const results::Record r = recordOf(record("seq.csv", c.rows), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(r.script, "new.js");
    EXPECT_EQ(r.scriptSha256, "bb");
    // This port was opened at 4 s, between the two sequences. recordOf notes a port even after a
    // sequence's end and gives it to the next one.
    EXPECT_EQ(r.port, "/dev/ttyUSB1");
    EXPECT_EQ(r.start, "2026-12-16T10:04:10.123Z");
    EXPECT_EQ(r.end, c.end);
    // In the unended case the verdict is worked out from the rows. The first sequence's trip would
    // make it Aborted if sequence_start did not clear that state.
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.tripText, "");
    ASSERT_EQ(r.measurements.size(), 1u);
    EXPECT_EQ(r.measurements[0].name, "courant");
    // Start, end and measurement rows are not kept as events, and the port was opened before this
    // sequence, which leaves the mark.
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].note, "palier");
  }
  // Its report plots that span alone: the earlier run's and the later marks
  // are not on it.
  const std::string path = record("report.csv", whole);
  const results::Record last = recordOf(path, nullptr);
  // Times count from the recording's start, not the sequence's: it runs from 5 s to 7 s, hence the
  // 2.0 s shown below.
  EXPECT_EQ(last.fromUs, 5'000'000);
  EXPECT_EQ(last.toUs, 7'000'000);
  const QString html = QString::fromUtf8(htmlReport(*loadRun(path, 70.0), last, 70.0));
  EXPECT_TRUE(html.contains("<dd>2.0 s</dd>")) << "the sequence's duration";
  EXPECT_TRUE(html.contains(">palier</text>"));
  EXPECT_FALSE(html.contains("ancien"));
  EXPECT_FALSE(html.contains("plus tard"));
  // No sequence in it: the whole recording.
  const results::Record plain = recordOf(record("plain.csv", {before[0], before[8], after[3]}), nullptr);
  EXPECT_EQ(plain.start, "2026-12-16T10:04:05.123Z");
  // The mark at 9.5 s is the last row, and 10:04:05.123 plus 9.5 s is 10:04:14.623.
  EXPECT_EQ(plain.end, "2026-12-16T10:04:14.623Z");
  EXPECT_EQ(plain.port, "/dev/ttyUSB0");
  // Outside a sequence the port's opening is an event like the mark, so there are two.
  EXPECT_EQ(plain.events.size(), 2u);
}

// The plots' history needs time to go forward: a hand-edited file whose
// time goes back stops there like any damaged row.
TEST_F(RunFileTest, aRunWhoseTimeGoesBackStopsThere) {
  const std::string path = record("back.csv", {monitor::decodeFrame(Direction::Rx, 'Q', 0, 1, kStart + 1'000'000),
                                               monitor::decodeFrame(Direction::Rx, 'Q', 0, 2, kStart + 2'000'000),
                                               monitor::decodeFrame(Direction::Rx, 'Q', 0, 3, kStart + 1'500'000),
                                               monitor::decodeFrame(Direction::Rx, 'Q', 0, 4, kStart + 3'000'000)});
  const std::unique_ptr<runs::Run> run = loadRun(path, 70);
  EXPECT_EQ(run->error, path + ":4: a damaged time (before the row above it)");
  // The row at 3 s is later than those kept, but it comes after the refused one and is not read
  // either.
  EXPECT_EQ(run->rows, 2u);
  EXPECT_EQ(run->lastUs, 2'000'000);
  EXPECT_EQ(run->model.series(trends::Series::BatteryCurrent).size(), 2u);
}

TEST_F(RunFileTest, aRangeIsCopiedRowForRowWithItsHeader) {
  std::vector<monitor::Sample> in;
  for (int i = 0; i < 50; ++i) in.push_back(monitor::decodeFrame(Direction::Rx, 'Q', 0, static_cast<std::uint8_t>(i), kStart + i * 100'000));
  // Its time, 2.05 s, lies within the range copied below, but it is written after the row at 4.9
  // s. A copy that stopped at the first row past the range would miss it, and loadRun would refuse
  // such a file.
  in.push_back(monitor::LineMonitor::eventSample("mark", "a, \"b\"", kStart + 2'050'000));
  const std::string path = record("run.csv", in);
  std::string copied;
  std::string error;
  // Both bounds are included: rows 20 to 30 are at 2.0 s to 3.0 s, eleven rows, and the mark makes
  // twelve.
  ASSERT_TRUE(copyRange(path, 2'000'000, 3'000'000, [&](std::string_view s) { copied += s; return true; }, &error));
  std::string expected = std::string(monitor::kCsvHeader) + "\n";
  // In the file's order (the mark was written last).
  for (int i = 20; i <= 30; ++i) expected += monitor::csvRow(in[static_cast<std::size_t>(i)], kStart, kUtcOffset);
  expected += monitor::csvRow(in.back(), kStart, kUtcOffset);
  // Compared byte for byte, so the mark's quoting must come through unchanged and not be parsed
  // and written anew in another form.
  EXPECT_EQ(copied, expected);
  // A recording without rows copies as its header.
  const std::string bare = record("bare.csv", {});
  copied.clear();
  ASSERT_TRUE(copyRange(bare, 0, 9'000'000, [&](std::string_view s) { copied += s; return true; }, &error));
  EXPECT_EQ(copied, std::string(monitor::kCsvHeader) + "\n");
  // A writer that fails is a failure, not a shorter file.
  EXPECT_FALSE(copyRange(path, 0, 9'000'000, [](std::string_view) { return false; }, &error));
  // The caller gets a reason as well as the false, so a full disk, say, can be reported.
  EXPECT_FALSE(error.empty());
}

}  // namespace

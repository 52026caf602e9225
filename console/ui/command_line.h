#pragma once
// The console's command line, through Qt's parser:
//   brenvik [--com1 PATH] [--com2 PATH] [--open com1|com2|PATH]
//           [--record FILE [--overwrite]] [--limit Q=LOW..HIGH[@MS]]... [--silence MS]
//           [--run FILE.js] [--headless]
//           [--publish mqtt[s]://HOST[:PORT]/PREFIX [--bench NAME] [--mqtt-user USER] [--mqtt-cafile FILE]]
//           [--view RUN.csv [--export-image OUT.png|OUT.svg [--from S] [--to S]]]
//           [--dut SERIAL] [--part P] [--firmware V] [--operator NAME] [--library PATH|postgresql://…]
//   brenvik --history|--trend NAME [--dut S] [--script NAME] [--outcome O] [--firmware V] [--bench B]
//           [--since DATE] [--until DATE] [--format table|csv|json] [--library …]
//   brenvik --library-import FOLDER [--library …]
// --com1/--com2 put a device behind the menu's COM1/COM2 (over
// $BRENVIK_COM1/$BRENVIK_COM2); --open opens a port at start, as choosing it
// in the "Port COM" menu would; --record records the line to FILE from the
// start, refusing an existing FILE unless --overwrite is given.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <vector>

#include "publisher.h"
#include "safety_limits.h"

namespace link_control {
class LinkControl;
}

namespace ui {

// RUN.results.json beside RUN.csv: the record a run writes when --results is not given.
QString resultsBeside(const QString& recording);

struct ConsoleOptions {
  QString com1, com2;  // empty: the default device
  QString open;        // "com1", "com2", a device path, or empty
  QString record;      // the recording's file, or empty
  bool overwrite = false;
  std::vector<safety::Limit> limits;  // --limit, for this run
  int silenceMs = 0;                  // --silence
  bool limitsGiven = false;           // either was given: they win over the settings
  QString run;                        // --run: a sequence to run without a window
  bool headless = false;              // --headless: the line side only, until a signal
  std::optional<publish::PublisherConfig> publish;  // --publish and its companions
  QString view;         // --view: a recorded run to open
  QString exportImage;  // --export-image: its picture, written without a display
  QString imageSize;    // --image-size: "1600x1000", "a4"; empty: the window's
  std::optional<double> fromS, toS;  // --from, --to: seconds after the recording's start
  // A run's results: the test record (JSON; beside the recording unless
  // given), JUnit XML, the points table (CSV). With --view, rebuilt from it.
  QString results, junit, points, report;
  // What a run tests and who runs it (--dut, --part, --firmware, --operator),
  // and the bench (--bench, also without --publish); empty: not given.
  QString dut, part, firmware, operatorName, bench;
  QString library;        // --library: where runs are kept (empty: the user's own)
  QString libraryImport;  // --library-import FOLDER
  bool history = false;   // --history
  QString trend;          // --trend NAME
  // The questions' filters besides --dut, --firmware and --bench; --since and
  // --until as the library compares them (UTC).
  QString script, outcome;
  std::string since, until;
  QString format = QStringLiteral("table");
};

class ConsoleCommandLine {
 public:
  enum class Outcome { Run, Help, Version, UsageError };

  ConsoleCommandLine();
  // Reads the arguments (the program's name first).
  Outcome parse(const QStringList& arguments);
  const ConsoleOptions& options() const { return options_; }
  // What a usage error says, then the usage itself.
  QString errorText() const { return error_; }
  QString helpText() const { return parser_.helpText(); }

 private:
  // The library's options and the unit's; a usage error's text, or empty.
  QString parseLibraryOptions();
  QCommandLineParser parser_;
  ConsoleOptions options_;
  QString error_;
};

// The port name --open gives: "Com1", "Com2" or the device path itself.
QString portNameFor(const QString& open);
// Opens the port --open names, as the menu would; returns why it could not be
// opened, or an empty string when it is open.
QString openAtStart(link_control::LinkControl& link, const QString& open);

}  // namespace ui

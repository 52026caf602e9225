/*
 * Turns the console's arguments into a checked set of options, and turns the port named at start
 * into a click on the link's port menu. The option constants are registered by the constructor,
 * then parse() reads them, fills options_ and stops at the first rule broken, leaving the reason
 * in error_. The library and unit options are checked by parseLibraryOptions(), which parse()
 * calls partway through, so the message a user sees for several mistakes depends on the order of
 * the tests. resultsBeside() serves the test for clashing files, while portNameFor() gives
 * openAtStart() the name it chooses the menu entry by.
 */
#include "command_line.h"
#include "same_file.h"
#include "trends_window.h"

#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "library_text.h"
#include "link_control.h"

#include <cmath>

namespace ui {

// Derives the path of a run's record from its recording: a/run1.csv and a/run1.CSV both give
// a/run1.results.json. Without a .csv ending nothing is cut, so run1.log gives
// run1.log.results.json. parse() relies on this name to detect clashes, so a record written under
// another rule would escape that test.
QString resultsBeside(const QString& recording) {
  QString base = recording;
  if (base.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) base.chop(4);
  return base + QStringLiteral(".results.json");
}

namespace {
// Declaring an option here does nothing by itself: the constructor must also add it, or Qt's
// parser refuses the argument as unknown. None of these options has a default value, so value()
// gives an empty string both when the option is absent and when it is given empty; only isSet()
// tells the two apart.
const QCommandLineOption kCom1({QStringLiteral("com1")},
                               QStringLiteral("Device behind COM1 (over $BRENVIK_COM1)."), QStringLiteral("PATH"));
const QCommandLineOption kCom2({QStringLiteral("com2")},
                               QStringLiteral("Device behind COM2 (over $BRENVIK_COM2)."), QStringLiteral("PATH"));
const QCommandLineOption kOpen({QStringLiteral("open")},
                               QStringLiteral("Open this port at start, as the Port COM menu would: com1, com2 or a "
                                              "device path. The link stays off."),
                               QStringLiteral("PORT"));
const QCommandLineOption kRecord({QStringLiteral("record")},
                                 QStringLiteral("Record every frame of the line to FILE (CSV) from the start."),
                                 QStringLiteral("FILE"));
// With no value name as third argument, Qt treats the option as a plain flag that takes nothing
// after it. --headless and --history are the same, and parse() reads these with isSet() alone.
const QCommandLineOption kOverwrite({QStringLiteral("overwrite")},
                                    QStringLiteral("With --record: replace FILE if it exists."));
// The one option read with values(), so that each occurrence counts. The others are read with
// value(), where the last occurrence wins.
const QCommandLineOption kLimit({QStringLiteral("limit")},
                                QStringLiteral("A safety limit for this run (over the remembered ones): QUANTITY is "
                                               "battery_current, battery_voltage, speed, electrical_frequency, "
                                               "modulation_index or offset_angle; either bound may be empty; HOLD_MS "
                                               "how long the value must stay out before the link is cut. Repeatable."),
                                QStringLiteral("QUANTITY=LOW..HIGH[@HOLD_MS]"));
const QCommandLineOption kSilence({QStringLiteral("silence")},
                                  QStringLiteral("Cut the link when no frame comes for MS milliseconds while it is on."),
                                  QStringLiteral("MS"));
// The exit codes are only described here; nothing in parse() sets them. Changing one means
// changing this text along with the code that returns it.
const QCommandLineOption kRun({QStringLiteral("run")},
                              QStringLiteral("Run the test sequence FILE.js without a window or a display, on the "
                                             "port --open names, and exit: 0 when it passed, 5 when a check failed, "
                                             "3 when a safety limit stopped it, 4 for a script error, 1 when the port "
                                             "cannot be opened or the run was cut short, 2 for a usage error."),
                              QStringLiteral("FILE.js"));
const QCommandLineOption kHeadless({QStringLiteral("headless")},
                                   QStringLiteral("Run the line side only (the port --open names, the recording, the "
                                                  "publishing, the safety limits), without a window or a display, "
                                                  "until SIGINT or SIGTERM."));
const QCommandLineOption kPublish({QStringLiteral("publish")},
                                  QStringLiteral("Publish the line, read-only, to an MQTT broker: "
                                                 "PREFIX/NAME/telemetry, status and events. The password, if any, "
                                                 "comes from $BRENVIK_MQTT_PASSWORD."),
                                  QStringLiteral("mqtt[s]://HOST[:PORT]/PREFIX"));
// The name serves a publisher, a run's record and a query's filter alike, which is why parse()
// does not tie it to --publish as it does the broker's user and certificate.
const QCommandLineOption kBench({QStringLiteral("bench")},
                                QStringLiteral("The bench's NAME in the topics and in every run's record (default: the "
                                               "host name); with --history or --trend, only the runs of that bench."),
                                QStringLiteral("NAME"));
const QCommandLineOption kDut({QStringLiteral("dut")},
                              QStringLiteral("The serial number of the unit under test, for the runs (the sequence "
                                             "panel's \"Pi\u00e8ce\"); with --history or --trend, only that unit's runs."),
                              QStringLiteral("SERIAL"));
const QCommandLineOption kPart({QStringLiteral("part")}, QStringLiteral("The unit's part number, for the runs."),
                               QStringLiteral("P"));
const QCommandLineOption kFirmware({QStringLiteral("firmware")},
                                   QStringLiteral("The unit's firmware version, for the runs; with --history or "
                                                  "--trend, only the runs of that version."),
                                   QStringLiteral("V"));
const QCommandLineOption kOperator({QStringLiteral("operator")}, QStringLiteral("Who runs the tests."),
                                   QStringLiteral("NAME"));
// Both forms travel in the same string. parse() takes a value starting with "postgres" for a
// server when it compares files, and anything else for a path.
const QCommandLineOption kLibrary({QStringLiteral("library")},
                                  QStringLiteral("Where runs are kept: a SQLite file (default: "
                                                 "~/.local/share/Brenvik/essais.sqlite) or a lab's "
                                                 "postgresql://USER@HOST[:PORT]/DATABASE, read-only."),
                                  QStringLiteral("PATH"));
const QCommandLineOption kLibraryImport({QStringLiteral("library-import")},
                                        QStringLiteral("Take every recording under FOLDER into the library (rebuilt as "
                                                       "--view does; a run already there is never doubled) and exit."),
                                        QStringLiteral("FOLDER"));
const QCommandLineOption kHistory({QStringLiteral("history")},
                                  QStringLiteral("List the library's runs, newest first, and exit."));
const QCommandLineOption kTrend({QStringLiteral("trend")},
                                QStringLiteral("List one measurement across the library's runs, oldest first, then its "
                                               "count, mean, standard deviation, first-pass yield and Cpk, and exit."),
                                QStringLiteral("NAME"));
const QCommandLineOption kScript({QStringLiteral("script")},
                                 QStringLiteral("With --history or --trend: only the runs of this script (its file name)."),
                                 QStringLiteral("NAME"));
const QCommandLineOption kOutcome({QStringLiteral("outcome")},
                                  QStringLiteral("With --history or --trend: only the runs that ended so (passed, "
                                                 "failed, aborted or error)."),
                                  QStringLiteral("OUTCOME"));
const QCommandLineOption kSince({QStringLiteral("since")},
                                QStringLiteral("With --history or --trend: only the runs started at or after DATE "
                                               "(YYYY-MM-DD or an ISO 8601 time; UTC unless it says otherwise)."),
                                QStringLiteral("DATE"));
const QCommandLineOption kUntil({QStringLiteral("until")},
                                QStringLiteral("With --history or --trend: only the runs started at or before DATE "
                                               "(a date alone takes its whole day)."),
                                QStringLiteral("DATE"));
const QCommandLineOption kFormat({QStringLiteral("format")},
                                 QStringLiteral("With --history or --trend: table (the default), csv or json."),
                                 QStringLiteral("FORMAT"));
const QCommandLineOption kMqttUser({QStringLiteral("mqtt-user")}, QStringLiteral("The broker's user name."),
                                   QStringLiteral("USER"));
const QCommandLineOption kMqttCaFile({QStringLiteral("mqtt-cafile")},
                                     QStringLiteral("With mqtts://: the CA certificate file (default: the system's store)."),
                                     QStringLiteral("FILE"));
const QCommandLineOption kView({QStringLiteral("view")},
                               QStringLiteral("Open a recording in its own window (the four charts over the whole run)."),
                               QStringLiteral("RUN.csv"));
const QCommandLineOption kExportImage({QStringLiteral("export-image")},
                                      QStringLiteral("With --view: write the charts to OUT (PNG, or SVG by its name) "
                                                     "without a window or a display, and exit: 0 when written, 1 when "
                                                     "the recording cannot be read or OUT cannot be written, 2 for a "
                                                     "usage error."),
                                      QStringLiteral("OUT"));
const QCommandLineOption kImageSize({QStringLiteral("image-size")},
                                    QStringLiteral("With --export-image: the picture's size, WIDTHxHEIGHT in pixels "
                                                   "(100 to 10000 each), or a4 for A4 landscape at 300 dpi "
                                                   "(3508x2480). Default: the charts as a 1000x760 window shows them."),
                                    QStringLiteral("SIZE"));
const QCommandLineOption kFrom({QStringLiteral("from")},
                               QStringLiteral("With --export-image: the picture starts S seconds after the recording's start."),
                               QStringLiteral("S"));
const QCommandLineOption kTo({QStringLiteral("to")},
                             QStringLiteral("With --export-image: the picture ends S seconds after the recording's start."),
                             QStringLiteral("S"));
const QCommandLineOption kResults({QStringLiteral("results")},
                                  QStringLiteral("With --run or --view: the test record (JSON) to FILE (--run writes "
                                                 "RUN.results.json beside the recording unless given)."),
                                  QStringLiteral("FILE"));
const QCommandLineOption kJunit({QStringLiteral("junit")},
                                QStringLiteral("With --run or --view: JUnit XML to FILE, a test case per check."),
                                QStringLiteral("FILE"));
const QCommandLineOption kPoints({QStringLiteral("points")},
                                 QStringLiteral("With --run or --view: the points table (CSV) to FILE."),
                                 QStringLiteral("FILE"));
const QCommandLineOption kReport({QStringLiteral("report")},
                                 QStringLiteral("With --run or --view: a self-contained HTML report to FILE."),
                                 QStringLiteral("FILE"));
}  // namespace

// The order of the calls is the order of the options in the help text. Names must stay unique,
// since Qt's addOption() refuses a name already taken.
ConsoleCommandLine::ConsoleCommandLine() {
  parser_.setApplicationDescription(QStringLiteral("Brenvik, the motor test bench console."));
  parser_.addHelpOption();
  parser_.addVersionOption();
  parser_.addOption(kCom1);
  parser_.addOption(kCom2);
  parser_.addOption(kOpen);
  parser_.addOption(kRecord);
  parser_.addOption(kOverwrite);
  parser_.addOption(kLimit);
  parser_.addOption(kSilence);
  parser_.addOption(kRun);
  parser_.addOption(kHeadless);
  parser_.addOption(kPublish);
  parser_.addOption(kBench);
  parser_.addOption(kMqttUser);
  parser_.addOption(kMqttCaFile);
  parser_.addOption(kView);
  parser_.addOption(kExportImage);
  parser_.addOption(kResults);
  parser_.addOption(kJunit);
  parser_.addOption(kPoints);
  parser_.addOption(kReport);
  parser_.addOption(kImageSize);
  parser_.addOption(kFrom);
  parser_.addOption(kTo);
  // Pointers are listed rather than the options themselves, because an initializer list would hold
  // copies. parse() uses the same form, and there the addresses also serve to tell one option from
  // another.
  for (const QCommandLineOption* o : {&kDut, &kPart, &kFirmware, &kOperator, &kLibrary, &kLibraryImport, &kHistory,
                                      &kTrend, &kScript, &kOutcome, &kSince, &kUntil, &kFormat})
    parser_.addOption(*o);
}

// Only Outcome::Run means that the options may be used: on a usage error options_ is left filled
// up to the test that failed, and on help or version it is not filled at all. Limits are appended,
// so a second call on the same object would add to those of the first.
ConsoleCommandLine::Outcome ConsoleCommandLine::parse(const QStringList& arguments) {
  // Qt's parse(), unlike its process(), neither prints nor exits, so errors, help and version come
  // back to the caller as outcomes. An unknown option is reported even when --help is given too.
  if (!parser_.parse(arguments)) {
    error_ = parser_.errorText();
    return Outcome::UsageError;
  }
  // --help-all, which Qt's parser lists, answers as --help does.
  if (parser_.isSet(QStringLiteral("help")) || parser_.optionNames().contains(QStringLiteral("help-all")))
    return Outcome::Help;
  // Tested after help, so --help --version answers with the help. Both come before the rules on
  // combinations, so they are answered even beside options that would not go together.
  if (parser_.isSet(QStringLiteral("version"))) return Outcome::Version;
  // No bare argument has a meaning here: a recording's path without --view before it is refused
  // instead of being ignored.
  if (!parser_.positionalArguments().isEmpty()) {
    error_ = QStringLiteral("Unexpected argument '%1'.").arg(parser_.positionalArguments().first());
    return Outcome::UsageError;
  }
  options_.com1 = parser_.value(kCom1);
  options_.com2 = parser_.value(kCom2);
  options_.open = parser_.value(kOpen);
  options_.record = parser_.value(kRecord);
  options_.overwrite = parser_.isSet(kOverwrite);
  // Refused on its own, because without a recording there is no file to replace and the flag would
  // silently do nothing.
  if (options_.overwrite && !parser_.isSet(kRecord)) {
    error_ = QStringLiteral("--overwrite goes with --record.");
    return Outcome::UsageError;
  }
  // Limits keep the order in which they were given. The first one that cannot be parsed ends the
  // reading, and its text is quoted in the message so that the user can tell which of several was
  // wrong.
  for (const QString& spec : parser_.values(kLimit)) {
    std::string why;
    const auto limit = safety::parseLimit(spec.toStdString(), &why);
    if (!limit) {
      error_ = QStringLiteral("--limit %1: %2.").arg(spec, QString::fromStdString(why));
      return Outcome::UsageError;
    }
    options_.limits.push_back(*limit);
  }
  // toInt() clears the flag for text that is not wholly an int, such as 500ms, 1.5 or a number too
  // large for the type, and the second test refuses 0 and below. 3000 is kept as 3000. Without the
  // option silenceMs keeps its initial value.
  if (parser_.isSet(kSilence)) {
    bool number = false;
    options_.silenceMs = parser_.value(kSilence).toInt(&number);
    if (!number || options_.silenceMs <= 0) {
      error_ = QStringLiteral("--silence takes a whole number of milliseconds above 0, not '%1'.").arg(parser_.value(kSilence));
      return Outcome::UsageError;
    }
  }
  // Records that the command line carried a limit of either kind, so the caller need not infer it
  // from an empty list or from the value of silenceMs.
  options_.limitsGiven = parser_.isSet(kLimit) || parser_.isSet(kSilence);
  options_.run = parser_.value(kRun);
  if (parser_.isSet(kRun) && !parser_.isSet(kOpen)) {
    error_ = QStringLiteral("--run needs --open PORT.");
    return Outcome::UsageError;
  }
  // U+FFFD itself encodes to valid UTF-8, so passing the converted name on would hide that the
  // original bytes were broken. The lone byte 0xFF, which can never occur in UTF-8, is handed over
  // instead, so that benchNameError() words the refusal as for other names.
  if (parser_.isSet(kBench)) {
    // Bytes that are not UTF-8 reach here as U+FFFD: refused, never published as such.
    const std::string bad = parser_.value(kBench).contains(QChar::ReplacementCharacter)
                                ? publish::benchNameError(std::string("\xff"))
                                : publish::benchNameError(parser_.value(kBench).toStdString());
    if (!bad.empty()) {
      error_ = QStringLiteral("--bench: %1.").arg(QString::fromStdString(bad));
      return Outcome::UsageError;
    }
    options_.bench = parser_.value(kBench);
  }
  // Has to come after parser_.parse(), whose results it reads. It writes into options_ as it goes
  // and returns the message instead of setting error_, so an empty string is the sign that all
  // went well.
  if (const QString bad = parseLibraryOptions(); !bad.isEmpty()) {
    error_ = bad;
    return Outcome::UsageError;
  }
  options_.headless = parser_.isSet(kHeadless);
  // Without a window nobody can choose a port later, so one must be named now. --run already works
  // without a window and ends by itself, whereas this mode waits for a signal.
  if (options_.headless && (!parser_.isSet(kOpen) || parser_.isSet(kRun))) {
    error_ = QStringLiteral("--headless needs --open PORT, and goes without --run.");
    return Outcome::UsageError;
  }
  // The configuration is built in a local and stored only once the address and the certificate
  // file have passed, so options_.publish is never half filled. The bench name was checked above,
  // and is empty here when --bench was not given. No option carries a password.
  if (parser_.isSet(kPublish)) {
    std::string why;
    const auto url = publish::parseBrokerUrl(parser_.value(kPublish).toStdString(), &why);
    if (!url) {
      error_ = QStringLiteral("--publish: %1.").arg(QString::fromStdString(why));
      return Outcome::UsageError;
    }
    publish::PublisherConfig c;
    c.broker = *url;
    c.bench = parser_.value(kBench).toStdString();
    c.user = parser_.value(kMqttUser).toStdString();
    c.caFile = parser_.value(kMqttCaFile).toStdString();
    // Reading is tested now so that a wrong path is a usage error at start and not a failed
    // connection later. An empty path skips this test: it means either that the option is absent
    // or that it was given empty, and the loop further down refuses the second case.
    if (!c.caFile.empty() && !QFileInfo(QString::fromStdString(c.caFile)).isReadable()) {
      error_ = QStringLiteral("--mqtt-cafile %1: cannot be read.").arg(QString::fromStdString(c.caFile));
      return Outcome::UsageError;
    }
    options_.publish = c;
  } else {
    // Without a broker these two would have no effect, so they are refused. names().first() gives
    // the option's name for the message, which lets one text serve both.
    for (const QCommandLineOption* o : {&kMqttUser, &kMqttCaFile})
      if (parser_.isSet(*o)) {
        error_ = QStringLiteral("--%1 goes with --publish.").arg(o->names().first());
        return Outcome::UsageError;
      }
  }
  // Catches forms such as --view= where the option is set but its value is empty. Later code that
  // looks only at the string would take that for an absent option. The numeric options, --limit,
  // --publish and --image-size are left to their own parsing.
  for (const QCommandLineOption* o :
       {&kCom1, &kCom2, &kOpen, &kRecord, &kRun, &kBench, &kMqttUser, &kMqttCaFile, &kView, &kExportImage, &kResults,
        &kJunit, &kPoints, &kReport})
    if (parser_.isSet(*o) && parser_.value(*o).isEmpty()) {
      error_ = QStringLiteral("--%1 needs a value.").arg(o->names().first());
      return Outcome::UsageError;
    }
  options_.view = parser_.value(kView);
  options_.exportImage = parser_.value(kExportImage);
  options_.results = parser_.value(kResults);
  options_.junit = parser_.value(kJunit);
  options_.points = parser_.value(kPoints);
  options_.report = parser_.value(kReport);
  for (const QCommandLineOption* o : {&kResults, &kJunit, &kPoints, &kReport})
    if (parser_.isSet(*o) && !parser_.isSet(kRun) && !parser_.isSet(kView)) {
      error_ = QStringLiteral("--%1 goes with --run or --view.").arg(o->names().first());
      return Outcome::UsageError;
    }
  // No output may be written over an input or another output: the same
  // file, reached through a link or a relative path too, is a usage error.
  {
    // Each path goes with the words that name it in the message. With --run t.js --record a.csv
    // --junit a.results.json, the record's derived path is a.results.json, so the clash is found
    // although --results was never typed. A library on a server is left out because its address is
    // not a file.
    std::vector<std::pair<QString, QString>> files;  // (option, path)
    for (const QCommandLineOption* o :
         {&kRun, &kView, &kRecord, &kLibrary, &kResults, &kJunit, &kPoints, &kReport, &kExportImage})
      if (parser_.isSet(*o) && !(o == &kLibrary && parser_.value(*o).startsWith(QLatin1String("postgres"))))
        files.emplace_back(QStringLiteral("--") + o->names().first(), parser_.value(*o));
    // The record a run writes beside its recording when --results is not given.
    if (parser_.isSet(kRun) && parser_.isSet(kRecord) && !parser_.isSet(kResults))
      files.emplace_back(QStringLiteral("the record beside --record"), resultsBeside(parser_.value(kRecord)));
    const files::Clash clash = files::firstClash(files);
    if (clash.any()) {
      error_ = QStringLiteral("%1 and %2 name the same file.").arg(clash.first, clash.second);
      return Outcome::UsageError;
    }
  }
  if (parser_.isSet(kExportImage) && !parser_.isSet(kView)) {
    error_ = QStringLiteral("--export-image goes with --view.");
    return Outcome::UsageError;
  }
  // --view is required by the test above but does not exclude these two by itself. Exporting ends
  // the program once the picture is written, which fits neither a test run nor a line side that
  // stays up until a signal.
  if (parser_.isSet(kExportImage) && (parser_.isSet(kRun) || parser_.isSet(kHeadless))) {
    error_ = QStringLiteral("--export-image goes without --run and --headless.");
    return Outcome::UsageError;
  }
  // The size is checked by the function that the window itself offers, through a static call that
  // builds no window. Only the text is kept, so it has to be turned into a size again when the
  // picture is made.
  if (parser_.isSet(kImageSize)) {
    if (!parser_.isSet(kExportImage)) {
      error_ = QStringLiteral("--image-size goes with --export-image.");
      return Outcome::UsageError;
    }
    options_.imageSize = parser_.value(kImageSize);
    if (!trends::TrendsWindow::exportSizeNamed(options_.imageSize)) {
      error_ = QStringLiteral("--image-size takes WIDTHxHEIGHT in pixels (100 to 10000 each) or a4, not '%1'.")
                   .arg(options_.imageSize);
      return Outcome::UsageError;
    }
  }
  for (const QCommandLineOption* o : {&kFrom, &kTo}) {
    if (!parser_.isSet(*o)) continue;
    if (!parser_.isSet(kExportImage)) {
      error_ = QStringLiteral("--%1 goes with --export-image.").arg(o->names().first());
      return Outcome::UsageError;
    }
    bool number = false;
    const double v = parser_.value(*o).toDouble(&number);
    if (!number || !std::isfinite(v) || v < 0) {
      error_ = QStringLiteral("--%1 takes seconds from the recording's start (0 or more), not '%2'.")
                   .arg(o->names().first(), parser_.value(*o));
      return Outcome::UsageError;
    }
    (o == &kFrom ? options_.fromS : options_.toS) = v;
  }
  // Compared only when both are given. Equal times are refused as well: --from 5 --to 5 would
  // leave a picture with no width in time.
  if (options_.fromS && options_.toS && *options_.toS <= *options_.fromS) {
    error_ = QStringLiteral("--to must come after --from.");
    return Outcome::UsageError;
  }
  // Run means that the arguments hold together, whatever the mode; it is not tied to --run. The
  // caller finds the mode in options_.
  return Outcome::Run;
}

// Returns the message for the first rule broken, or an empty string when all of them hold. The
// order matters: values are checked for being empty before the modes are counted, and the rules on
// combinations rest on that count.
QString ConsoleCommandLine::parseLibraryOptions() {
  // What a run tests: printable text, at most 64 characters.
  const std::pair<const QCommandLineOption*, QString*> unit[] = {
      {&kDut, &options_.dut}, {&kPart, &options_.part}, {&kFirmware, &options_.firmware}, {&kOperator, &options_.operatorName}};
  // The length is counted before the spaces around the value are trimmed, so 62 letters with two
  // spaces on each side make 66 and are refused. U+FFFD needs its own test because it counts as
  // printable; it marks bytes that could not be decoded. What is stored is the trimmed text.
  for (const auto& [o, to] : unit) {
    if (!parser_.isSet(*o)) continue;
    const QString v = parser_.value(*o);
    if (v.trimmed().isEmpty() || v.size() > 64 || v.contains(QChar::ReplacementCharacter) ||
        std::any_of(v.begin(), v.end(), [](QChar c) { return !c.isPrint(); }))
      return QStringLiteral("--%1 takes 1 to 64 printable characters.").arg(o->names().first());
    *to = v.trimmed();
  }
  options_.library = parser_.value(kLibrary);
  options_.libraryImport = parser_.value(kLibraryImport);
  options_.history = parser_.isSet(kHistory);
  options_.trend = parser_.value(kTrend);
  // An empty --trend= would leave options_.trend looking as if no trend had been asked for,
  // although isSet() says otherwise. Refusing it here keeps the two in step for the code below and
  // for the caller.
  for (const QCommandLineOption* o : {&kLibrary, &kLibraryImport, &kTrend, &kScript, &kOutcome, &kSince, &kUntil, &kFormat})
    if (parser_.isSet(*o) && parser_.value(*o).isEmpty()) return QStringLiteral("--%1 needs a value.").arg(o->names().first());
  const bool question = options_.history || parser_.isSet(kTrend);
  // Counts how many of the three modes were asked for: --history with --trend gives 2 and is
  // refused, --library-import alone gives 1 while question stays false, and an ordinary start
  // gives 0.
  const int modes = int(options_.history) + int(parser_.isSet(kTrend)) + int(parser_.isSet(kLibraryImport));
  if (modes > 1) return QStringLiteral("--history, --trend and --library-import go one at a time.");
  // These modes work on the library and exit, so options that open a port, drive it, record,
  // publish or show a recording would be ignored. --bench, --dut and --firmware are not in the
  // list because they filter a query.
  if (modes == 1)
    for (const QCommandLineOption* o : {&kRun, &kHeadless, &kView, &kOpen, &kRecord, &kPublish, &kLimit, &kSilence})
      if (parser_.isSet(*o))
        return QStringLiteral("--%1 goes without --history, --trend and --library-import.").arg(o->names().first());
  // Unlike --dut and --firmware, these two only describe a run and filter nothing, so accepting
  // them would suggest a narrower list than the one printed.
  if (question)
    for (const QCommandLineOption* o : {&kPart, &kOperator})
      if (parser_.isSet(*o)) return QStringLiteral("--%1 names a run's unit: it goes without --history and --trend.").arg(o->names().first());
  // An import takes recordings of several runs at once, so one unit or bench named here could not
  // describe them. Here --bench is refused too, although a query accepts it.
  if (parser_.isSet(kLibraryImport))
    for (const QCommandLineOption* o : {&kDut, &kPart, &kFirmware, &kOperator, &kBench})
      if (parser_.isSet(*o)) return QStringLiteral("--%1 goes without --library-import.").arg(o->names().first());
  // Applies to a plain start and to --library-import alike, since question is false for both.
  for (const QCommandLineOption* o : {&kScript, &kOutcome, &kSince, &kUntil, &kFormat})
    if (parser_.isSet(*o) && !question) return QStringLiteral("--%1 goes with --history or --trend.").arg(o->names().first());
  options_.script = parser_.value(kScript);
  options_.outcome = parser_.value(kOutcome);
  // The comparison is case-sensitive, so Passed is refused. The value is stored before it is
  // tested, which does no harm as the caller drops options_ on an error.
  if (parser_.isSet(kOutcome) && !QStringList{"passed", "failed", "aborted", "error"}.contains(options_.outcome))
    return QStringLiteral("--outcome is passed, failed, aborted or error, not '%1'.").arg(options_.outcome);
  // Each pair ties an option to the field it fills, so both ends go through the same reading.
  // filterTime() is not told which end it reads. A filter that is not given leaves its field
  // untouched.
  for (const auto& [o, to] : {std::pair{&kSince, &options_.since}, std::pair{&kUntil, &options_.until}}) {
    if (!parser_.isSet(*o)) continue;
    const auto t = library::filterTime(parser_.value(*o));
    if (!t) return QStringLiteral("--%1 takes a date (YYYY-MM-DD) or an ISO 8601 time, not '%2'.").arg(o->names().first(), parser_.value(*o));
    *to = *t;
  }
  // Without the option the field keeps its initial value. The accepted names are those
  // textFormat() knows, so a new format must be added there and to the wording of this message and
  // of the help.
  if (parser_.isSet(kFormat)) {
    options_.format = parser_.value(kFormat);
    if (!library::textFormat(options_.format))
      return QStringLiteral("--format is table, csv or json, not '%1'.").arg(options_.format);
  }
  return {};
}

// Accepts com1 and com2 in either case and gives them the exact spelling that openAtStart()
// compares with. Other text, such as /dev/ttyUSB0, is returned unchanged, since device paths are
// case-sensitive.
QString portNameFor(const QString& open) {
  if (open.compare(QLatin1String("com1"), Qt::CaseInsensitive) == 0) return QStringLiteral("Com1");
  if (open.compare(QLatin1String("com2"), Qt::CaseInsensitive) == 0) return QStringLiteral("Com2");
  return open;
}

// Opens the port through the handlers of the menu itself, so a start with --open takes the same
// path as a click. An empty result means success; otherwise it is the reason for the failure.
QString openAtStart(link_control::LinkControl& link, const QString& open) {
  const QString name = portNameFor(open);
  if (name == QLatin1String("Com1")) link.COM11Click();
  else if (name == QLatin1String("Com2")) link.COM21Click();
  else link.portClick(name);
  // The result is read from the link's state afterwards, as the click handlers' return values are
  // not used: a checked name means that a port is open. The failure text is asked for only when
  // there is none.
  if (!link.checkedName().isEmpty()) return {};
  return link.lastOpenFailure();
}

}  // namespace ui

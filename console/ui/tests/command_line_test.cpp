/*
 * These tests check the console's command line at two levels: the parser called directly in this
 * process, and the built programs started as child processes and judged by exit status, output and
 * the files they leave. Exit status 2 stands for a usage error, 1 for a file that could not be
 * read or written properly, and 0 for success. The last tests drive a live console over a
 * pseudo-terminal, wait until it has opened its port, then send frames and signals to see that
 * recording survives. Each test works in its own temporary folder where it needs files.
 */
#include "command_line.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "pty_pair.h"
#include "qt_files.h"
#include "recorder.h"
#include "serial_port.h"

namespace {

using Outcome = ui::ConsoleCommandLine::Outcome;

TEST(CommandLine, optionsAndUsageErrors) {
  // One row per command line. The three strings are the options expected after a Run and are not
  // compared for the other outcomes. In a usage-error row the option at fault stands first,
  // because the loop below looks for the first argument in the error text; a new row has to keep
  // that order.
  const struct {
    QStringList args;
    Outcome outcome;
    const char *com1, *com2, *open;
  } cases[] = {
      {{}, Outcome::Run, "", "", ""},
      {{"--com1", "/dev/ttyUSB0", "--com2", "/dev/ttyUSB1"}, Outcome::Run, "/dev/ttyUSB0", "/dev/ttyUSB1", ""},
      {{"--com1=/dev/ttyACM0", "--open", "com1"}, Outcome::Run, "/dev/ttyACM0", "", "com1"},
      {{"--open", "/dev/ttyUSB3"}, Outcome::Run, "", "", "/dev/ttyUSB3"},
      {{"--help"}, Outcome::Help, "", "", ""},
      {{"--help-all"}, Outcome::Help, "", "", ""},
      {{"--version"}, Outcome::Version, "", "", ""},
      {{"--bogus"}, Outcome::UsageError, "", "", ""},
      {{"--open"}, Outcome::UsageError, "", "", ""},      // missing value
      {{"--com1="}, Outcome::UsageError, "", "", ""},     // empty value
      {{"stray"}, Outcome::UsageError, "", "", ""},
      {{"--record", "run.csv"}, Outcome::Run, "", "", ""},
      {{"--record", "run.csv", "--overwrite"}, Outcome::Run, "", "", ""},
      {{"--overwrite"}, Outcome::UsageError, "", "", ""},  // goes with --record
      {{"--limit", "battery_current=..20", "--limit", "speed=..35@200", "--silence", "500"}, Outcome::Run, "", "", ""},
      {{"--limit", "battery_voltage=30..42"}, Outcome::Run, "", "", ""},
      {{"--limit", "torque=..20"}, Outcome::UsageError, "", "", ""},
      {{"--limit", "battery_current=20..10"}, Outcome::UsageError, "", "", ""},
      {{"--limit", "battery_current=.."}, Outcome::UsageError, "", "", ""},
      {{"--limit", "battery_current=..x"}, Outcome::UsageError, "", "", ""},
      {{"--limit", "speed=..35@-1"}, Outcome::UsageError, "", "", ""},
      {{"--silence", "0"}, Outcome::UsageError, "", "", ""},
      {{"--publish", "mqtt://broker.lab/labo", "--bench", "banc-3", "--mqtt-user", "u"}, Outcome::Run, "", "", ""},
      {{"--publish", "http://broker.lab/labo"}, Outcome::UsageError, "", "", ""},
      {{"--publish", "mqtt://broker.lab"}, Outcome::UsageError, "", "", ""},
      {{"--bench", "banc-3"}, Outcome::Run, "", "", ""},  // names the runs' bench without publishing too
      // What a run tests, and the library's questions.
      {{"--dut", "SN-1", "--part", "M-200", "--firmware", "1.4.2", "--operator", "Anne"}, Outcome::Run, "", "", ""},
      {{"--dut", " "}, Outcome::UsageError, "", "", ""},
      {{"--dut", "SN\t1"}, Outcome::UsageError, "", "", ""},
      {{"--dut", QString(65, 'x')}, Outcome::UsageError, "", "", ""},
      {{"--history", "--dut", "SN-1", "--since", "2026-12-01", "--until", "2026-12-31T23:00:00Z", "--format", "csv"},
       Outcome::Run, "", "", ""},
      {{"--trend", "courant", "--outcome", "passed", "--bench", "banc-3", "--library", "/tmp/l.sqlite"}, Outcome::Run, "", "", ""},
      {{"--library-import", "/tmp/runs"}, Outcome::Run, "", "", ""},
      {{"--outcome", "bogus", "--history"}, Outcome::UsageError, "", "", ""},
      {{"--since", "hier", "--history"}, Outcome::UsageError, "", "", ""},
      {{"--format", "xml", "--trend", "courant"}, Outcome::UsageError, "", "", ""},
      {{"--script", "a.js"}, Outcome::UsageError, "", "", ""},  // goes with --history or --trend
      {{"--history", "--trend", "courant"}, Outcome::UsageError, "", "", ""},
      {{"--history", "--open", "com1"}, Outcome::UsageError, "", "", ""},
      {{"--part", "M-200", "--history"}, Outcome::UsageError, "", "", ""},
      {{"--library-import", "/tmp/runs", "--dut", "SN-1"}, Outcome::UsageError, "", "", ""},
      // A bench name is one topic level.
      {{"--bench", "#", "--publish", "mqtt://b/labo"}, Outcome::UsageError, "", "", ""},
      {{"--bench", "+", "--publish", "mqtt://b/labo"}, Outcome::UsageError, "", "", ""},
      {{"--bench", "a+b", "--publish", "mqtt://b/labo"}, Outcome::UsageError, "", "", ""},
      {{"--bench", "a/b", "--publish", "mqtt://b/labo"}, Outcome::UsageError, "", "", ""},
      {{"--bench", QString(70000, 'x'), "--publish", "mqtt://b/labo"}, Outcome::UsageError, "", "", ""},
      // Bytes that are not UTF-8, as the program's arguments bring them in.
      {{"--bench", QString::fromLocal8Bit("banc-\xff\xfe"), "--publish", "mqtt://b/labo"}, Outcome::UsageError, "", "", ""},
      {{"--bench", QString::fromUtf8("banc-\u00e9t\u00e9"), "--publish", "mqtt://b/labo"}, Outcome::Run, "", "", ""},
      // mqtts:// is TLS or nothing: a CA file that cannot be read is refused before anything starts.
      {{"--mqtt-cafile", "/nonexistent/ca.pem", "--publish", "mqtts://b/labo"}, Outcome::UsageError, "", "", ""},
      {{"--headless"}, Outcome::UsageError, "", "", ""},         // needs --open
      {{"--run", "a.js"}, Outcome::UsageError, "", "", ""},      // needs --open
      {{"--view", "a.csv"}, Outcome::Run, "", "", ""},
      {{"--view", "a.csv", "--export-image", "a.svg", "--from", "1.5", "--to", "20"}, Outcome::Run, "", "", ""},
      {{"--export-image", "a.png"}, Outcome::UsageError, "", "", ""},  // goes with --view
      {{"--view", "a.csv", "--export-image", "a.png", "--image-size", "1600x1000"}, Outcome::Run, "", "", ""},
      {{"--view", "a.csv", "--export-image", "a.png", "--image-size", "A4"}, Outcome::Run, "", "", ""},
      {{"--image-size", "1600", "--view", "a.csv", "--export-image", "a.png"}, Outcome::UsageError, "", "", ""},
      {{"--image-size", "99x100", "--view", "a.csv", "--export-image", "a.png"}, Outcome::UsageError, "", "", ""},
      {{"--image-size", "100x10001", "--view", "a.csv", "--export-image", "a.png"}, Outcome::UsageError, "", "", ""},
      {{"--image-size", "-5x100", "--view", "a.csv", "--export-image", "a.png"}, Outcome::UsageError, "", "", ""},
      {{"--image-size", "800x600x2", "--view", "a.csv", "--export-image", "a.png"}, Outcome::UsageError, "", "", ""},
      {{"--image-size", "800x600", "--view", "a.csv"}, Outcome::UsageError, "", "", ""},  // goes with --export-image
      {{"--from", "x", "--view", "a.csv", "--export-image", "a.png"}, Outcome::UsageError, "", "", ""},
      {{"--from", "-1", "--view", "a.csv", "--export-image", "a.png"}, Outcome::UsageError, "", "", ""},
      {{"--to", "5", "--from", "5", "--view", "a.csv", "--export-image", "a.png"}, Outcome::UsageError, "", "", ""},
      {{"--from", "1", "--view", "a.csv"}, Outcome::UsageError, "", "", ""},  // goes with --export-image
      {{"--export-image", "a.png", "--view", "a.csv", "--headless", "--open", "com1"}, Outcome::UsageError, "", "", ""},
  };
  for (const auto& c : cases) {
    ui::ConsoleCommandLine cli;
    // The parser expects the program's name in front, as in argv, so each row is prefixed with
    // one.
    const Outcome got = cli.parse(QStringList{"brenvik"} + c.args);
    const std::string what = c.args.join(' ').toStdString();
    EXPECT_EQ(got, c.outcome) << what;
    if (got == Outcome::UsageError) {
      EXPECT_FALSE(cli.errorText().isEmpty()) << what;
      // The option at fault is named.
      if (!c.args.isEmpty() && c.args[0].startsWith("--") && c.args[0] != "--bogus") {
        // Cutting at the first '=' leaves the bare option: "--com1=" is looked up as "--com1". A
        // row such as "stray" skips this check because it is no option, and "--bogus" is left out
        // by name.
        EXPECT_TRUE(cli.errorText().contains(c.args[0].section('=', 0, 0))) << what << ": " << cli.errorText().toStdString();
      }
    }
    // Options are read only after a Run; a help, version or usage-error outcome ends the row here.
    if (got != Outcome::Run) continue;
    EXPECT_EQ(cli.options().com1, c.com1) << what;
    EXPECT_EQ(cli.options().com2, c.com2) << what;
    EXPECT_EQ(cli.options().open, c.open) << what;
    // Every row that records uses the same file name, so the expected value follows from the
    // option's presence and needs no column of its own.
    EXPECT_EQ(cli.options().record, c.args.contains("--record") ? "run.csv" : "") << what;
    EXPECT_EQ(cli.options().overwrite, c.args.contains("--overwrite")) << what;
    // Either option alone counts as giving limits, so a row with just "--silence" and a valid
    // value would expect true here and no entry in the list below.
    EXPECT_EQ(cli.options().limitsGiven, c.args.contains("--limit") || c.args.contains("--silence")) << what;
    // Each --limit adds one entry: the row with battery_current and speed expects 2, and its
    // --silence adds none.
    EXPECT_EQ(static_cast<int>(cli.options().limits.size()), static_cast<int>(c.args.count("--limit"))) << what;
  }
}

// No output is written over an input or another output, whichever way the
// path reaches it: a usage error naming both options, before anything runs.
TEST(CommandLine, twoOptionsNamingTheSameFileAreAUsageError) {
  // The folder ends up with one script, one recording, a symbolic and a hard link to that
  // recording, and a subfolder used to spell the same paths in a roundabout way.
  QTemporaryDir dir;
  ASSERT_TRUE(testsupport::writeFile(dir.filePath("essai.js"), "link(true);\n"));
  ASSERT_TRUE(testsupport::writeFile(dir.filePath("run.csv"), ""));
  ASSERT_TRUE(QFile::link(dir.filePath("run.csv"), dir.filePath("lien.csv")));
  // A hard link needs the system call, since QFile::link makes a symbolic one on Unix. Its path
  // resolves to itself, so comparing resolved paths would not show that dur.csv and run.csv are
  // one file; only the file's identity on disk does.
  ASSERT_EQ(::link(QFile::encodeName(dir.filePath("run.csv")).constData(), QFile::encodeName(dir.filePath("dur.csv")).constData()), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir("sous"));
  const QString js = dir.filePath("essai.js"), csv = dir.filePath("run.csv");
  const QString viaFolder = dir.filePath("sous/../run.csv"), viaLink = dir.filePath("lien.csv");
  // Neither spelling exists yet. A comparison that worked only on existing files would miss this
  // pair, although both outputs would land on the same new file.
  const QString fresh = dir.filePath("sous/nouveau.xml"), freshAgain = dir.filePath("sous/../sous/nouveau.xml");
  // Pairs cover the same spelling, a path through "..", both kinds of link, and files not yet
  // created. Two rows turn on the results file that goes beside a recording by default: run.csv
  // implies run.results.json, which collides with --junit, but naming another file with --results
  // frees that name. A database address given to --library is not compared as a file.
  const struct {
    QStringList args;
    const char* saying;  // empty: no collision
  } cases[] = {
      {{"--open", "com1", "--run", js, "--record", csv, "--junit", csv}, "--record and --junit"},
      {{"--open", "com1", "--run", js, "--results", js}, "--run and --results"},
      {{"--open", "com1", "--run", js, "--record", csv, "--points", viaFolder}, "--record and --points"},
      {{"--open", "com1", "--run", js, "--record", viaLink, "--report", csv}, "--record and --report"},
      {{"--open", "com1", "--run", js, "--junit", fresh, "--report", freshAgain}, "--junit and --report"},
      {{"--view", csv, "--junit", viaLink}, "--view and --junit"},
      {{"--open", "com1", "--run", js, "--record", csv, "--junit", fresh, "--report", dir.filePath("r.html")}, ""},
      {{"--open", "com1", "--run", js, "--record", dir.filePath("x.csv"), "--library", dir.filePath("x.csv")},
       "--record and --library"},
      {{"--open", "com1", "--run", js, "--library", viaLink, "--report", csv}, "--library and --report"},
      {{"--open", "com1", "--run", js, "--record", csv, "--junit", dir.filePath("run.results.json")},
       "--junit and the record beside --record"},
      {{"--open", "com1", "--run", js, "--record", csv, "--results", dir.filePath("autre.json"), "--junit",
        dir.filePath("run.results.json")},
       ""},
      {{"--open", "com1", "--run", js, "--record", dir.filePath("dur.csv"), "--report", csv}, "--record and --report"},
      {{"--open", "com1", "--run", js, "--library", "postgresql://lab/essais", "--report", dir.filePath("r.html")}, ""},
  };
  for (const auto& c : cases) {
    ui::ConsoleCommandLine cli;
    const Outcome o = cli.parse(QStringList{"brenvik"} + c.args);
    // A row without a message must parse as a Run; this guards against refusing paths that merely
    // lie in the same folder.
    if (!*c.saying) {
      EXPECT_EQ(o, Outcome::Run) << cli.errorText().toStdString();
      continue;
    }
    EXPECT_EQ(o, Outcome::UsageError) << c.saying;
    // The whole message is compared, which also fixes the order in which the two options are
    // named, such as "--record and --junit name the same file."
    EXPECT_EQ(cli.errorText(), QStringLiteral("%1 name the same file.").arg(QString::fromLatin1(c.saying)));
  }
  // Refused before anything is written: status 2, the files as they were.
  const consoletest::Ran r =
      consoletest::runWithoutDisplay(BRENVIK_CONSOLE, {"--open", "com1", "--run", js, "--record", csv, "--report", viaLink});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains("--record and --report name the same file.")) << r.err.toStdString();
  // Opening the recording would have put a header in it, so a size of zero shows that the refusal
  // came first.
  EXPECT_EQ(QFileInfo(csv).size(), 0);
  // Symbolic links to files are listed too, while the subfolder is not; a fifth name would be an
  // output created before the refusal.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);  // essai.js, run.csv, lien.csv, dur.csv
}

// The device table and the environment belong to the whole process, so this test undoes both of
// its settings before it ends. Otherwise later tests, and the consoles they start, could see them.
TEST(CommandLine, com1AndCom2FromTheCommandLineWinOverTheEnvironment) {
  qputenv("BRENVIK_COM1", "/tmp/from-env");
  EXPECT_EQ(devicePathFor("Com1"), "/tmp/from-env");
  setComDevice("Com1", "/tmp/from-command-line");
  EXPECT_EQ(devicePathFor("Com1"), "/tmp/from-command-line");
  EXPECT_EQ(devicePathFor("/dev/ttyUSB2"), "/dev/ttyUSB2");  // a path opens as it stands
  // An empty device withdraws the command line's choice, and the environment's path shows through
  // again.
  setComDevice("Com1", {});
  EXPECT_EQ(devicePathFor("Com1"), "/tmp/from-env");
  qunsetenv("BRENVIK_COM1");
  // Port names are matched without regard to case and come back in the spelling the device table
  // uses.
  EXPECT_EQ(ui::portNameFor("COM2"), "Com2");
}

using consoletest::Ran;

// Short name for the fixture's runner; the result carries the exit status and both output streams.
Ran runProgram(const QString& program, const QStringList& args) { return consoletest::runWithoutDisplay(program, args); }

// An export writes a new file or replaces a regular one, and nothing else:
// never a device, a FIFO, a folder, nor a file through a symbolic link; an
// image is what its name says. The run's bounds and damage are said too.
TEST(CommandLine, anExportNeverReplacesWhatIsNotARegularFile) {
  QTemporaryDir dir;
  const QString csv = dir.filePath("essai.csv");
  std::string text = std::string(monitor::kCsvHeader) + "\n";
  // A hundred rows 100 ms apart, in microseconds: the last is at 99 x 100,000 = 9,900,000, which
  // gives the 9.9 s end that the --from check below relies on.
  for (int i = 0; i < 100; ++i)
    text += monitor::csvRow(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 36, i * 100'000LL), 0, 1'797'415'445'123'000);
  ASSERT_TRUE(testsupport::writeFile(csv, QByteArray::fromStdString(text)));
  const QString precious = dir.filePath("precious.txt");
  ASSERT_TRUE(testsupport::writeFile(precious, "ne pas toucher"));
  // The link's name has a valid image suffix, so only its being a link can get it refused. The
  // FIFO and the folder are named .png for the same reason.
  ASSERT_TRUE(QFile::link(precious, dir.filePath("link.png")));
  const QString fifo = dir.filePath("fifo.png");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
  ASSERT_TRUE(testsupport::writeFile(dir.filePath("old.png"), "old"));
  // The five targets with status 1 must be refused, the last for its unsupported suffix. The two
  // with status 0 are a new file and an existing regular one.
  const struct {
    QString target;
    int status;
  } cases[] = {
      {"/dev/null", 1}, {fifo, 1}, {dir.filePath("link.png"), 1}, {dir.filePath("folder.png"), 1},
      {dir.filePath("x.gif"), 1}, {dir.filePath("new.png"), 0}, {dir.filePath("old.png"), 0},
  };
  for (const auto& c : cases) {
    const Ran r = runProgram(BRENVIK_CONSOLE, {"--view", csv, "--export-image", c.target});
    EXPECT_EQ(r.status, c.status) << c.target.toStdString() << ": " << r.err.toStdString();
    if (c.status) {
      // A refusal is exactly one line, so a rig that logs standard error gets one message per
      // failed export.
      EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    }
  }
  // An export that replaced its target by renaming a finished file over it could turn a device
  // into a regular file when run with enough rights, so the kind of each special target is checked
  // again.
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // Here lstat looks at the name itself and does not follow links, so a link left in the FIFO's
  // place would be noticed.
  ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  QFile kept(precious);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // Writing through link.png would have changed this file, which is why its content is compared
  // and not just its existence.
  EXPECT_EQ(kept.readAll(), "ne pas toucher");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("x.gif")));
  // The old content was three letters of text, so an image that decodes proves the file was really
  // replaced.
  EXPECT_FALSE(QImage(dir.filePath("old.png")).isNull());
  // At the size asked: A4 at 300 dpi.
  const Ran a4 = runProgram(BRENVIK_CONSOLE, {"--view", csv, "--export-image", dir.filePath("a4.png"), "--image-size", "a4"});
  EXPECT_EQ(a4.status, 0) << a4.err.toStdString();
  const QImage a4Image(dir.filePath("a4.png"));
  // A4 lying on its side is 297 x 210 mm: 297 / 25.4 x 300 gives 3508 dots and 210 / 25.4 x 300
  // gives 2480. The size is given in lower case here and as "A4" in the parser's table; both are
  // accepted.
  EXPECT_EQ(a4Image.size(), QSize(3508, 2480));
  // Resolution is held as whole dots per metre, and 0.0254 m to the inch turns it back into dpi.
  // The rounding to whole dots is why a tolerance of 1 is allowed.
  EXPECT_NEAR(a4Image.dotsPerMeterX() * 0.0254, 300, 1);
  // --from beyond the run's end (9.9 s): a usage error naming the option.
  const Ran late = runProgram(BRENVIK_CONSOLE, {"--view", csv, "--export-image", dir.filePath("l.png"), "--from", "60"});
  // The parser cannot know the run's length, so this error appears only once the recording has
  // been read, yet it still ends with the usage status.
  EXPECT_EQ(late.status, 2);
  EXPECT_TRUE(late.err.contains("--from 60")) << late.err.toStdString();
  // A damaged recording: what could be read is drawn, and the status says it.
  const QString damaged = dir.filePath("abime.csv");
  // A hundred good rows are followed by one line that is not a row.
  ASSERT_TRUE(testsupport::writeFile(damaged, QByteArray::fromStdString(text) + "n'importe quoi\n"));
  const Ran partial = runProgram(BRENVIK_CONSOLE, {"--view", damaged, "--export-image", dir.filePath("a.png")});
  // Status 1 does not mean that no picture was made: callers have to look at the file as well, as
  // the next check does.
  EXPECT_EQ(partial.status, 1);
  EXPECT_FALSE(QImage(dir.filePath("a.png")).isNull());
  // Its header only: "no rows".
  const QString header = dir.filePath("vide.csv");
  ASSERT_TRUE(testsupport::writeFile(header, QByteArray(monitor::kCsvHeader) + "\n"));
  const Ran empty = runProgram(BRENVIK_CONSOLE, {"--view", header, "--export-image", dir.filePath("v.png")});
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(empty.err.contains("no rows")) << empty.err.toStdString();
}

// A recorded run's picture, made without any display by an automated rig.
TEST(CommandLine, aRunsPictureIsWrittenWithoutADisplay) {
  QTemporaryDir dir;
  const QString csv = dir.filePath("essai.csv");
  std::string text = std::string(monitor::kCsvHeader) + "\n";
  // 600 rows 100 ms apart, the first at 1,000,000 microseconds. That second is taken off the
  // wall-clock offset again, so the first frame still falls on 10:04:05.123, and this run covers
  // 59.9 s.
  for (int i = 0; i < 600; ++i)
    text += monitor::csvRow(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 36, 1'000'000 + i * 100'000LL), 1'000'000,
                            1'797'415'445'123'000 - 1'000'000);  // 10:04:05.123 at the start
  ASSERT_TRUE(testsupport::writeFile(csv, QByteArray::fromStdString(text)));
  const QString png = dir.filePath("essai.png"), svg = dir.filePath("essai.svg");
  // Clock labels follow the local time zone, so it is pinned before the first program starts.
  qputenv("TZ", "UTC");  // the clock times below
  const Ran whole = runProgram(BRENVIK_CONSOLE, {"--view", csv, "--export-image", png});
  EXPECT_EQ(whole.status, 0) << whole.err.toStdString();
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  // No size was asked for, so only a lower bound on the default width is checked.
  EXPECT_GT(image.width(), 700);
  const Ran part = runProgram(BRENVIK_CONSOLE, {"--view", csv, "--export-image", svg, "--from", "10", "--to", "20"});
  EXPECT_EQ(part.status, 0) << part.err.toStdString();
  QFile s(svg);
  ASSERT_TRUE(s.open(QIODevice::ReadOnly));
  // --from and --to count seconds from the run's start: 10:04:05 plus 10 and 20 gives these two
  // times. The three escaped bytes are the arrow in UTF-8, and finding the caption at all needs
  // the SVG to keep its text as text.
  EXPECT_TRUE(s.readAll().contains("vue 10:04:15 \xe2\x86\x92 10:04:25 (10.0 s)"));
  // Unreadable: one line on standard error, status 1, nothing written.
  const QString none = dir.filePath("none.png");
  const Ran bad = runProgram(BRENVIK_CONSOLE, {"--view", dir.filePath("absent.csv"), "--export-image", none});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.count('\n'), 1) << bad.err.toStdString();
  // The message gives the file's name without its folder, so it does not vary with the temporary
  // path.
  EXPECT_TRUE(bad.err.startsWith("brenvik: Lecture impossible de absent.csv")) << bad.err.toStdString();
  EXPECT_FALSE(QFile::exists(none));
  // The parent folder "no" does not exist and must not be created for the export; failing to write
  // is status 1, not a usage error.
  const Ran unwritable = runProgram(BRENVIK_CONSOLE, {"--view", csv, "--export-image", dir.filePath("no/dir.png")});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_TRUE(unwritable.err.startsWith("brenvik: cannot write")) << unwritable.err.toStdString();
  EXPECT_EQ(runProgram(BRENVIK_CONSOLE, {"--export-image", png}).status, 2);
}

TEST(CommandLine, theProgramsAnswerHelpVersionAndBadOptions) {
  const Ran help = runProgram(BRENVIK_CONSOLE, {"--help"});
  EXPECT_EQ(help.status, 0);
  // A sample of the options is enough here: the help has to be on standard output, not on standard
  // error.
  for (const char* option : {"--com1", "--com2", "--open", "--version"})
    EXPECT_TRUE(help.out.contains(option)) << option;
  const Ran helpAll = runProgram(BRENVIK_CONSOLE, {"--help-all"});
  EXPECT_EQ(helpAll.status, 0);
  EXPECT_TRUE(helpAll.out.contains("--open"));
  const Ran version = runProgram(BRENVIK_CONSOLE, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.startsWith("brenvik 1.")) << version.out.toStdString();
  const Ran gallery = runProgram(BRENVIK_GALLERY, {"--help"});
  EXPECT_EQ(gallery.status, 0);
  EXPECT_TRUE(gallery.out.contains("--screenshot"));
  // Every program: its version, and a usage error said in two lines, the
  // message then where the help is, status 2, nothing on standard output.
  const struct {
    const char* program;
    const char* name;
  } programs[] = {{BRENVIK_CONSOLE, "brenvik"}, {BRENVIK_SIM, "brenvik-sim"}, {BRENVIK_COLLECT, "brenvik-collect"},
                  {BRENVIK_GALLERY, "brenvik-instruments"}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    // The gallery is asked only for the usage error below, not for a version.
    if (std::string(p.name) != "brenvik-instruments") {
      const Ran v = runProgram(p.program, {"--version"});
      EXPECT_EQ(v.status, 0);
      EXPECT_TRUE(v.out.startsWith(QStringLiteral("%1 1.").arg(p.name))) << v.out.toStdString();
    }
    const Ran bad = runProgram(p.program, {"--bogus"});
    EXPECT_EQ(bad.status, 2);
    // Trimming drops the final newline, which would otherwise give a third, empty entry.
    const QStringList lines = bad.err.trimmed().split('\n');
    // This has to stop the test on a mismatch, because both lines are indexed right after.
    ASSERT_EQ(lines.size(), 2) << bad.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("%1: ").arg(p.name)) && lines[0].contains("bogus")) << bad.err.toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Try '%1 --help' for more information.").arg(p.name));
    EXPECT_TRUE(bad.out.isEmpty());
  }
}

// The gallery's screenshot holds every control: the voltage slide, the
// lowest, ends at y = 590.
TEST(CommandLine, theGalleryScreenshotIsNotCutAtTheBottom) {
  QTemporaryDir dir;
  const QString png = dir.filePath("gallery.png");
  QProcess p;
  // Starting from the inherited environment keeps the library paths and locale; only the display
  // platform is changed.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The offscreen platform draws without a display server, so the window can be rendered on a
  // build machine.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(BRENVIK_GALLERY, {"--screenshot", png});
  ASSERT_TRUE(p.waitForFinished(15000));
  const QImage shot(png);
  ASSERT_FALSE(shot.isNull());
  // 600 leaves 10 pixels under the lowest control, which ends at 590.
  EXPECT_GE(shot.height(), 600);
}

TEST(CommandLine, anExistingRecordingIsRefusedUnlessOverwriteIsGiven) {
  QTemporaryDir dir;
  const QString csv = dir.filePath("run.csv");
  ASSERT_TRUE(testsupport::writeFile(csv, "an earlier run\n"));
  // The refusal comes before the window, so the program ends by itself and can be run to
  // completion like the exports above.
  const Ran refused = runProgram(BRENVIK_CONSOLE, {"--record", csv});
  EXPECT_EQ(refused.status, 2);
  // The message has to tell the user which option would allow the replacement.
  EXPECT_TRUE(refused.err.contains("--overwrite")) << refused.err.toStdString();
  QFile f(csv);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "an earlier run\n");  // untouched
}

TEST(CommandLine, aPortThatCannotBeOpenedAtStartIsSaidAndTheConsoleRuns) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("no-adapter");
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // The environment names another path that is missing too. The error must speak of the path from
  // --com1, which shows that the command line wins in the running program as well.
  env.insert("BRENVIK_COM1", dir.filePath("from-env"));
  p.setProcessEnvironment(env);
  p.start(BRENVIK_CONSOLE, {"--com1", missing, "--open", "com1"});
  ASSERT_TRUE(p.waitForStarted(5000));
  // The system's own reason closes the message, and the full path is given so that the adapter can
  // be found.
  const QByteArray said = ("brenvik: cannot open " + missing + ": No such file or directory\n").toUtf8();
  QByteArray err;
  QElapsedTimer t;
  t.start();
  // Output may arrive in pieces, so it is gathered until the whole sentence is there. The
  // ten-second limit turns a console that says nothing into a failed check instead of a hang.
  while (!err.contains(said) && t.elapsed() < 10000) {
    p.waitForReadyRead(100);
    err += p.readAllStandardError();
  }
  EXPECT_TRUE(err.contains(said)) << err.toStdString();
  // A false result means the half second passed without an exit, which is what is wanted here.
  EXPECT_FALSE(p.waitForFinished(500));  // still running, nothing checked
  EXPECT_EQ(p.state(), QProcess::Running);
  p.terminate();
  p.waitForFinished(5000);
}

}  // namespace

namespace {

// Runs the console with raw argument bytes; returns its pid.
pid_t spawnConsole(const std::vector<std::string>& args) {
  // Using fork and execv hands the bytes over unchanged, so an argument containing 0xff does not
  // pass through a QString. The caller has to collect the returned pid with waitpid.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The pointers refer into args, which lives until execv replaces the process; the first entry
    // is the program's own path.
    std::vector<char*> argv{const_cast<char*>(BRENVIK_CONSOLE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Standard error is discarded to keep the console's messages out of the test log. If execv
    // fails, the child leaves with 127 through _exit and never runs the rest of the test program.
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    ::execv(BRENVIK_CONSOLE, argv.data());
    ::_exit(127);
  }
  return pid;
}

// Whether process `pid` has `device` open (the console opened its port).
bool holdsDevice(pid_t pid, const std::string& device) {
  // Linux lists a process's open descriptors here as symbolic links to what they refer to. For a
  // process that has gone the folder is missing and the answer is false.
  const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
  // Without QDir::System, links that lead to devices, such as a pseudo-terminal, would be left out
  // of the list.
  for (const QFileInfo& f : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
    if (f.symLinkTarget() == QString::fromStdString(device)) return true;
  return false;
}

std::size_t lineCount(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A missing file counts as no lines, so callers can poll before the console has created it.
  if (!f) return 0;
  std::size_t n = 0;
  // Newlines are counted, not text, so a last row still being written does not count until it is
  // complete.
  for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
  std::fclose(f);
  return n;
}

// Ctrl+C, SIGTERM and SIGHUP end the console as closing its window does:
// every row is in the file. The file's name is not UTF-8 and is used byte
// for byte.
TEST(CommandLine, aSignalEndsTheConsoleCleanlyWithEveryRowWritten) {
  // Each signal gets a new folder, terminal and console, so nothing recorded in one pass can help
  // the next.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    QTemporaryDir dir;
    testsupport::PtyPair pty;
    pty.holdSlave();
    // The hex escape stops at the dot, which is no hex digit, so the name holds the single byte
    // 0xff followed by ".csv".
    const std::string csv = QFile::encodeName(dir.path()).toStdString() + "/run\xff.csv";
    const pid_t console = spawnConsole({"--open", pty.slavePath(), "--record", csv});
    // 500 frames as soon as the file has its header: every one must be recorded.
    QElapsedTimer t;
    // Both conditions are needed: the header shows that the recording has started, and the open
    // descriptor shows that the port has. The row count at the end assumes both happened before
    // the first frame.
    t.start();
    while (!(lineCount(csv) >= 1 && holdsDevice(console, pty.slavePath())) && t.elapsed() < 10000) ::usleep(10000);
    ASSERT_GE(lineCount(csv), 1u) << "no header in " << csv;
    ::usleep(100000);
    // 500 frames of five bytes make 2500 bytes, sent in one go so that the console has a backlog
    // to write when the signal comes.
    std::vector<std::uint8_t> frames;
    for (int i = 0; i < 500; ++i)
      for (std::uint8_t b : {std::uint8_t(0xAA), std::uint8_t('O'), std::uint8_t(0), std::uint8_t(38), std::uint8_t(0xAA)})
        frames.push_back(b);
    ASSERT_TRUE(pty.send(frames));
    ::usleep(100000);
    // The signal must wait for this. Bytes still in the terminal when the console ends would never
    // become rows, and the count would fail for a reason that has nothing to do with saving.
    ASSERT_TRUE(pty.waitUntilRead()) << "the console did not read the frames";
    ::kill(console, sig);
    // waitpid blocks until the console has ended, so the file is complete when its lines are
    // counted.
    int status = 0;
    ASSERT_EQ(::waitpid(console, &status, 0), console);
    // A process that a signal kills by default action has not exited in this sense. This is how a
    // handled signal is told from a fatal one; the exit code is meaningful only when it holds.
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << sig << " killed it";
    EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
    EXPECT_EQ(lineCount(csv), 502u) << "signal " << sig;  // header, the port's opening, 500 frames
  }
}

// A console recording into a FIFO whose reader leaves does not die of it.
TEST(CommandLine, aRecordingReaderThatLeavesDoesNotKillTheConsole) {
  QTemporaryDir dir;
  testsupport::PtyPair pty;
  pty.holdSlave();
  const std::string fifo = QFile::encodeName(dir.filePath("fifo")).toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader opens first and without blocking. It returns at once although nobody writes yet,
  // and the console then finds a reader present when it opens the FIFO.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // The FIFO already exists, and an existing target is refused unless --overwrite is given.
  const pid_t console = spawnConsole({"--open", pty.slavePath(), "--record", fifo, "--overwrite"});
  char buf[100];
  QElapsedTimer t;
  t.start();
  ssize_t got = 0;
  while (got <= 0 && t.elapsed() < 10000) {
    // read gives 0 while no writer has the FIFO open and -1 when one has but nothing has arrived,
    // so both mean trying again. The first bytes show that the console has started recording.
    got = ::read(reader, buf, sizeof buf);
    ::usleep(10000);
  }
  ASSERT_GT(got, 0);
  while (!holdsDevice(console, pty.slavePath()) && t.elapsed() < 10000) ::usleep(10000);
  ::close(reader);  // the reader leaves
  // 400 frames give the recorder new rows to write after the reader has gone. Writing to a pipe
  // without readers raises SIGPIPE, which ends a process by default.
  std::vector<std::uint8_t> frames;
  for (int i = 0; i < 400; ++i)
    for (std::uint8_t b : {std::uint8_t(0xAA), std::uint8_t('O'), std::uint8_t(0), std::uint8_t(38), std::uint8_t(0xAA)})
      frames.push_back(b);
  ASSERT_TRUE(pty.send(frames));
  ::usleep(1500000);  // the writer's next pass meets the closed pipe
  int status = 0;
  // With WNOHANG, 0 means that the child is still running. Had it died, the call would return its
  // pid and collect it.
  EXPECT_EQ(::waitpid(console, &status, WNOHANG), 0) << "the console died";
  ::kill(console, SIGTERM);
  ASSERT_EQ(::waitpid(console, &status, 0), console);
  // Only a normal exit is required here, not a particular status.
  EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace

#include "command_line.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "serial_port.h"

namespace {

using Outcome = ui::ConsoleCommandLine::Outcome;

TEST(CommandLine, optionsAndUsageErrors) {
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
      {{"--version"}, Outcome::Version, "", "", ""},
      {{"--bogus"}, Outcome::UsageError, "", "", ""},
      {{"--open"}, Outcome::UsageError, "", "", ""},      // missing value
      {{"--com1="}, Outcome::UsageError, "", "", ""},     // empty value
      {{"stray"}, Outcome::UsageError, "", "", ""},
      {{"--record", "run.csv"}, Outcome::Run, "", "", ""},
      {{"--record", "run.csv", "--overwrite"}, Outcome::Run, "", "", ""},
      {{"--overwrite"}, Outcome::UsageError, "", "", ""},  // goes with --record
  };
  for (const auto& c : cases) {
    ui::ConsoleCommandLine cli;
    const Outcome got = cli.parse(QStringList{"brenvik"} + c.args);
    const std::string what = c.args.join(' ').toStdString();
    EXPECT_EQ(got, c.outcome) << what;
    if (got == Outcome::UsageError) {
      EXPECT_FALSE(cli.errorText().isEmpty()) << what;
    }
    if (got != Outcome::Run) continue;
    EXPECT_EQ(cli.options().com1, c.com1) << what;
    EXPECT_EQ(cli.options().com2, c.com2) << what;
    EXPECT_EQ(cli.options().open, c.open) << what;
    EXPECT_EQ(cli.options().record, c.args.contains("--record") ? "run.csv" : "") << what;
    EXPECT_EQ(cli.options().overwrite, c.args.contains("--overwrite")) << what;
  }
}

TEST(CommandLine, com1AndCom2FromTheCommandLineWinOverTheEnvironment) {
  qputenv("BRENVIK_COM1", "/tmp/from-env");
  EXPECT_EQ(devicePathFor("Com1"), "/tmp/from-env");
  setComDevice("Com1", "/tmp/from-command-line");
  EXPECT_EQ(devicePathFor("Com1"), "/tmp/from-command-line");
  EXPECT_EQ(devicePathFor("/dev/ttyUSB2"), "/dev/ttyUSB2");  // a path opens as it stands
  setComDevice("Com1", {});
  EXPECT_EQ(devicePathFor("Com1"), "/tmp/from-env");
  qunsetenv("BRENVIK_COM1");
  EXPECT_EQ(ui::portNameFor("COM2"), "Com2");
}

struct Ran {
  int status;
  QString out, err;
};

Ran runProgram(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

TEST(CommandLine, theProgramsAnswerHelpVersionAndBadOptions) {
  const Ran help = runProgram(BRENVIK_CONSOLE, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--com1", "--com2", "--open", "--version"})
    EXPECT_TRUE(help.out.contains(option)) << option;
  const Ran version = runProgram(BRENVIK_CONSOLE, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.startsWith("brenvik 1.")) << version.out.toStdString();
  const Ran bad = runProgram(BRENVIK_CONSOLE, {"--bogus"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.contains("bogus"));
  EXPECT_TRUE(bad.err.contains("--open"));  // the usage follows
  EXPECT_TRUE(bad.out.isEmpty());
  const Ran gallery = runProgram(BRENVIK_GALLERY, {"--help"});
  EXPECT_EQ(gallery.status, 0);
  EXPECT_TRUE(gallery.out.contains("--screenshot"));
  EXPECT_EQ(runProgram(BRENVIK_GALLERY, {"--bogus"}).status, 2);
}

TEST(CommandLine, anExistingRecordingIsRefusedUnlessOverwriteIsGiven) {
  QTemporaryDir dir;
  const QString csv = dir.filePath("run.csv");
  QFile f(csv);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("an earlier run\n");
  f.close();
  const Ran refused = runProgram(BRENVIK_CONSOLE, {"--record", csv});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.err.contains("--overwrite")) << refused.err.toStdString();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "an earlier run\n");  // untouched
}

TEST(CommandLine, aPortThatCannotBeOpenedAtStartIsSaidAndTheConsoleRuns) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("no-adapter");
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("BRENVIK_COM1", dir.filePath("from-env"));
  p.setProcessEnvironment(env);
  p.start(BRENVIK_CONSOLE, {"--com1", missing, "--open", "com1"});
  ASSERT_TRUE(p.waitForStarted(5000));
  const QByteArray said = ("brenvik: cannot open " + missing + ": No such file or directory\n").toUtf8();
  QByteArray err;
  QElapsedTimer t;
  t.start();
  while (!err.contains(said) && t.elapsed() < 10000) {
    p.waitForReadyRead(100);
    err += p.readAllStandardError();
  }
  EXPECT_TRUE(err.contains(said)) << err.toStdString();
  EXPECT_FALSE(p.waitForFinished(500));  // still running, nothing checked
  EXPECT_EQ(p.state(), QProcess::Running);
  p.terminate();
  p.waitForFinished(5000);
}

}  // namespace

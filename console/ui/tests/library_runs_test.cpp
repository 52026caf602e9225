// The test library end to end: headless runs that name their unit go into
// the library, which the console's questions and other programs read back;
// a library that cannot be written changes nothing of a run and takes it in
// at the next start; a scanner's serial and Enter in the panel start a run.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "library.h"
#include "mqtt_broker.h"
#include "qt_files.h"
#include "results.h"
#include "tform1.h"

namespace {

using namespace consoletest;

const QByteArray kScript =
    "var u = unit();\n"
    "log('piece ' + u.serial + ' essai ' + u.attempt + ' firmware ' + u.firmware);\n"
    "firmware('2.0.1');\n"
    "link(true);\n"
    "measure('courant', 'battery_current', 0.3, {low: 0, high: 50});\n"
    "point('P1', {settle: 0, seconds: 0.2});\n"
    "link(false);\n";

QJsonObject jsonFile(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return QJsonDocument::fromJson(f.readAll()).object();
}

// The console's answer to a question, written to `path`.
bool ask(const QStringList& args, const QString& path) {
  const Ran r = runWithoutDisplay(QStringLiteral(BRENVIK_CONSOLE), args, 60000);
  EXPECT_EQ(r.status, 0) << args.join(' ').toStdString() << ": " << r.err.toStdString();
  return r.status == 0 && testsupport::writeFile(path, r.out.toUtf8());
}

class HeadlessLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("safety"));
    ASSERT_TRUE(dir.isValid());
    // Records that wait for the library wait here, not in the build's data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    script = dir.filePath("essai.js");
    ASSERT_TRUE(testsupport::writeFile(script, kScript));
    link = dir.filePath("com1");
    ASSERT_TRUE(startSimulator(sim, QStringLiteral(BRENVIK_SIM), link, {}));
  }
  void TearDown() override {
    sim.terminate();
    sim.waitForFinished(3000);
  }
  // One run; its summary line and the record it wrote.
  Ran run(const QString& name, const QStringList& extra) {
    const QString csv = dir.filePath(name + ".csv");
    return runWithoutDisplay(QStringLiteral(BRENVIK_CONSOLE), QStringList{"--open", link, "--run", script, "--record", csv} + extra,
                             120000);
  }
  QTemporaryDir dir;
  QString script, link;
  QProcess sim;
};

TEST_F(HeadlessLibrary, runsAreKeptWithTheirUnitAndReadBackByOtherPrograms) {
  const QString lib = dir.filePath("essais.sqlite");
  const struct {
    const char* name;
    const char* serial;
    int attempt;
  } runs[] = {{"r1", "SN-1", 1}, {"r2", "SN-1", 2}, {"r3", "SN-2", 1}};
  QStringList ids;
  for (const auto& r : runs) {
    const QString junit = dir.filePath(QString::fromLatin1(r.name) + ".xml");
    const Ran got = run(r.name, {"--dut", r.serial, "--part", "M-200", "--firmware", "1.0", "--operator", "Anne",
                                 "--bench", "banc-3", "--library", lib, "--junit", junit});
    ASSERT_EQ(got.status, 0) << r.name << ": " << got.err.toStdString() << got.out.toStdString();
    // The script read its unit: the serial, the attempt, the firmware given.
    EXPECT_TRUE(got.out.contains(QStringLiteral("piece %1 essai %2 firmware 1.0").arg(r.serial).arg(r.attempt)))
        << got.out.toStdString();
    EXPECT_FALSE(got.out.contains(QStringLiteral("non archiv"))) << got.out.toStdString();
    const QJsonObject record = jsonFile(dir.filePath(QString::fromLatin1(r.name) + ".results.json"));
    EXPECT_EQ(record.value("format").toString(), "brenvik-results/2");
    EXPECT_EQ(record.value("serial").toString(), r.serial);
    EXPECT_EQ(record.value("attempt").toInt(), r.attempt);
    EXPECT_EQ(record.value("part").toString(), "M-200");
    EXPECT_EQ(record.value("operator").toString(), "Anne");
    EXPECT_EQ(record.value("bench").toString(), "banc-3");
    EXPECT_EQ(record.value("firmware").toString(), "2.0.1");  // as the script learnt it
    const QString id = record.value("run_id").toString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_FALSE(ids.contains(id));
    ids << id;
    // The recording's first row of the run names it; JUnit carries it too.
    QFile csv(dir.filePath(QString::fromLatin1(r.name) + ".csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csv.readAll().contains(("run=" + id).toUtf8()));
    QFile xml(junit);
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QByteArray x = xml.readAll();
    EXPECT_TRUE(x.contains(("<property name=\"run_id\" value=\"" + id + "\"/>").toUtf8())) << x.toStdString();
    EXPECT_TRUE(x.contains(QByteArray("<property name=\"serial\" value=\"") + r.serial + "\"/>"));
  }
  // The console's answers, and the library itself, read by other programs.
  const QString hj = dir.filePath("h.json"), hc = dir.filePath("h.csv"), tj = dir.filePath("t.json"), tc = dir.filePath("t.csv");
  ASSERT_TRUE(ask({"--history", "--library", lib, "--format", "json"}, hj));
  ASSERT_TRUE(ask({"--history", "--library", lib, "--format", "csv", "--dut", "SN-1"}, hc));
  ASSERT_TRUE(ask({"--trend", "courant", "--library", lib, "--format", "json"}, tj));
  ASSERT_TRUE(ask({"--trend", "courant", "--library", lib, "--format", "csv", "--bench", "banc-3"}, tc));
  QProcess check;
  check.start("/usr/bin/python3", {QStringLiteral(BRENVIK_SOURCE "/console/ui/tests/check_library.py"), lib, hj, hc, tj, tc,
                                   QStringLiteral(BRENVIK_SOURCE "/docs")});
  ASSERT_TRUE(check.waitForFinished(60000));
  ASSERT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
  const QJsonObject facts = QJsonDocument::fromJson(check.readAllStandardOutput()).object();
  EXPECT_EQ(facts.value("csv_serials").toArray(), QJsonArray({"SN-1", "SN-1"}));
  EXPECT_EQ(facts.value("csv_attempts").toArray(), QJsonArray({2, 1}));  // newest first
  EXPECT_EQ(facts.value("json_ids").toArray(), QJsonArray({ids[2], ids[1], ids[0]}));
  EXPECT_EQ(facts.value("trend_n").toInt(), 3);
  EXPECT_EQ(facts.value("trend_yield").toDouble(), 1.0);  // both units passed at their first attempt
  EXPECT_EQ(facts.value("trend_csv_values"), facts.value("trend_json_values"));
  EXPECT_EQ(facts.value("trend_csv_values").toArray().size(), 3);
  EXPECT_EQ(facts.value("sqlite_runs").toArray(),
            QJsonArray({QJsonArray{"SN-1", 1, "2.0.1", "Anne", "passed"}, QJsonArray{"SN-1", 2, "2.0.1", "Anne", "passed"},
                        QJsonArray{"SN-2", 1, "2.0.1", "Anne", "passed"}}));
  const QJsonObject kinds = facts.value("sqlite_kinds").toObject();
  EXPECT_EQ(kinds.value("check").toInt(), 3);
  EXPECT_EQ(kinds.value("point").toInt(), 3 * static_cast<int>(results::pointQuantities().size()));
  EXPECT_EQ(facts.value("orphans").toInt(), 0);
  EXPECT_EQ(facts.value("record_formats").toArray(), QJsonArray({"brenvik-results/2"}));

  // The recordings taken in again: nothing doubled.
  const Ran again = runWithoutDisplay(QStringLiteral(BRENVIK_CONSOLE), {"--library-import", dir.path(), "--library", lib}, 60000);
  EXPECT_EQ(again.status, 0) << again.err.toStdString();
  EXPECT_TRUE(again.out.contains("0 added, 3 already there")) << again.out.toStdString();
  // Into a library of their own, rebuilt from the recordings: the same runs.
  const QString other = dir.filePath("autre.sqlite");
  const Ran rebuilt = runWithoutDisplay(QStringLiteral(BRENVIK_CONSOLE), {"--library-import", dir.path(), "--library", other}, 60000);
  EXPECT_TRUE(rebuilt.out.contains("3 added, 0 already there")) << rebuilt.out.toStdString();
  ASSERT_TRUE(ask({"--history", "--library", other, "--format", "json"}, hj));
  QStringList rebuiltIds;
  for (const QJsonValue& v : jsonFile(hj).value("runs").toArray()) rebuiltIds << v.toObject().value("id").toString();
  EXPECT_EQ(rebuiltIds, (QStringList{ids[2], ids[1], ids[0]}));
}

// A library that cannot be written: the run passes and keeps its files, the
// summary says "non archivé", and the next start takes the run in.
TEST_F(HeadlessLibrary, aLibraryThatCannotBeWrittenLosesNothing) {
  const QString lib = dir.filePath("essais.sqlite");
  ASSERT_TRUE(QDir().mkpath(lib));  // a folder where the file should be
  const Ran first = run("r1", {"--dut", "SN-9", "--library", lib});
  EXPECT_EQ(first.status, 0) << first.err.toStdString();
  EXPECT_TRUE(first.out.contains(QStringLiteral(", passed, ")));
  EXPECT_TRUE(first.out.contains(QStringLiteral("non archiv\u00e9 : ")) && first.out.contains("(repris au prochain"))
      << first.out.toStdString();
  const QJsonObject record = jsonFile(dir.filePath("r1.results.json"));
  EXPECT_EQ(record.value("outcome").toString(), "passed");
  ASSERT_TRUE(QDir(lib).removeRecursively());
  const Ran second = run("r2", {"--dut", "SN-9", "--library", lib});
  EXPECT_EQ(second.status, 0) << second.err.toStdString();
  const QString hj = dir.filePath("h.json");
  ASSERT_TRUE(ask({"--history", "--library", lib, "--format", "json"}, hj));
  QStringList ids;
  for (const QJsonValue& v : jsonFile(hj).value("runs").toArray()) ids << v.toObject().value("id").toString();
  EXPECT_EQ(ids.size(), 2);
  EXPECT_TRUE(ids.contains(record.value("run_id").toString()));
  EXPECT_TRUE(QDir(dir.filePath("data/Brenvik/non-archives")).entryList(QDir::Files).isEmpty());
}

// Publishing: a record made while the broker is away waits in the outbox,
// and goes out with the next console that publishes, with its own times.
TEST_F(HeadlessLibrary, aRecordTheBrokerNeverHadGoesOutWithTheNextConsole) {
  const QString lib = dir.filePath("essais.sqlite");
  testsupport::MqttBroker broker;  // not started yet
  const QStringList publish = {"--publish", QStringLiteral("mqtt://127.0.0.1:%1/labo").arg(broker.port()), "--bench",
                               "banc-1", "--library", lib, "--dut", "SN-5"};
  const Ran away = run("r1", publish);
  EXPECT_EQ(away.status, 0) << away.err.toStdString();
  const QString first = jsonFile(dir.filePath("r1.results.json")).value("run_id").toString();
  const auto outbox = [&] {
    QString why;
    const auto l = library::Library::open(lib, true, &why);
    std::vector<std::string> ids;
    if (l)
      for (const auto& [id, json] : l->outbox()) ids.push_back(id);
    return ids;
  };
  EXPECT_EQ(outbox(), std::vector<std::string>{first.toStdString()});
  ASSERT_TRUE(broker.start());
  testsupport::MqttSubscriber sub(broker.port(), "labo/banc-1/results");
  ASSERT_TRUE(runUntil([&] { return sub.connected(); }, 5000));
  const Ran back = run("r2", publish);
  EXPECT_EQ(back.status, 0) << back.err.toStdString();
  const QString second = jsonFile(dir.filePath("r2.results.json")).value("run_id").toString();
  ASSERT_TRUE(sub.waitFor("labo/banc-1/results", 2, std::chrono::seconds(10)));
  QStringList got;
  for (const testsupport::MqttMessage& m : sub.messages())
    got << QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object().value("run_id").toString();
  EXPECT_TRUE(got.contains(first) && got.contains(second)) << got.join(' ').toStdString();
  // The first as it was made: its own start, not the second's.
  for (const testsupport::MqttMessage& m : sub.messages()) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
    if (o.value("run_id").toString() == first) {
      EXPECT_EQ(o.value("start"), jsonFile(dir.filePath("r1.results.json")).value("start"));
    }
  }
  EXPECT_TRUE(outbox().empty());
}

// A run ended by closing the console: its record still reaches the library.
TEST_F(ConsoleWindow, aRunEndedByClosingTheConsoleIsStillArchived) {
  QTemporaryDir work;
  qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath("data")));
  QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).setValue("recording/folder", work.path());
  const QString lib = work.filePath("essais.sqlite");
  form->useLibrary(lib);
  form->COM11->trigger();
  ASSERT_TRUE(form->ComPortT1.isOpen());
  const QString script = work.filePath("long.js");
  ASSERT_TRUE(testsupport::writeFile(script, "link(true);\nwait(60);\n"));
  sequences::SequenceControl& seq = form->sequences();
  seq.setUnit({"SN-77", "", "", ""});
  ASSERT_TRUE(seq.run(script));
  ASSERT_TRUE(runUntil([&] { return form->Com_ON_OFF->Down(); }, 10000));
  form->close();  // the run ends through its stop path; the event loop is not run again
  form.reset();
  QString why;
  const auto l = library::Library::open(lib, true, &why);
  ASSERT_TRUE(l) << why.toStdString();
  const auto runs = l->history({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].serial, "SN-77");
  EXPECT_EQ(runs[0].outcome, "aborted");
}

// A barcode scanner types the serial and presses Enter in "Pièce": the
// loaded script runs, and its record names that serial.
TEST_F(ConsoleWindow, aScannersSerialAndEnterInThePanelStartTheLoadedScript) {
  QTemporaryDir work;
  qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath("data")));
  QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).setValue("recording/folder", work.path());
  form->useLibrary(work.filePath("essais.sqlite"));
  form->COM11->trigger();
  ASSERT_TRUE(form->ComPortT1.isOpen());
  const QString script = work.filePath("scan.js");
  ASSERT_TRUE(testsupport::writeFile(script, "log(unit().serial);\n"));
  sequences::SequenceControl& seq = form->sequences();
  auto ended = std::make_shared<std::vector<results::Record>>();  // outlives the body: handed on at the close too
  seq.onRecord = [ended, inner = seq.onRecord](const results::Record& r, const QString& recording) {
    ended->push_back(r);
    inner(r, recording);
  };
  seq.choose(script);
  // The part, firmware and operator are remembered as the operator commits them.
  auto* part = seq.panel()->findChild<QLineEdit*>("unitPart");
  ASSERT_NE(part, nullptr);
  part->setText("M-200 ");
  emit part->editingFinished();
  EXPECT_EQ(QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).value("unit/part").toString(), "M-200");
  auto* serial = seq.panel()->findChild<QLineEdit*>("unitSerial");
  ASSERT_NE(serial, nullptr);
  serial->setFocus();
  QTest::keyClicks(serial, "SN-0042");
  EXPECT_FALSE(seq.runner().running());  // typing alone starts nothing
  QTest::keyClick(serial, Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return !ended->empty(); }, 20000));
  EXPECT_EQ((*ended)[0].serial, "SN-0042");
  EXPECT_EQ((*ended)[0].part, "M-200");
  EXPECT_EQ((*ended)[0].attempt, 1);
  // The next scan replaces the serial whole.
  EXPECT_EQ(serial->selectedText(), "SN-0042");
  auto* archived = seq.panel()->findChild<QLabel*>("archived");
  ASSERT_NE(archived, nullptr);
  ASSERT_TRUE(runUntil([&] { return !archived->text().isEmpty(); }, 10000));
  EXPECT_EQ(archived->text(), QStringLiteral("archiv\u00e9"));
  // Scanned again: its second attempt.
  QTest::keyClicks(serial, "SN-0042");
  QTest::keyClick(serial, Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return ended->size() == 2; }, 20000));
  EXPECT_EQ((*ended)[1].attempt, 2);
  // "Enregistrement" > "Essais…" (Ctrl+H): both runs, the retest first.
  ASSERT_TRUE(runUntil([&] { return archived->text() == QStringLiteral("archiv\u00e9"); }, 10000));
  QAction* essais = form->findChild<QAction*>("essais");
  ASSERT_NE(essais, nullptr);
  EXPECT_EQ(essais->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
  essais->trigger();
  library::EssaisWindow* w = form->essaisWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  ASSERT_EQ(w->model().rowCount(), 2) << w->findChild<QLabel*>("count")->text().toStdString() << " / "
                                      << w->findChild<QLabel*>("library")->text().toStdString();
  EXPECT_EQ(w->model().run(0).attempt, 2);
  EXPECT_EQ(w->model().run(1).serial, "SN-0042");
}

}  // namespace

// The console's line side publishing to a real broker: headless, against the
// simulator, every frame of the recording on the telemetry topic.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "mqtt_broker.h"
#include "tform1.h"

namespace {

// Rows from all the batches are joined into one list and compared with the recording as a whole,
// so a lost, repeated or swapped frame makes the two lists differ.
TEST(HeadlessPublishing, everyRecordedFrameArrivesOnceInOrderAndTheBenchSaysItLeft) {
  testsupport::MqttBroker broker;
  ASSERT_TRUE(broker.start());
  // Subscribed before the console starts: telemetry is not retained, so batches sent earlier would
  // be missing from the comparison.
  testsupport::MqttSubscriber sub(broker.port(), "labo/#");
  QTemporaryDir dir;
  const QString link = dir.filePath("com1"), csv = dir.filePath("run.csv");
  QProcess sim;
  ASSERT_TRUE(consoletest::startSimulator(sim, QStringLiteral(BRENVIK_SIM), link, {"--stream", "--rate", "400"}));
  QProcess console;
  console.setProcessEnvironment(consoletest::withoutDisplay());
  console.start(QStringLiteral(BRENVIK_CONSOLE),
                {"--headless", "--open", link, "--record", csv, "--publish",
                 QStringLiteral("mqtt://127.0.0.1:%1/labo").arg(broker.port()), "--bench", "banc-e2e"});
  ASSERT_TRUE(console.waitForStarted());
  // Batches leave at most 20 a second, so twenty of them mean about a second of traffic before the
  // console is told to stop.
  ASSERT_TRUE(sub.waitFor("labo/banc-e2e/telemetry", 20, std::chrono::seconds(10)));
  console.terminate();  // SIGTERM: a clean end
  ASSERT_TRUE(console.waitForFinished(10000));
  // A process killed by an unhandled SIGTERM is reported by Qt as a crash, so a normal exit with
  // code 0 shows that the console caught the signal and ended by itself.
  EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(console.exitCode(), 0) << console.readAllStandardError().toStdString();
  sim.terminate();
  sim.waitForFinished(3000);
  ASSERT_TRUE(sub.waitFor("labo/banc-e2e/status", 2, std::chrono::seconds(3)));

  QStringList published;
  QString lastStatus;
  int events = 0;
  for (const auto& m : sub.messages()) {
    if (m.topic == "labo/banc-e2e/status") lastStatus = QString::fromStdString(m.payload);
    if (m.topic == "labo/banc-e2e/events") ++events;
    if (m.topic != "labo/banc-e2e/telemetry") continue;
    const QJsonObject batch = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
    EXPECT_EQ(batch.value("bench").toString(), "banc-e2e");
    for (const QJsonValue& row : batch.value("rows").toArray()) {
      const QJsonArray r = row.toArray();
      // The time, r[0], is left out. A null value becomes an empty text, like an empty CSV field,
      // and 17 significant digits tell any two doubles apart: [1.5,"rx","battery_voltage",38,"V"]
      // gives "rx,battery_voltage,38,V".
      published << QStringLiteral("%1,%2,%3,%4")
                       .arg(r[1].toString(), r[2].toString(), r[3].isNull() ? QString() : QString::number(r[3].toDouble(), 'g', 17),
                            r[4].toString());
    }
  }
  QStringList recorded;
  QFile f(csv);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  // Starts at 1 to pass over the first line, which holds no frame.
  for (int i = 1; i < lines.size(); ++i) {
    const QStringList c = QString::fromUtf8(lines[i]).split(',');
    // The size test also drops the empty piece that split() leaves after a final newline, before
    // c[2] to c[7] are read. Event rows are left out because the telemetry is expected to carry
    // frames only.
    if (c.size() < 8 || c[2] == "event") continue;
    recorded << QStringLiteral("%1,%2,%3,%4")
                    .arg(c[2], c[4], c[6].isEmpty() ? QString() : QString::number(c[6].toDouble(), 'g', 17), c[7]);
  }
  // Without this, two empty lists would compare equal and the test would pass on no data.
  EXPECT_GT(recorded.size(), 100);
  EXPECT_EQ(published, recorded);
  EXPECT_GE(events, 1);  // the port's opening
  EXPECT_EQ(lastStatus, "{\"online\":false}");
}

// A bench test's record goes to PREFIX/BENCH/results, retained: a subscriber
// that comes after the run still gets it.
TEST(HeadlessPublishing, aRunsRecordIsPublishedRetained) {
  testsupport::MqttBroker broker;
  ASSERT_TRUE(broker.start());
  QTemporaryDir dir;
  const QString link = dir.filePath("com1"), csv = dir.filePath("run.csv");
  QProcess sim;
  ASSERT_TRUE(consoletest::startSimulator(sim, QStringLiteral(BRENVIK_SIM), link, {"--stream"}));
  // Listens during the whole run: the broker keeps only the last retained status, so the earlier
  // ones cannot be asked for afterwards.
  testsupport::MqttSubscriber statuses(broker.port(), "labo/banc-recette/status");
  ASSERT_TRUE(statuses.connected());
  const consoletest::Ran run = consoletest::runWithoutDisplay(
      QStringLiteral(BRENVIK_CONSOLE),
      {"--open", link, "--run", QStringLiteral(BRENVIK_EXAMPLES "/recette.js"), "--record", csv, "--publish",
       QStringLiteral("mqtt://127.0.0.1:%1/labo").arg(broker.port()), "--bench", "banc-recette"},
      60000);
  // The recording is named from its first row: the status that opens the
  // port, and every one with the link on, name it.
  int linkOn = 0;
  // Turns true at the first status that names a port, so `first` holds for that one message. Later
  // statuses are checked only while the link is on; one with the link off may name any recording.
  bool portSeen = false;
  for (const auto& m : statuses.messages()) {
    const QJsonObject st = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
    const bool first = !portSeen && !st.value("port").toString().isEmpty();
    portSeen = portSeen || first;
    if (st.value("link").toString() == "on") ++linkOn;
    if (first || st.value("link").toString() == "on") {
      EXPECT_EQ(st.value("recording").toString(), csv) << m.payload;
    }
  }
  // These two make sure that the loop really checked something: with no port and no link on, its
  // expectation would never have run.
  EXPECT_TRUE(portSeen);
  EXPECT_GE(linkOn, 1);
  sim.terminate();
  sim.waitForFinished(3000);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  testsupport::MqttSubscriber late(broker.port(), "labo/banc-recette/results");
  ASSERT_TRUE(late.waitFor("labo/banc-recette/results", 1, std::chrono::seconds(5)));
  const auto m = late.messages().front();
  // A broker sets this flag on a message it delivers from its store to a new subscription, not on
  // one passed on live, so it shows that the record was kept.
  EXPECT_TRUE(m.retained);
  const QJsonObject record = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
  EXPECT_EQ(record.value("outcome").toString(), "passed");
  EXPECT_EQ(record.value("bench").toString(), "banc-recette");
  EXPECT_EQ(record.value("checks").toInt(), 3);
}

// mqtts:// with a CA the broker's certificate does not match: nothing goes
// out, and a run without a window says why, once on standard error and in
// its summary, while the run itself goes on to its verdict.
TEST(HeadlessPublishing, aRefusedTlsHandshakeIsSaidOnceAndInTheSummary) {
  testsupport::MqttBroker broker;
  ASSERT_TRUE(broker.startWithTls());
  // Joins through port() and not tlsPort(), so the certificate does not concern it, and the zero
  // counts at the end mean that nothing was published, not that nobody was listening.
  testsupport::MqttSubscriber sub(broker.port(), "labo/#");
  ASSERT_TRUE(sub.connected());
  QTemporaryDir dir;
  const QString link = dir.filePath("com1");
  QProcess sim;
  ASSERT_TRUE(consoletest::startSimulator(sim, QStringLiteral(BRENVIK_SIM), link, {"--stream"}));
  // The wait keeps the run going while the client, connecting in the background, meets the
  // refusal.
  const QString script = consoletest::writeScript(dir, "court.js", "link(true);\nwait(1.5);\nlink(false);\n");
  const consoletest::Ran run = consoletest::runWithoutDisplay(
      QStringLiteral(BRENVIK_CONSOLE),
      {"--open", link, "--run", script, "--publish", QStringLiteral("mqtts://127.0.0.1:%1/labo").arg(broker.tlsPort()),
       "--mqtt-cafile", "/etc/ssl/certs/ca-certificates.crt", "--bench", "banc-tls"},
      60000);
  sim.terminate();
  sim.waitForFinished(3000);
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  const QString said = QString::fromUtf8("MQTT : refus\u00e9 (TLS : certificate verify failed)");
  // The client tries again with back-off and may be refused several times during the run; exactly
  // one mention is accepted on standard error.
  EXPECT_EQ(run.err.count(said), 1) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral(", ") + said)) << run.out.toStdString();
  EXPECT_EQ(sub.count("labo/banc-tls/status"), 0u);
  EXPECT_EQ(sub.count("labo/banc-tls/results"), 0u);
}

// The status bar's words for the publisher, and the dialog that switches it on.
TEST(Publishing, theStatusBarSaysConnectedOfflineOrRefused) {
  testsupport::MqttBroker broker;
  ASSERT_TRUE(broker.start());
  ui::TForm1 form;
  EXPECT_TRUE(form.publishing().statusText().isEmpty());
  publish::PublisherConfig c;
  c.broker = *publish::parseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/labo", nullptr);
  c.bench = "banc-ui";
  form.publishing().publishWith(c);
  // The loop below gives up after five seconds without failing; the expectation after it decides.
  // qWait keeps Qt's events running meanwhile, so the form stays live.
  QElapsedTimer t;
  t.start();
  while (form.publishing().statusText() != QString::fromUtf8("MQTT : connect\u00e9") && t.elapsed() < 5000) QTest::qWait(20);
  form.linkStatus().refresh();
  EXPECT_EQ(form.linkStatus().shown().mqtt, QString::fromUtf8("MQTT : connect\u00e9"));
  // The timer is not restarted, so the ten seconds allowed below count from the first connection
  // attempt: if connecting took 2 s, 8 s remain.
  broker.stop();
  while (!form.publishing().statusText().startsWith("MQTT : hors ligne") && t.elapsed() < 10000) QTest::qWait(20);
  EXPECT_EQ(form.publishing().statusText(), "MQTT : hors ligne (0 lots perdus)");
  // The dialog: a bad URL cannot be accepted; a good one, checked, publishes and is remembered.
  QDialog* dialog = form.publishing().openDialog();
  // Shown first so that the layout has given the address field its real width, which is measured
  // below.
  dialog->show();
  auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  auto* url = dialog->findChild<QLineEdit*>("url");
  url->setText(QStringLiteral("mqtts://broker.labo.example:8883/labo"));
  EXPECT_GE(url->width(), url->fontMetrics().horizontalAdvance(url->text())) << "the address is not clipped";
  url->setText("ftp://nowhere");
  EXPECT_FALSE(ok->isEnabled());
  // The broker is still stopped: what follows checks the configuration taken from the dialog, not
  // a connection.
  url->setText(QStringLiteral("mqtt://127.0.0.1:%1/labo").arg(broker.port()));
  dialog->findChild<QCheckBox*>("enabled")->setChecked(true);
  dialog->findChild<QLineEdit*>("bench")->setText("banc-dialogue");
  ASSERT_TRUE(ok->isEnabled());
  ok->click();
  ASSERT_NE(form.publishing().publisher(), nullptr);
  EXPECT_EQ(form.publishing().publisher()->topic("status"), "labo/banc-dialogue/status");
  // Removes the group with all its keys, so that the address accepted here is not found by a later
  // form.
  QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("network"));
}

// "Réseau…": not modal (the switch stays in reach), its errors in French, and
// a password typed in it used for the session, never written to the settings.
TEST(Publishing, theNetworkDialogTakesAPasswordForTheSessionOnly) {
  // Leaves the dialog as the only source of the password.
  qunsetenv("BRENVIK_MQTT_PASSWORD");
  testsupport::MqttBroker broker;
  // This broker asks for a user and a password, so the connected state reached below proves that
  // the typed one was used.
  ASSERT_TRUE(broker.start("banc", "s3cr3t-du-jour"));
  ui::TForm1 form;
  form.show();
  auto* network = form.Enregistrement->findChild<QAction*>("network");
  ASSERT_NE(network, nullptr);
  network->trigger();
  auto* dialog = form.findChild<QDialog*>("NetworkDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  network->trigger();  // the same dialog again, not a second one
  EXPECT_EQ(form.findChildren<QDialog*>("NetworkDialog").size(), 1);
  auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  auto* url = dialog->findChild<QLineEdit*>("url");
  auto* why = dialog->findChild<QLabel*>("why");
  const struct {
    const char* url;
    const char* says;
  } bad[] = {{"127.0.0.1:28931", "n'est pas de la forme mqtt://"},
             {"mqtt://h", "il manque le /PR\u00c9FIXE"},
             {"mqtt://h:0/labo", "le port va de 1 \u00e0 65535"},
             {"mqtt://h/la#bo", "sans # ni +"}};
  for (const auto& c : bad) {
    url->setText(QString::fromUtf8(c.url));
    EXPECT_FALSE(ok->isEnabled()) << c.url;
    EXPECT_TRUE(why->text().contains(QString::fromUtf8(c.says))) << c.url << ": " << why->text().toStdString();
  }
  url->setText(QStringLiteral("mqtt://127.0.0.1:%1/labo").arg(broker.port()));
  // The address is valid again, so only the bench's name can be at fault: its slash would make two
  // topic levels.
  dialog->findChild<QLineEdit*>("bench")->setText("banc/2");
  EXPECT_TRUE(why->text().contains(QString::fromUtf8("un seul niveau de sujet"))) << why->text().toStdString();
  dialog->findChild<QLineEdit*>("bench")->setText("banc-mdp");
  dialog->findChild<QCheckBox*>("enabled")->setChecked(true);
  dialog->findChild<QLineEdit*>("user")->setText("banc");
  auto* password = dialog->findChild<QLineEdit*>("password");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  password->setText("s3cr3t-du-jour");
  ASSERT_TRUE(ok->isEnabled());
  ok->click();
  QElapsedTimer t;
  t.start();
  while (form.publishing().statusText() != QString::fromUtf8("MQTT : connect\u00e9") && t.elapsed() < 5000) QTest::qWait(20);
  EXPECT_EQ(form.publishing().statusText(), QString::fromUtf8("MQTT : connect\u00e9"));
  QSettings settings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik"));
  settings.sync();
  // The file is read raw, not through keys, so the password would be found under whatever key it
  // had been written.
  QFile stored(settings.fileName());
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  const QByteArray text = stored.readAll();
  // The bench's name must be there: it shows that this is the right file and that it has been
  // written, without which the absence checked next would prove nothing.
  EXPECT_TRUE(text.contains("banc-mdp"));
  EXPECT_FALSE(text.contains("s3cr3t")) << "the password is never stored";
  form.publishing().publishWith(std::nullopt);
  settings.remove(QStringLiteral("network"));
}

}  // namespace

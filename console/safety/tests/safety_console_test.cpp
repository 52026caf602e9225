// The safety limits through the whole console: a real line monitor fed from a
// pseudo-terminal, the real port, recording and status bar.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QLabel>
#include <QAction>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "console_fixture.h"
#include "pty_pair.h"
#include "tform1.h"

namespace {

using namespace consoletest;

class Safety : public ConsoleWindow {
 protected:
  void SetUp() override {
    QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("safety"));
    ConsoleWindow::SetUp();
    form->safety().showTrip = [this](const QString& text) { boxes << text; };
  }
  void TearDown() override {
    ConsoleWindow::TearDown();
    QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("safety"));
  }
  void settle(int ms = 100) { runUntil([] { return false; }, ms); }

  QStringList boxes;
};

TEST_F(Safety, aTripWritesOneSwitchOffFrameRestsTheControlsAndSaysWhy) {
  QTemporaryDir dir;
  const QString csv = dir.filePath("run.csv");
  ASSERT_EQ(form->recording().startAt(csv), "");
  form->safety().useForThisRun({*safety::parseLimit("battery_current=..20", nullptr)}, 0);
  openCom1AndSwitchOn();
  QTest::mouseClick(form->LedButton_T, Qt::LeftButton, {}, QPoint(30, 12));
  ASSERT_EQ(controller->receive(10).size(), 10u);
  form->linkStatus().refresh();
  EXPECT_EQ(form->linkStatus().shown().limits, "Limites : 1 active");
  ASSERT_TRUE(controller->send(frame('Q', 12)));
  ASSERT_TRUE(controller->send(frame('Q', 20)));  // equal: inside
  settle();
  EXPECT_TRUE(controller->drain().empty());
  ASSERT_TRUE(controller->send(frame('Q', 25)));
  ASSERT_TRUE(runUntil([&] { return !form->Com_ON_OFF->Down(); }));
  EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(300)), kLinkOff);
  // A second excursion after the trip writes nothing.
  ASSERT_TRUE(controller->send(frame('Q', 30)));
  settle(200);
  EXPECT_TRUE(controller->drain().empty());
  EXPECT_FALSE(form->Com_ON_OFF->LedOn());
  EXPECT_FALSE(form->LedButton_T->Down());
  EXPECT_FALSE(form->LedButton_T->LedOn());
  EXPECT_EQ(form->OperatingMode, 'P');
  EXPECT_EQ(form->Consigne_T->Value(), 0);
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].startsWith(QString::fromUtf8("Arr\u00eat de s\u00e9curit\u00e9 : Courant batterie 25 A > 20 A ("))) << boxes[0].toStdString();
  form->linkStatus().refresh();
  EXPECT_EQ(form->linkStatus().shown().safetyTrip, boxes[0]);
  EXPECT_TRUE(form->linkStatus().shown().limits.isEmpty());  // disarmed
  // The recording: the tripping frame, the trip's event row, then the switch-off frame.
  form->recording().stop();
  QFile f(csv);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  int trip = -1;
  for (int i = 0; i < lines.size(); ++i)
    if (lines[i].contains(",event,")) {
      if (lines[i].contains("safety_trip")) trip = i;
    }
  ASSERT_GT(trip, 0);
  EXPECT_TRUE(lines[trip].endsWith(",event,Q,safety_trip,25,25,A,battery_current > 20")) << lines[trip].toStdString();
  EXPECT_TRUE(lines[trip - 1].endsWith(",rx,Q,battery_current,25,25,A,"));
  EXPECT_TRUE(lines[trip + 1].endsWith(",tx,P,link_switch,0,0,,")) << lines[trip + 1].toStdString();
  // The next switch-on clears the red text and arms again.
  QTest::mouseClick(form->Com_ON_OFF, Qt::LeftButton, {}, QPoint(100, 16));
  ASSERT_EQ(controller->receive(5), kLinkOn);
  form->linkStatus().refresh();
  EXPECT_TRUE(form->linkStatus().shown().safetyTrip.isEmpty());
  ASSERT_TRUE(controller->send(frame('Q', 21)));
  ASSERT_TRUE(runUntil([&] { return !form->Com_ON_OFF->Down(); }));
  EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(300)), kLinkOff);
}

// A controller left streaming (a console restarted after a kill): the
// limits watch with the link off too, stop it once, and say so.
TEST_F(Safety, limitsWatchAControllerStreamingWithTheLinkOff) {
  form->safety().useForThisRun({*safety::parseLimit("battery_voltage=30..42", nullptr)}, 0);
  form->COM11->trigger();
  ASSERT_TRUE(controller->send(frame('O', 38)));  // inside: nothing
  settle(100);
  EXPECT_TRUE(controller->drain().empty());
  ASSERT_TRUE(controller->send(frame('O', 12)));
  EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(300)), kLinkOff);
  ASSERT_TRUE(runUntil([&] { return boxes.size() == 1; }));
  EXPECT_TRUE(boxes[0].contains("Tension batterie 12 V < 30 V")) << boxes[0].toStdString();
  ASSERT_TRUE(controller->send(frame('O', 11)));  // resting until the next switch-on
  settle(100);
  EXPECT_TRUE(controller->drain().empty());
  EXPECT_EQ(boxes.size(), 1);
}

TEST_F(Safety, silenceWhileTheLinkIsOnCutsIt) {
  form->safety().useForThisRun({}, 150);
  openCom1AndSwitchOn();
  ASSERT_TRUE(controller->send(frame('O', 38)));
  ASSERT_TRUE(runUntil([&] { return !form->Com_ON_OFF->Down(); }));
  EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(300)), kLinkOff);
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].contains("Silence")) << boxes[0].toStdString();
}

// The port closed with the link on: no silence trip comes later; opened
// again, a controller still streaming out of range is stopped.
TEST_F(Safety, aClosedPortEndsTheSilenceWatchAndTheLimitsStillWatch) {
  form->safety().useForThisRun({*safety::parseLimit("battery_voltage=30..", nullptr)}, 150);
  openCom1AndSwitchOn();
  form->COM11->trigger();  // closed from the menu
  ASSERT_FALSE(form->ComPortT1.isOpen());
  settle(400);  // well past the silence limit
  EXPECT_TRUE(boxes.isEmpty());
  form->COM11->trigger();  // opened again, the link off: nothing written
  ASSERT_TRUE(form->ComPortT1.isOpen());
  settle(100);
  EXPECT_TRUE(controller->drain().empty());
  ASSERT_TRUE(controller->send(frame('O', 12)));  // below the limit
  EXPECT_EQ(controller->receive(5, std::chrono::milliseconds(300)), kLinkOff);
}

TEST_F(Safety, cutOnQuitWritesTheSwitchOffFrameOnlyWhenAsked) {
  for (bool cut : {false, true}) {
    form->safety().cutOnQuitAction()->setChecked(cut);
    openCom1AndSwitchOn();
    form->close();
    form.reset();
    EXPECT_EQ(controller->drain(), cut ? kLinkOff : Bytes{}) << cut;
    form = std::make_unique<ui::TForm1>();
    form->show();
    EXPECT_EQ(form->safety().cutOnQuit(), cut);  // remembered
  }
}

// The dialog (not modal: the switch stays in reach): rows checked as typed,
// the faulty field alone marked and why said under the table, OK only for
// limits that are limits, the decimal comma taken; what it sets is
// remembered, and an unchecked row keeps its values, disarmed.
TEST_F(Safety, theLimitsDialogSaysWhyAndRemembersUncheckedRows) {
  auto* action = form->Securite->findChild<QAction*>("limits");
  ASSERT_NE(action, nullptr);
  action->trigger();
  auto* dialog = form->findChild<QDialog*>("LimitsDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  auto* why = dialog->findChild<QLabel*>("why");
  dialog->findChild<QCheckBox*>("battery_current")->setChecked(true);
  EXPECT_FALSE(ok->isEnabled());  // no bound yet
  auto* low = dialog->findChild<QLineEdit*>("battery_current_low");
  auto* high = dialog->findChild<QLineEdit*>("battery_current_high");
  auto* hold = dialog->findChild<QLineEdit*>("battery_current_hold");
  auto marked = [](QLineEdit* e) { return !e->styleSheet().isEmpty(); };
  const struct {
    const char *low, *high, *hold;
    bool lowMarked, highMarked, holdMarked;
    const char* says;
  } cases[] = {
      {"", "2a0", "0", false, true, false, "Haut : \u00ab 2a0 \u00bb n'est pas un nombre"},
      {"42", "30", "0", true, true, false, "Bas (42) doit \u00eatre au-dessous de Haut (30)"},
      {"", "20", "1.5", false, false, true, "Maintien"},
      {"", "", "0", true, true, false, "au moins une borne"},
      {"", "20,5", "500", false, false, false, ""},
  };
  for (const auto& c : cases) {
    low->setText(c.low);
    high->setText(c.high);
    hold->setText(c.hold);
    EXPECT_EQ(marked(low), c.lowMarked) << c.low << ".." << c.high;
    EXPECT_EQ(marked(high), c.highMarked) << c.low << ".." << c.high;
    EXPECT_EQ(marked(hold), c.holdMarked) << c.hold;
    EXPECT_EQ(ok->isEnabled(), !*c.says);
    if (*c.says) EXPECT_TRUE(why->text().startsWith(QString::fromUtf8("Courant batterie \u2014 ")) && why->text().contains(QString::fromUtf8(c.says)))
        << why->text().toStdString();
    else EXPECT_TRUE(why->text().isEmpty()) << why->text().toStdString();
  }
  dialog->findChild<QCheckBox*>("speed")->setChecked(true);
  QTest::keyClicks(dialog->findChild<QLineEdit*>("speed_high"), "35.5");
  dialog->findChild<QLineEdit*>("speed_hold")->setText("200");
  dialog->findChild<QCheckBox*>("battery_voltage")->setChecked(true);
  dialog->findChild<QLineEdit*>("battery_voltage_low")->setText("30");
  ASSERT_TRUE(ok->isEnabled());
  ok->click();
  {
    const safety::SafetyMonitor current = form->safety().limits();
    ASSERT_EQ(current.limits().size(), 3u);
    EXPECT_EQ(safety::limitSpec(current.limits()[0]), "battery_current=..20.5@500");
  }
  // Unchecked: no longer watched, its values still there at the next start.
  action->trigger();
  dialog = form->findChild<QDialog*>("LimitsDialog");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QCheckBox*>("battery_current")->setChecked(false);
  dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  QApplication::processEvents();
  form.reset();
  form = std::make_unique<ui::TForm1>();
  std::vector<std::string> watched;
  const safety::SafetyMonitor after = form->safety().limits();
  for (const safety::Limit& l : after.limits()) watched.push_back(safety::limitSpec(l));
  EXPECT_EQ(watched, (std::vector<std::string>{"battery_voltage=30..", "speed=..35.5@200"}));
  dialog = form->safety().openDialog();
  EXPECT_FALSE(dialog->findChild<QCheckBox*>("battery_current")->isChecked());
  EXPECT_EQ(dialog->findChild<QLineEdit*>("battery_current_high")->text(), "20.5");
  EXPECT_EQ(dialog->findChild<QLineEdit*>("battery_current_hold")->text(), "500");
  // An unchecked row that would be lost (40..30) is marked as a checked one
  // is, and OK waits; an unchecked row without bounds is nothing to say.
  auto* currentLow = dialog->findChild<QLineEdit*>("battery_current_low");
  currentLow->setText("40");
  dialog->findChild<QLineEdit*>("battery_current_high")->setText("30");
  EXPECT_FALSE(currentLow->styleSheet().isEmpty());
  EXPECT_FALSE(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
  EXPECT_TRUE(dialog->findChild<QLabel*>("why")->text().contains(QString::fromUtf8("Bas (40) doit \u00eatre au-dessous de Haut (30)")));
  for (const char* field : {"battery_current_low", "battery_current_high"}) dialog->findChild<QLineEdit*>(field)->clear();
  EXPECT_TRUE(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
  delete dialog;
}

// Against the simulated controller, each fault it can play: the link goes
// off, the controls rest, and the status bar and the recording say why.
TEST(SafetyAgainstTheSimulator, eachFaultTripsItsLimit) {
  const struct {
    const char* fault;
    const char* limit;  // empty: the silence limit
    const char* said;
    const char* note;
  } cases[] = {
      {"overcurrent@0.3", "battery_current=..20", "Courant batterie", "battery_current > 20"},
      {"undervoltage@0.3", "battery_voltage=30..", "Tension batterie", "battery_voltage < 30"},
      {"overspeed@0.3", "speed=..50", "Vitesse", "speed > 50"},
      {"silence@0.3", "", "Silence", "silence > 300"},
  };
  QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("safety"));
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com1");
    QProcess sim;
    ASSERT_TRUE(startSimulator(sim, QStringLiteral(BRENVIK_SIM), link, {"--fault", c.fault}, dir.filePath("sim.log")))
        << c.fault;
    ui::TForm1 form;
    QStringList boxes;
    form.safety().showTrip = [&boxes](const QString& text) { boxes << text; };
    if (*c.limit) form.safety().useForThisRun({*safety::parseLimit(c.limit, nullptr)}, 0);
    else form.safety().useForThisRun({}, 300);
    form.show();
    const QString csv = dir.filePath("run.csv");
    ASSERT_EQ(form.recording().startAt(csv), "");
    form.linkControl().portClick(link);
    ASSERT_TRUE(form.ComPortT1.isOpen()) << c.fault;
    QTest::mouseClick(form.Com_ON_OFF, Qt::LeftButton, {}, QPoint(100, 16));
    ASSERT_TRUE(form.Com_ON_OFF->Down());
    QTest::mouseClick(form.LedButton_T, Qt::LeftButton, {}, QPoint(30, 12));
    runUntil([&] { return !form.Com_ON_OFF->Down(); }, 8000);
    EXPECT_FALSE(form.Com_ON_OFF->Down()) << c.fault << ": never tripped";
    EXPECT_FALSE(form.LedButton_T->LedOn());
    EXPECT_EQ(form.OperatingMode, 'P');
    ASSERT_EQ(boxes.size(), 1) << c.fault;
    EXPECT_TRUE(boxes[0].contains(QString::fromUtf8(c.said))) << boxes[0].toStdString();
    form.linkStatus().refresh();
    EXPECT_EQ(form.linkStatus().shown().safetyTrip, boxes[0]);
    form.recording().stop();
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains(QByteArray("safety_trip,") ) ) << c.fault;
    f.seek(0);
    EXPECT_TRUE(f.readAll().contains(QByteArray(",") + c.note + "\n")) << c.fault;
    // The controller said it read the switch-off (given the time a loaded
    // machine takes to run it), or it is stopped and says what it had left.
    const auto simSaid = [&] {
      QFile log(dir.filePath("sim.log"));
      return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    };
    runUntil([&] { return simSaid().contains("LinkSwitch off"); }, 3000);
    sim.terminate();
    sim.waitForFinished(3000);
    const QByteArray said = simSaid();
    EXPECT_TRUE(said.contains("fault: ")) << said.toStdString();
    EXPECT_TRUE(said.contains("LinkSwitch off")) << c.fault;  // the switch-off frame reached the controller
  }
}

// The README's pandas example on a run where a mode button was clicked and a
// trip happened: every value reads as a number and the plot is drawn.
TEST_F(Safety, theReadmeExampleReadsARecordingWithModesAndEvents) {
  QFile readme(QStringLiteral(BRENVIK_README));
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(readme.readAll());
  const int start = text.indexOf("```python\n");
  ASSERT_GE(start, 0);
  const int end = text.indexOf("```", start + 10);
  QString example = text.mid(start + 10, end - start - 10);
  QTemporaryDir dir;
  const QString csv = dir.filePath("run.csv");
  ASSERT_TRUE(example.contains("brenvik-20261216-100405.csv"));
  example.replace("brenvik-20261216-100405.csv", csv);
  example += "\nassert run.value.dtype.kind == 'f', run.value.dtype\n";
  ASSERT_EQ(form->recording().startAt(csv), "");
  form->safety().useForThisRun({*safety::parseLimit("battery_current=..20", nullptr)}, 0);
  openCom1AndSwitchOn();
  QTest::mouseClick(form->LedButton_T, Qt::LeftButton, {}, QPoint(30, 12));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(controller->send(frame('O', static_cast<std::uint16_t>(36 + i))));
  ASSERT_TRUE(controller->send(frame('Q', 25)));
  ASSERT_TRUE(runUntil([&] { return !form->Com_ON_OFF->Down(); }));
  form->recording().stop();
  QProcess python;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MPLBACKEND", "Agg");
  python.setProcessEnvironment(env);
  python.start("/usr/bin/python3", {"-c", example});
  ASSERT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

}  // namespace

// The real main window against a pseudo-terminal standing in for the motor
// controller: the operator's menu choice, button presses and slider drags go
// out as exact bytes at the far end; frames written at the far end come back
// as the texts and values the instruments show, through the real tick.

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QGraphicsSimpleTextItem>
#include <QTableWidget>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <functional>

#include <cctype>
#include <memory>

#include "console_fixture.h"
#include "image_checks.h"
#include "layout.h"

namespace {

using namespace consoletest;

class Console : public ConsoleWindow {
 protected:
  void click(QWidget* w, QPoint at = QPoint(30, 12)) { QTest::mouseClick(w, Qt::LeftButton, {}, at); }
  void send(const Bytes& b) { ASSERT_TRUE(controller->send(b)); }
};

TEST_F(Console, operatorActionsPutTheExactBytesOnTheWire) {
  openCom1AndSwitchOn();
  EXPECT_EQ(form->Com_ON_OFF->shownCaption(), "Communication ON");
  click(form->LedButton_T);
  EXPECT_EQ(controller->receive(10), (Bytes{0xAA, 0x43, 0x54, 0x20, 0xAA, 0xAA, 0x54, 0x00, 0x00, 0xAA}));
  // Voltage slider to its top: 1023.
  const auto g = form->Consigne_T->slideGeometry();
  const QPoint top(g.slot.center().x(), static_cast<int>(g.map.transform(36)));
  QTest::mouseClick(form->Consigne_T, Qt::LeftButton, {}, top);
  EXPECT_EQ(controller->receive(5), (Bytes{0xAA, 0x54, 0x03, 0xFF, 0xAA}));
  // Phase advance dragged to -10: one frame at the release.
  const auto a = form->Avance_Phase->slideGeometry();
  const int y = a.slot.center().y();
  QTest::mousePress(form->Avance_Phase, Qt::LeftButton, {}, QPoint(static_cast<int>(a.map.transform(0)), y));
  QTest::mouseMove(form->Avance_Phase, QPoint(-50, y));
  EXPECT_TRUE(controller->drain().empty());
  QTest::mouseRelease(form->Avance_Phase, Qt::LeftButton, {}, QPoint(-50, y));
  EXPECT_EQ(controller->receive(5), (Bytes{0xAA, 0x42, 0xAA, 0xAB, 0xAA}));
  // Speed mode from voltage mode, then the link off: its frame only, all at rest.
  click(form->LedButton_V);
  EXPECT_EQ(controller->receive(5), (Bytes{0xAA, 0x43, 0x56, 0x20, 0xAA}));
  QTest::mouseClick(form->Com_ON_OFF, Qt::LeftButton, {}, QPoint(100, 16));
  EXPECT_EQ(controller->drain(), kLinkOff);
  EXPECT_EQ(form->OperatingMode, 'P');
  EXPECT_FALSE(form->LedButton_V->LedOn());
  EXPECT_EQ(form->Consigne_T->Value(), 0);
}

// "Consignes…": exact setpoints typed with a decimal comma, each sent as the
// slide's own handler sends it once the slide stands there; what is not a
// value in range, or a voltage outside voltage mode, is said and sends nothing.
TEST_F(Console, typedSetpointsSendWhatTheSlidesWould) {
  openCom1AndSwitchOn();
  form->Consignes->trigger();
  auto* dialog = form->findChild<commands::SetpointsDialog*>("SetpointsDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->isModal());
  dialog->voltage()->setText("12");
  EXPECT_FALSE(dialog->sendVoltage()) << "not in voltage mode";
  EXPECT_TRUE(dialog->why().contains("mode tension"));
  EXPECT_TRUE(controller->drain().empty());
  click(form->LedButton_T);
  ASSERT_EQ(controller->receive(10).size(), 10u);
  const struct {
    const char* typed;
    bool sent;
    Bytes frame;
  } voltages[] = {
      {"12", true, {0xAA, 0x54, 0x01, 0x55, 0xAA}},    // 341
      {" 12,5 ", true, {0xAA, 0x54, 0x01, 0x63, 0xAA}},  // 355
      {"36", true, {0xAA, 0x54, 0x03, 0xFF, 0xAA}},
      {"36,1", false, {}},
      {"-1", false, {}},
      {"douze", false, {}},
      {"1,2,3", false, {}},
  };
  for (const auto& v : voltages) {
    dialog->voltage()->setText(v.typed);
    EXPECT_EQ(dialog->sendVoltage(), v.sent) << v.typed;
    EXPECT_EQ(controller->drain(), v.frame) << v.typed;
    EXPECT_EQ(dialog->why().isEmpty(), v.sent) << v.typed;
  }
  EXPECT_DOUBLE_EQ(form->Consigne_T->Value(), 36);
  const auto word = [](double deg) { return static_cast<int>(commands::OperatorCommands::phaseAdvanceWord(deg)); };
  // Enter in the advance field, the dialog shown and active: the advance
  // alone (no button of the dialog is pressed by it).
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  dialog->activateWindow();
  // Through the voltage's button first, as Tab goes: it must not become the
  // button Enter presses.
  dialog->findChild<QPushButton*>("sendVoltage")->setFocus();
  dialog->advance()->setFocus();
  dialog->advance()->setText("5,2");
  QTest::keyClick(dialog->advance(), Qt::Key_Return);
  EXPECT_EQ(controller->drain(), (Bytes{0xAA, 0x42, static_cast<std::uint8_t>(word(5.2) >> 8), static_cast<std::uint8_t>(word(5.2)), 0xAA}));
  EXPECT_DOUBLE_EQ(form->Avance_Phase->Value(), 5.2);
  dialog->advance()->setText("10,5");
  EXPECT_FALSE(dialog->sendAdvance());
  EXPECT_TRUE(controller->drain().empty());
  // The stop key from the dialog: the link off, as from the window.
  QTest::keyClick(dialog->advance(), Qt::Key_Escape);
  EXPECT_EQ(controller->drain(), kLinkOff);
}

TEST_F(Console, telemetryFramesReachTheInstrumentsThroughTheTick) {
  openCom1AndSwitchOn();
  send({0xAA, 'S', 0x01, 0x80, 0xAA,    // rotor phase 90
        0xAA, 'P', 0x03, 0xE8, 0xAA,    // sector period 1000
        0xAA, 'I', 0x00, 0x55, 0xAA,    // 85 %
        0xAA, 'A', 0x03, 0xE8, 0xAA,    // phase increment
        0xAA, 'B', 0xFC, 0x18, 0xAA,    // offset -1000
        0xAA, 'O', 0x00, 0x26, 0xAA,    // 38 V
        0xAA, 'Q', 0x00, 0x0C, 0xAA});  // 12 A
  ASSERT_TRUE(runUntil([&] { return form->Batt_I->Value() == 12; }));
  EXPECT_EQ(form->Phase_Rotor->Value1(), 90);
  EXPECT_EQ(form->Phase_Rotor->Value2(), 90);
  EXPECT_NEAR(form->Vitesse->Value(), 4.1233404, 1e-7);
  EXPECT_EQ(form->Frequence->text(), "10.4Hz");
  EXPECT_EQ(form->Indice_mod->text(), "85%");
  EXPECT_EQ(form->Inc_Phase->text(), QString::fromUtf8("0.03\u00b0"));
  EXPECT_EQ(form->Offset_angle->text(), QString::fromUtf8("-0.5\u00b0"));
  EXPECT_EQ(form->Batt_V->Value(), 38);
  EXPECT_EQ(form->Buf_RXD_gauge->Value(), 0);
  EXPECT_TRUE(controller->drain().empty());  // the receive loop sends nothing
  // The operator's wheel diameter is used at the next period frame.
  form->Diam_roue->setValueFloat(140);
  send({0xAA, 'P', 0x03, 0xE8, 0xAA});
  ASSERT_TRUE(runUntil([&] { return form->Vitesse->Value() > 8; }));
  EXPECT_NEAR(form->Vitesse->Value(), 2 * 4.1233404, 1e-6);
}

TEST_F(Console, aBacklogShowsOnTheGaugeAndDrainsAtOneBytePerTick) {
  form->COM11->trigger();
  Bytes burst;
  for (int i = 0; i < 600; ++i) {
    const Bytes f{0xAA, 'S', static_cast<std::uint8_t>(i >> 8 & 1), static_cast<std::uint8_t>(i), 0xAA};
    burst.insert(burst.end(), f.begin(), f.end());
  }
  send(burst);  // 3000 bytes at once
  ASSERT_TRUE(runUntil([&] { return form->Buf_RXD_gauge->litCount() > 10; }));
  ASSERT_TRUE(runUntil([&] { return form->Buf_RXD_gauge->Value() == 0; }, 45000));
  EXPECT_DOUBLE_EQ(form->LastRotorPhase, 599 % 512 * 360.0 / 1536 + (599 >> 8 & 1) * 256 * 360.0 / 1536);
}

TEST_F(Console, zeroPeriodShowsTheErrorBoxWhileTicksPauseAndAgainLater) {
  form->COM11->trigger();
  int boxes = 0;
  QString caption, text;
  quint64 ticksDuringBox = 1;
  form->errorBox.present = [&](const QString& c, const QString& t) {
    ++boxes;
    caption = c;
    text = t;
    // A real modal box: its nested loop runs while the operator reads it.
    QMessageBox box(QMessageBox::Critical, c, t, QMessageBox::Ok, form.get());
    const quint64 before = form->DXTimer1().tickCount();
    QTimer::singleShot(150, &box, &QMessageBox::accept);
    box.exec();
    ticksDuringBox = form->DXTimer1().tickCount() - before;
  };
  send({0xAA, 'P', 0x03, 0xE8, 0xAA, 0xAA, 'P', 0x00, 0x00, 0xAA, 0xAA, 'I', 0x00, 0x07, 0xAA});
  ASSERT_TRUE(runUntil([&] { return form->Indice_mod->text() == "7%"; }));
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(caption, "Korvane");
  EXPECT_EQ(text, QString::fromUtf8("Division par z\u00e9ro en virgule flottante."));
  EXPECT_EQ(ticksDuringBox, 0u);
  EXPECT_EQ(form->Frequence->text(), "10.4Hz");  // unchanged by the zero period
  send({0xAA, 'P', 0x00, 0x00, 0xAA});
  ASSERT_TRUE(runUntil([&] { return boxes == 2; }));
}

TEST_F(Console, losingTheControllerUnchecksThePortAndLowersTheSwitch) {
  openCom1AndSwitchOn();
  controller->closeMaster();
  ASSERT_TRUE(runUntil([&] { return !form->COM11->isChecked(); }));
  EXPECT_FALSE(form->ComPortT1.isOpen());
  EXPECT_FALSE(form->Com_ON_OFF->Down());
  EXPECT_FALSE(form->Com_ON_OFF->LedOn());
}

TEST_F(Console, closingTheWindowWithTheLinkOnSendsNothing) {
  openCom1AndSwitchOn();
  form.reset();
  EXPECT_TRUE(controller->drain().empty());
}

TEST_F(Console, theTickRunsOnlyWhileAPortIsOpen) {
  EXPECT_FALSE(form->DXTimer1().isActive());
  form->COM11->trigger();
  ASSERT_TRUE(form->ComPortT1.isOpen());
  EXPECT_TRUE(form->DXTimer1().isActive());
  const quint64 ticks = form->DXTimer1().tickCount();
  runUntil([&] { return form->DXTimer1().tickCount() > ticks + 5; });
  EXPECT_GT(form->DXTimer1().tickCount(), ticks + 5);
  form->COM11->trigger();  // closed from the menu
  EXPECT_FALSE(form->DXTimer1().isActive());
  const quint64 stopped = form->DXTimer1().tickCount();
  runUntil([] { return false; }, 100);
  EXPECT_EQ(form->DXTimer1().tickCount(), stopped);
  form->COM11->trigger();
  EXPECT_TRUE(form->DXTimer1().isActive());
  controller->closeMaster();  // lost
  ASSERT_TRUE(runUntil([&] { return !form->ComPortT1.isOpen(); }));
  EXPECT_FALSE(form->DXTimer1().isActive());
}

// Escape anywhere in the window, with the link on, is the communication
// button raised by hand; with the link off it does nothing.
TEST_F(Console, escapeSwitchesTheLinkOffFromAnywhereInTheWindow) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  const Bytes voltageMode{0xAA, 0x43, 0x54, 0x20, 0xAA, 0xAA, 0x54, 0x00, 0x00, 0xAA};
  QWidget* focusOn[] = {form->Diam_roue, form->Avance_Phase, form->Consigne_T};
  openCom1AndSwitchOn();
  for (QWidget* w : focusOn) {
    if (!form->Com_ON_OFF->Down()) {
      QTest::mouseClick(form->Com_ON_OFF, Qt::LeftButton, {}, QPoint(100, 16));
      ASSERT_EQ(controller->receive(5), kLinkOn);
    }
    click(form->LedButton_T);
    ASSERT_EQ(controller->receive(10), voltageMode);
    w->setFocus();
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == w; }));
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(controller->drain(), kLinkOff) << w->objectName().toStdString();
    EXPECT_FALSE(form->Com_ON_OFF->Down());
    EXPECT_FALSE(form->Com_ON_OFF->LedOn());
    EXPECT_EQ(form->OperatingMode, 'P');
    EXPECT_FALSE(form->LedButton_T->Down());
    EXPECT_EQ(form->Consigne_T->Value(), 0);
    // The link is off now: Escape again writes nothing.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(controller->drain().empty());
  }
  EXPECT_TRUE(form->ComPortT1.isOpen());  // the port itself stays open
}

// Counts the Escape presses a control receives.
struct EscapeCounter : QObject {
  int presses = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) ++presses;
    return false;
  }
};

// With the link off, Escape reaches the control with the focus (a numeric
// field beeps on it); a click on the window's background leaves the field's
// text and focus as they are.
TEST_F(Console, withTheLinkOffEscapeReachesTheControlsAndABackgroundClickChangesNothing) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->COM11->trigger();
  instruments::TNumEdit* field = form->Diam_roue;
  int beeps = 0;
  field->beep = [&beeps] { ++beeps; };
  field->setFocus();
  ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == field; }));
  EscapeCounter counter;
  field->installEventFilter(&counter);
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(counter.presses, 1);
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(controller->drain().empty());
  QTest::keyClicks(field, "250");
  const QString typed = field->text();
  QTest::mouseClick(form->centralWidget(), Qt::LeftButton, {}, QPoint(430, 540));
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(field->text(), typed);
}

// Escape stops the link from the plots' window too.
TEST_F(Console, escapeInThePlotsWindowSwitchesTheLinkOff) {
  openCom1AndSwitchOn();
  form->Courbes->trigger();
  QWidget& plots = form->trendsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plots));
  QTest::keyClick(&plots, Qt::Key_Escape);
  EXPECT_EQ(controller->drain(), kLinkOff);
  EXPECT_FALSE(form->Com_ON_OFF->Down());
}

// The simulated controller on a link path goes away and comes back: the
// console opens it again by itself, and the link stays off.
TEST(Reopening, aRestartedSimulatorIsReopenedAndStoppedOnce) {
  QTemporaryDir dir;
  const QString link = dir.filePath("com1");
  qputenv("BRENVIK_COM1", link.toLocal8Bit());
  auto startSim = [&](QProcess& sim, const QString& log) {
    return startSimulator(sim, QStringLiteral(BRENVIK_SIM), link, {}, log);
  };
  QProcess first;
  ASSERT_TRUE(startSim(first, dir.filePath("first.log")));
  ui::TForm1 form;
  form.show();
  form.COM11->trigger();
  ASSERT_TRUE(form.ComPortT1.isOpen());
  QTest::mouseClick(form.Com_ON_OFF, Qt::LeftButton, {}, QPoint(100, 16));
  // The controller vanishes, taking its link with it: a link left behind by
  // a killed simulator can lead, under its old number, to another program's
  // terminal (a test running beside this one), which a new simulator rightly
  // refuses to replace.
  first.terminate();
  first.waitForFinished(3000);
  QElapsedTimer t;
  t.start();
  while (form.ComPortT1.isOpen() && t.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_FALSE(form.ComPortT1.isOpen());
  EXPECT_FALSE(form.COM11->isChecked());
  EXPECT_TRUE(form.linkStatus().shown().notice.contains(QString::fromUtf8("perdu")));
  QProcess second;
  ASSERT_TRUE(startSim(second, dir.filePath("second.log")));
  t.restart();
  while (!form.ComPortT1.isOpen() && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(form.ComPortT1.isOpen());
  EXPECT_TRUE(form.COM11->isChecked());
  EXPECT_FALSE(form.Com_ON_OFF->Down());
  EXPECT_TRUE(form.linkStatus().shown().notice.contains(QString::fromUtf8("rouvert")));
  t.restart();
  while (t.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 10);
  second.terminate();
  second.waitForFinished(3000);
  QFile log(dir.filePath("second.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // The link was on when the device went: one switch-off frame, nothing else.
  const QByteArray written = log.readAll();
  EXPECT_EQ(written.count("brenvik-sim: rx"), 1) << written.constData();
  EXPECT_TRUE(written.contains("LinkSwitch off")) << written.constData();
  EXPECT_EQ(form.Consigne_T->Value(), 0.0);
  qunsetenv("BRENVIK_COM1");
}

// A recording's rows, split into their nine columns.
std::vector<QStringList> csvRows(const QString& path, QString* header = nullptr) {
  QFile f(path);
  std::vector<QStringList> rows;
  if (!f.open(QIODevice::ReadOnly)) return rows;
  const QList<QByteArray> lines = f.readAll().split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    if (i == 0) {
      if (header) *header = QString::fromUtf8(lines[0]);
      continue;
    }
    if (lines[i].isEmpty()) continue;
    rows.push_back(QString::fromUtf8(lines[i]).split(','));
  }
  return rows;
}

// Sends `bytes` to the console in pieces, letting it read between them, as a
// controller streaming faster than the tick drains would.
void stream(testsupport::PtyPair& controller, const Bytes& bytes) {
  for (std::size_t i = 0; i < bytes.size(); i += 1000) {
    const Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), i + 1000)));
    ASSERT_TRUE(controller.send(piece));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20) QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

TEST_F(Console, everyFrameOnTheLineIsRecordedInOrderEvenThoseTheQueueDrops) {
  QTemporaryDir dir;
  const QString path = dir.filePath("run.csv");
  ASSERT_EQ(form->recording().startAt(path), "");
  EXPECT_FALSE(form->recording().startAction()->isEnabled());
  EXPECT_TRUE(form->recording().stopAction()->isEnabled());
  openCom1AndSwitchOn();
  click(form->LedButton_T);
  ASSERT_EQ(controller->receive(10).size(), 10u);
  // Stray bytes, two frames sharing a marker, then 2000 frames (10000 bytes,
  // far beyond the 4096-byte queue and the 500 bytes a second the tick takes).
  Bytes line{0x01, 0x02, 0xAA, 'S', 0x01, 0x80, 0xAA, 'S', 0x01, 0x81, 0xAA};
  for (int i = 0; i < 2000; ++i)
    line.insert(line.end(), {0xAA, 'Q', static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0xAA});
  stream(*controller, line);
  ASSERT_TRUE(runUntil([&] { return form->lineMonitor.stats(0).rx.frames >= 2002; }, 5000));
  const monitor::LinkStats stats = form->lineMonitor.stats(monitor::LineMonitor::nowUs());
  EXPECT_GT(stats.queueDropped, 0u);  // the queue did overflow
  EXPECT_EQ(stats.rx.stray, 2u);
  form->recording().stop();
  EXPECT_TRUE(form->recording().startAction()->isEnabled());
  QString header;
  const std::vector<QStringList> rows = csvRows(path, &header);
  EXPECT_EQ(header, "utc,time_s,direction,letter,quantity,raw,value,unit,note");
  std::vector<QStringList> rx, tx, events;
  for (const QStringList& r : rows) {
    ASSERT_EQ(r.size(), 9) << r.join(',').toStdString();
    (r[2] == "rx" ? rx : r[2] == "tx" ? tx : events).push_back(r);
  }
  // The port's opening is an event row of its own, with the device.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].mid(3), (QStringList{"", "port_opened", "", "", "", QString::fromStdString(controller->slavePath())}));
  // The operator's clicks, as sent.
  ASSERT_EQ(tx.size(), 3u);
  EXPECT_EQ(tx[0].mid(3), (QStringList{"P", "link_switch", "257", "1", "", ""}));
  EXPECT_EQ(tx[1].mid(3), (QStringList{"C", "mode", QString::number(0x5420), "84", "", "T"}));
  EXPECT_EQ(tx[2].mid(3), (QStringList{"T", "voltage_setpoint", "0", "0", "V", ""}));
  // Every window of the line with a marker at both ends, in order, with its
  // exact word: the two sharing a marker, the 2000 sent, and the few more
  // that a data byte 0xAA makes with the marker four bytes on (as the
  // instruments' receive loop finds them too).
  std::vector<std::pair<QString, int>> expected;
  for (std::size_t i = 4; i < line.size(); ++i)
    if (line[i - 4] == 0xAA && line[i] == 0xAA) {
      const std::uint8_t letter = line[i - 3];
      const QString text = std::isalnum(letter) ? QString(QChar(letter)) : QString::asprintf("0x%02X", letter);
      expected.emplace_back(text, line[i - 2] * 256 + line[i - 1]);
    }
  EXPECT_GT(expected.size(), 2002u);
  ASSERT_EQ(rx.size(), expected.size());
  double last = -1;
  for (std::size_t i = 0; i < rx.size(); ++i) {
    ASSERT_EQ(rx[i][3], expected[i].first) << "row " << i;
    ASSERT_EQ(rx[i][5].toInt(), expected[i].second) << "row " << i;
    const double t = rx[i][1].toDouble();
    ASSERT_GE(t, last);
    last = t;
  }
  EXPECT_EQ(rx[0].mid(3), (QStringList{"S", "rotor_phase", "384", "90", "deg", ""}));
  EXPECT_EQ(rx.back().mid(3), (QStringList{"Q", "battery_current", "1999", "1999", "A", ""}));
  EXPECT_TRUE(rx[0][0].endsWith('Z'));
}

TEST_F(Console, closingTheWindowWhileRecordingEndsTheFileCleanly) {
  QTemporaryDir dir;
  const QString path = dir.filePath("run.csv");
  ASSERT_EQ(form->recording().startAt(path), "");
  form->COM11->trigger();
  send({0xAA, 'O', 0x00, 0x26, 0xAA, 0xAA, 'Q', 0x00, 0x0C, 0xAA});
  ASSERT_TRUE(runUntil([&] { return form->lineMonitor.stats(0).rx.frames >= 2; }));
  form->linkStatus().refresh();
  EXPECT_TRUE(form->linkStatus().shown().recording.startsWith("Enregistrement : run.csv, "));
  form.reset();
  const std::vector<QStringList> rows = csvRows(path);
  ASSERT_EQ(rows.size(), 3u);  // the port's opening, then the two frames
  EXPECT_EQ(rows[0][4], "port_opened");
  EXPECT_EQ(rows[1][4], "battery_voltage");
  EXPECT_EQ(rows[2][6], "12");
}

// A file-size limit stands in for a full disk: the recording stops, keeps its
// whole rows, says so once, and the console goes on.
TEST_F(Console, aFailingRecordingStopsCleanlyAndTheConsoleGoesOn) {
  QTemporaryDir dir;
  const QString path = dir.filePath("run.csv");
  QStringList errors;
  form->errorBox.present = [&](const QString&, const QString& text) { errors << text; };
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 3000;
  setrlimit(RLIMIT_FSIZE, &small);
  ASSERT_EQ(form->recording().startAt(path), "");
  form->COM11->trigger();
  Bytes line;
  for (int i = 0; i < 400; ++i) line.insert(line.end(), {0xAA, 'I', 0x00, static_cast<std::uint8_t>(i), 0xAA});
  stream(*controller, line);
  const bool stopped = runUntil([&] { return !form->recording().recorder().recording(); }, 5000);
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(stopped);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], QString("Enregistrement arr\u00eat\u00e9, \u00e9criture impossible dans %1 : File too large.").arg(path));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_LE(text.size(), 3000);
  EXPECT_TRUE(text.endsWith('\n'));
  for (const QStringList& r : csvRows(path)) EXPECT_EQ(r.size(), 9);
  EXPECT_TRUE(form->recording().startAction()->isEnabled());
  // The console goes on: the next frame still reaches its read-out.
  send({0xAA, 'I', 0x00, 0x63, 0xAA});
  EXPECT_TRUE(runUntil([&] { return form->Indice_mod->text() == "99%"; }, 15000));
  runUntil([] { return false; }, 600);
  EXPECT_EQ(errors.size(), 1);  // said once
}

TEST_F(Console, aRecordingFileThatCannotBeCreatedGetsTheErrorBox) {
  QStringList errors;
  form->errorBox.present = [&](const QString&, const QString& text) { errors << text; };
  form->recording().chooseFile = [](const QString& proposed) {
    EXPECT_TRUE(QFileInfo(proposed).fileName().startsWith("brenvik-"));
    EXPECT_TRUE(proposed.endsWith(".csv"));
    return QStringLiteral("/nonexistent-folder/run.csv");
  };
  form->recording().startAction()->trigger();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], "Impossible de cr\u00e9er le fichier /nonexistent-folder/run.csv : No such file or directory.");
  EXPECT_FALSE(form->recording().recorder().recording());
  EXPECT_TRUE(form->recording().startAction()->isEnabled());
}

// What the console recorded opens again from its menu (Ctrl+O): the run's
// own values in a window of its own; a file that is not a recording gets the
// error box and no window.
TEST_F(Console, aRecordingOpensAgainFromTheMenuInAWindowOfItsOwn) {
  QTemporaryDir dir;
  const QString path = dir.filePath("essai.csv");
  ASSERT_EQ(form->recording().startAt(path), "");
  form->COM11->trigger();
  Bytes line;
  for (int i = 0; i < 50; ++i) line.insert(line.end(), {0xAA, 'O', 0x00, static_cast<std::uint8_t>(30 + i / 10), 0xAA});
  stream(*controller, line);
  ASSERT_TRUE(runUntil([&] { return form->lineMonitor.stats(monitor::LineMonitor::nowUs()).rx.frames >= 50; }, 5000));
  form->recording().stopAction()->trigger();
  QAction* open = form->runMenu().openAction();
  ASSERT_EQ(open->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
  EXPECT_EQ(form->Enregistrement->actions().contains(open), true);
  EXPECT_EQ(open->text(), "Ouvrir un enregistrement\u2026");
  QStringList errors;
  form->errorBox.present = [&](const QString&, const QString& text) { errors << text; };
  form->runMenu().chooseFile = [&] { return path; };
  runs::RunWindow* w = nullptr;
  form->runMenu().opened = [&](runs::RunWindow* opened) { w = opened; };
  open->trigger();  // read off the window's thread: the window follows
  ASSERT_TRUE(runUntil([&] { return w != nullptr; }));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "essai.csv \u2014 Brenvik");
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(w->run().rows, 51u);  // the port's opening and the 50 frames
  const auto pieces = w->drawnPieces(trends::Series::BatteryVoltage);
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces[0].front().y(), 30);
  EXPECT_EQ(pieces.back().back().y(), 34);
  w->close();  // a run's window goes when closed
  runUntil([] { return false; }, 50);
  for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_NE(top->windowTitle(), "essai.csv \u2014 Brenvik");
  form->runMenu().chooseFile = [&] { return QString::fromLatin1(BRENVIK_README); };
  open->trigger();
  ASSERT_TRUE(runUntil([&] { return errors.size() == 1; }));
  EXPECT_TRUE(errors[0].startsWith("Lecture impossible de README.md : ligne 1 : not a recording")) << errors[0].toStdString();
  // Begun with the port already open, a recording names the port in its
  // first row: the run's exported title says it.
  const QString later = dir.filePath("apres.csv");
  ASSERT_TRUE(form->ComPortT1.isOpen());
  ASSERT_EQ(form->recording().startAt(later), "");
  form->recording().stopAction()->trigger();
  const auto run = runs::loadRun(QFile::encodeName(later).toStdString(), 70);
  EXPECT_EQ(QString::fromStdString(run->port), devicePathFor(form->ComPortT1.ComName()));
}

using testsupport::colourNear;

TEST_F(Console, theTrendPlotsShowEachCurveWhereItsValuesPutItAndPauseFreezesThem) {
  ASSERT_EQ(form->Courbes->shortcut(), QKeySequence(Qt::Key_F2));
  form->Courbes->trigger();
  trends::TrendsWindow& w = form->trendsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Courbes \u2014 Brenvik"));
  EXPECT_FALSE(w.isModal());
  EXPECT_EQ(form->centralWidget()->size(), ui::kClientSize);
  openCom1AndSwitchOn();
  // A steady controller for a second: 36 V, 10 A, 50 %, offset 3.75 deg, a
  // sector period of 1000 (10.4 Hz); the operator's advance of -1 deg.
  const auto a = form->Avance_Phase->slideGeometry();
  QTest::mouseClick(form->Avance_Phase, Qt::LeftButton, {},
                    QPoint(static_cast<int>(a.map.transform(-1.0)), a.slot.center().y()));
  Bytes steady;
  for (int i = 0; i < 40; ++i)
    steady.insert(steady.end(), {0xAA, 'O', 0x00, 36, 0xAA, 0xAA, 'Q', 0x00, 10, 0xAA, 0xAA, 'I', 0x00, 50, 0xAA,
                                 0xAA, 'B', 0x20, 0x00, 0xAA, 0xAA, 'P', 0x03, 0xE8, 0xAA});
  for (int k = 0; k < 4; ++k) {
    send(steady);
    runUntil([] { return false; }, 250);
  }
  const trends::TrendModel& m = form->trendModel();
  ASSERT_EQ(m.series(trends::Series::BatteryVoltage).size(), 160u);
  const std::int64_t fixedNow = m.lastUs() + 200'000;
  w.now = [fixedNow] { return fixedNow; };
  w.setSpan(10);
  w.redraw();
  const std::int64_t mid = (m.series(trends::Series::BatteryVoltage).firstUs() + m.lastUs()) / 2;
  const double x = static_cast<double>(mid - fixedNow) / 1e6;
  const QImage img = w.grab().toImage();
  const double advance = m.series(trends::Series::PhaseAdvance).lastValue();
  EXPECT_NEAR(advance, -1.0, 0.12);  // as the slider sent it
  const struct {
    trends::Series s;
    double v;
  } expected[] = {{trends::Series::BatteryVoltage, 36},   {trends::Series::BatteryCurrent, 10},
                  {trends::Series::ModulationIndex, 50},  {trends::Series::OffsetAngle, 3.75},
                  {trends::Series::Frequency, 62500.0 / 6000}, {trends::Series::Speed, 4.1233404},
                  {trends::Series::PhaseAdvance, advance}};
  for (const auto& e : expected)
    EXPECT_TRUE(colourNear(img, w.positionOf(e.s, x, e.v), w.colourOf(e.s))) << static_cast<int>(e.s);
  // Nothing of that colour where the value is not: 10 A is not drawn at 25 A.
  EXPECT_FALSE(colourNear(img, w.positionOf(trends::Series::BatteryCurrent, x, 25), w.colourOf(trends::Series::BatteryCurrent), 2, 2));
  // Hovering says the values at that time.
  w.placeCursor(mid);
  const int voltageRow = 2 + static_cast<int>(trends::Series::BatteryVoltage);
  EXPECT_EQ(w.cursorText(voltageRow, 0), "Tension batterie");
  EXPECT_EQ(w.cursorText(voltageRow, 1), "36.00 V");

  // Space pauses: data keeps coming, the picture stands still.
  w.now = [] { return monitor::LineMonitor::nowUs(); };
  w.redraw();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_Space);
  ASSERT_TRUE(w.paused());
  runUntil([] { return false; }, 100);  // the scroll bar comes in under the charts
  const int redraws = w.redrawCount();
  const QImage frozen = w.grab().toImage();
  send({0xAA, 'O', 0x00, 33, 0xAA, 0xAA, 'I', 0x00, 90, 0xAA});
  runUntil([] { return false; }, 400);
  EXPECT_EQ(w.redrawCount(), redraws);
  EXPECT_EQ(w.grab().toImage(), frozen);
  QTest::keyClick(&w, Qt::Key_Space);
  EXPECT_FALSE(w.paused());
  runUntil([&] { return w.redrawCount() > redraws + 2; }, 1000);
  EXPECT_NE(w.grab().toImage(), frozen);

  // The image export.
  QTemporaryDir dir;
  const QString png = dir.filePath("courbes.png");
  w.chooseExportFile = [png] { return png; };
  ASSERT_TRUE(w.exportImage(png));
  const QImage saved(png);
  EXPECT_FALSE(saved.isNull());
  EXPECT_GT(saved.width(), 300);
  // Closing only hides it; the history goes on.
  w.close();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(&form->trendsWindow(), &w);
}

}  // namespace

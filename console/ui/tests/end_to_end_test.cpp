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
  first.kill();  // the controller vanishes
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

// Looks around `at` (a few pixels either way, more along the time axis for
// dashed curves) for a pixel of exactly `colour`.
bool colourNear(const QImage& img, QPointF at, const QColor& colour, int dx = 8, int dy = 3) {
  const QPoint c = at.toPoint();
  for (int y = c.y() - dy; y <= c.y() + dy; ++y)
    for (int x = c.x() - dx; x <= c.x() + dx; ++x)
      if (img.rect().contains(x, y) && (img.pixel(x, y) & 0xFFFFFF) == (colour.rgb() & 0xFFFFFF)) return true;
  return false;
}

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

TEST(TrendsWindow, rangesStartAtTheInstrumentsScalesAndWidenWhenAValueLeavesThem) {
  trends::TrendModel model(60, 100);
  trends::TrendsWindow w(model);
  w.now = [] { return 20'000'000LL; };
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  // 40 V stands at the top of its chart's plot and 32 V at the bottom ...
  const double top = w.positionOf(trends::Series::BatteryVoltage, -1, 40).y();
  const double bottom = w.positionOf(trends::Series::BatteryVoltage, -1, 32).y();
  EXPECT_LT(top, bottom);
  // ... until 45 V comes: the scale widens, 40 V moves down.
  model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 45, 19'500'000), 70);
  w.redraw();
  EXPECT_GT(w.positionOf(trends::Series::BatteryVoltage, -1, 40).y(), top);
  EXPECT_EQ(w.positionOf(trends::Series::BatteryVoltage, -1, 32).y(), bottom);  // the other end stays
}

// Redrawing with the ranges unchanged lays no axis out again (their labels
// are laid out as rich text: the plots' largest cost when redone each time).
TEST(TrendsWindow, redrawsLeaveUnchangedAxesAlone) {
  trends::TrendModel model(60, 100);
  std::int64_t now = 20'000'000;
  for (int i = 0; i < 500; ++i) model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 36, 15'000'000 + i * 10'000LL), 70);
  trends::TrendsWindow w(model);
  w.now = [&] { return now; };
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  for (int i = 0; i < trends::TrendsWindow::kCharts; ++i)
    for (QAbstractAxis* a : w.chartView(i)->chart()->axes()) {
      auto* v = static_cast<QValueAxis*>(a);
      spies.push_back(std::make_unique<QSignalSpy>(v, &QValueAxis::rangeChanged));
      spies.push_back(std::make_unique<QSignalSpy>(v, &QValueAxis::tickIntervalChanged));
      spies.push_back(std::make_unique<QSignalSpy>(v, &QValueAxis::tickAnchorChanged));
      spies.push_back(std::make_unique<QSignalSpy>(v, &QValueAxis::labelFormatChanged));
    }
  for (int i = 0; i < 5; ++i) {
    now += 100'000;  // the curves move; the axes, relative to now, do not
    w.redraw();
  }
  for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0) << spy->signal().constData();
}

TEST(TrendsWindow, pausedTheHistoryCanBeScrolledBack) {
  trends::TrendModel model(120, 100);
  for (int i = 0; i < 9000; ++i)  // 90 s of a rising current: 0 A, then 1 A more every 4 s
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'Q', 0, static_cast<std::uint8_t>(i / 400), i * 10'000LL), 70);
  trends::TrendsWindow w(model);
  w.now = [] { return 90'000'000LL; };
  w.setSpan(10);
  auto* current = static_cast<QLineSeries*>(w.chartView(1)->chart()->series().at(1));
  ASSERT_EQ(current->name(), "Courant batterie");
  EXPECT_EQ(current->points().back().y(), 22);  // now
  w.setPaused(true);
  auto* bar = w.findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(bar->value(), 0);
  // Back until the view starts at the first sample, in tenths of a second:
  // 90 s kept, a 10 s view.
  EXPECT_EQ(bar->minimum(), -800);
  bar->setValue(-800);  // 80 s back: the view ends at 10 s
  EXPECT_EQ(current->points().back().y(), 2);
  EXPECT_NEAR(current->points().front().y(), 0, 0);  // and starts at 0 s
  // The time axis says how long before the pause: -90 s to -80 s, not -10 to 0.
  auto* time = static_cast<QValueAxis*>(w.chartView(1)->chart()->axes(Qt::Horizontal).first());
  EXPECT_NEAR(time->min(), -90, 0.01);
  EXPECT_NEAR(time->max(), -80, 0.01);
  EXPECT_NEAR(current->points().back().x(), -80, 0.2);
  w.setPaused(false);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(current->points().back().y(), 22);
}

// Many marks close together (an advance sweep) and two at one time: their
// labels never overlap nor pass the plot's edges; what cannot be shown is
// counted, and each label's whole text is in its tooltip.
TEST(TrendsWindow, eventLabelsNeverOverlap) {
  trends::TrendModel model(60, 100);
  for (int i = 0; i < 60; ++i)
    model.add(monitor::LineMonitor::eventSample("mark", "avance " + std::to_string(i - 30) + " deg", 1'000'000 + i * 500'000LL), 70);
  model.add(monitor::LineMonitor::eventSample("port_opened", "/dev/pts/3", 1'000'000), 70);
  model.add(monitor::LineMonitor::eventSample("mark", "fin de l'essai, tout est revenu au repos", 30'900'000), 70);
  trends::TrendsWindow w(model);
  w.now = [] { return 31'000'000LL; };
  w.resize(1000, 760);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  const QChart* c = w.chartView(0)->chart();
  std::vector<QRectF> boxes;
  QStringList tips;
  for (const QGraphicsItem* item : c->childItems()) {
    const auto* text = dynamic_cast<const QGraphicsSimpleTextItem*>(item);
    if (!text || !text->isVisible() || text->zValue() != 11) continue;
    if (text->text().startsWith('+')) {  // "+N repères": the hidden ones, listed in its tooltip
      EXPECT_EQ(text->text(), QStringLiteral("+%1 %2").arg(w.hiddenLabels()).arg(w.hiddenLabels() == 1 ? QString::fromUtf8("rep\u00e8re") : QString::fromUtf8("rep\u00e8res")));
      EXPECT_TRUE(text->toolTip().contains("avance")) << text->toolTip().toStdString();
      continue;
    }
    boxes.push_back(text->sceneBoundingRect());
    tips << text->toolTip();
  }
  ASSERT_GT(boxes.size(), 10u);
  EXPECT_GT(w.hiddenLabels(), 0);
  QStringList events;
  for (const trends::TrendEvent& e : model.events()) events << QString::fromStdString(e.label);
  for (const QString& tip : tips) EXPECT_TRUE(events.contains(tip)) << "a label's tooltip is its whole text: " << tip.toStdString();
  const QRectF area = c->plotArea();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_GE(boxes[i].left(), area.left() - 0.5);
    EXPECT_LE(boxes[i].right(), area.right() + 0.5) << tips[static_cast<int>(i)].toStdString();
    for (std::size_t k = 0; k < i; ++k)
      EXPECT_FALSE(boxes[i].adjusted(0.5, 0.5, -0.5, -0.5).intersects(boxes[k]))
          << tips[static_cast<int>(i)].toStdString() << " / " << tips[static_cast<int>(k)].toStdString();
  }
}

// A cursor is a line through every chart at its instant; Shift+click puts a
// second, and the table gives the differences; live, a cursor follows its
// instant and goes once it has scrolled out of the view.
TEST(TrendsWindow, cursorsAreLinesThroughEveryChartWithTheirDifferences) {
  trends::TrendModel model(120, 100);
  for (int i = 0; i < 6000; ++i)
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, static_cast<std::uint8_t>(i < 3000 ? 30 : 36),
                                   i * 10'000LL), 70);
  std::int64_t now = 60'000'000;
  trends::TrendsWindow w(model);
  w.now = [&now] { return now; };
  w.setSpan(60);
  w.resize(1000, 760);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  QChartView* view = w.chartView(1);
  auto pointAt = [&](double secondsFromNow) {
    return view->mapFromScene(view->chart()->mapToPosition(QPointF(secondsFromNow, 33), view->chart()->series().at(0)));
  };
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, pointAt(-45));  // at 15 s: 30 V
  ASSERT_TRUE(w.cursorTime(0));
  EXPECT_NEAR(*w.cursorTime(0) / 1e6, 15, 0.2);
  for (int i = 0; i < trends::TrendsWindow::kCharts; ++i) {
    const std::vector<double> xs = w.cursorLinesX(i);
    ASSERT_EQ(xs.size(), 1u) << i;
    const QChart* c = w.chartView(i)->chart();
    EXPECT_NEAR(xs[0], c->plotArea().left() + c->plotArea().width() * 15.0 / 60.0, 2.0) << i;
  }
  const int volts = 2 + static_cast<int>(trends::Series::BatteryVoltage);
  EXPECT_EQ(w.cursorText(volts, 1), "30.00 V");
  // The click put it: the pointer moving on leaves it there, with a line of
  // its own, and the table keeps the cursor's values.
  QTest::mouseMove(view->viewport(), pointAt(-10));
  ASSERT_TRUE(w.hoverTime());
  EXPECT_NEAR(*w.hoverTime() / 1e6, 50, 0.2);
  EXPECT_NEAR(*w.cursorTime(0) / 1e6, 15, 0.2);
  EXPECT_EQ(w.cursorLinesX(0).size(), 1u);  // the cursors' lines; the pointer's is not one
  EXPECT_EQ(w.cursorText(volts, 1), "30.00 V");
  const int chartWidth = w.chartView(0)->width();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, pointAt(-15));  // at 45 s: 36 V
  ASSERT_TRUE(w.cursorTime(1));
  EXPECT_EQ(w.cursorLinesX(0).size(), 2u);
  EXPECT_EQ(w.cursorTable()->columnCount(), 3);
  EXPECT_EQ(w.chartView(0)->width(), chartWidth);  // the table's room was kept: the charts stay put
  EXPECT_EQ(w.cursorTable()->horizontalHeaderItem(2)->text(), QString::fromUtf8("\u0394 2\u22121"));
  EXPECT_EQ(w.cursorText(volts, 2), "+6.00 V");
  EXPECT_TRUE(w.cursorText(1, 2).startsWith("+30.0")) << w.cursorText(1, 2).toStdString();
  EXPECT_TRUE(w.cursorText(0, 2).startsWith("+00:00:30.0")) << w.cursorText(0, 2).toStdString();  // a time between
  // A difference of nothing is "0.00", never "-0.00"; Ctrl+C copies the table.
  w.placeCursor(*w.cursorTime(0) + 100'000, 1);
  EXPECT_EQ(w.cursorText(volts, 2), "0.00 V");
  QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
  const QStringList copied = QGuiApplication::clipboard()->text().split('\n');
  ASSERT_GE(copied.size(), 3 + trends::kSeriesCount);
  EXPECT_EQ(copied[0], QString::fromUtf8("\t1\t\u0394 2\u22121"));
  EXPECT_EQ(copied[1 + volts], "Tension batterie\t30.00 V\t0.00 V");
  w.placeCursor(45'000'000, 1);
  // Twenty seconds later the first instant has left the 1 min view: it goes,
  // the second stays where it was and is now the only one.
  now = 80'000'000;
  w.redraw();
  ASSERT_TRUE(w.cursorTime(0));
  EXPECT_FALSE(w.cursorTime(1));
  EXPECT_NEAR(*w.cursorTime(0) / 1e6, 45, 0.2);
  EXPECT_EQ(w.cursorTable()->columnCount(), 3);
  EXPECT_TRUE(w.cursorTable()->horizontalHeaderItem(2)->text().isEmpty());
  EXPECT_EQ(w.cursorText(volts, 1), "36.00 V");
  const QChart* c = w.chartView(0)->chart();
  ASSERT_EQ(w.cursorLinesX(0).size(), 1u);
  EXPECT_NEAR(w.cursorLinesX(0)[0], c->plotArea().left() + c->plotArea().width() * 25.0 / 60.0, 2.0);
  now = 200'000'000;  // gone too: the table says nothing
  w.redraw();
  EXPECT_FALSE(w.cursorTime(0));
  EXPECT_TRUE(w.cursorLinesX(0).empty());
  EXPECT_TRUE(w.cursorText(volts, 1).isEmpty());
}

// A trip's line is red and thicker than a mark's or a port's, its label red
// and bold; every label stands on a ground of its own over the lines, so
// that no line crosses its text.
TEST(TrendsWindow, aTripStandsOutAndNoLineCrossesALabel) {
  trends::TrendModel model(60, 100);
  model.add(monitor::LineMonitor::eventSample("mark", "rampe 0 -> 24 V, longue description du palier", 10'000'000), 70);
  model.add(monitor::LineMonitor::eventSample("port_opened", "/dev/pts/3", 11'000'000), 70);
  model.add(monitor::LineMonitor::eventSample("safety_trip", "battery_current>20 for 0 ms", 12'000'000), 70);
  trends::TrendsWindow w(model);
  w.now = [] { return 30'000'000LL; };
  w.resize(1000, 760);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  const QChart* c = w.chartView(1)->chart();
  std::map<int, QPen> lines;  // by kind, from a chart without labels
  for (const QGraphicsItem* item : c->childItems())
    if (const auto* line = dynamic_cast<const QGraphicsLineItem*>(item); line && line->zValue() == 10) {
      const int kind = static_cast<int>(std::find_if(model.events().begin(), model.events().end(), [&](const trends::TrendEvent& e) {
                                          return QString::fromStdString(e.label) == line->toolTip();
                                        })->kind);
      lines[kind] = line->pen();
    }
  ASSERT_EQ(lines.size(), 3u);
  const QPen trip = lines[static_cast<int>(trends::TrendEvent::Kind::Trip)];
  const QPen mark = lines[static_cast<int>(trends::TrendEvent::Kind::Mark)];
  const QPen port = lines[static_cast<int>(trends::TrendEvent::Kind::Port)];
  EXPECT_GT(trip.color().red(), 2 * trip.color().green());
  EXPECT_GT(trip.width(), mark.width());
  EXPECT_EQ(mark.color().red(), mark.color().green());  // grey
  EXPECT_NE(port.style(), mark.style());
  // Over the first chart, where the labels stand: no line crosses a label's
  // text, and a line goes on under and above it.
  const QChart* first = w.chartView(0)->chart();
  std::vector<const QGraphicsSimpleTextItem*> texts;
  std::vector<const QGraphicsLineItem*> marks;
  for (const QGraphicsItem* item : first->childItems()) {
    if (const auto* text = dynamic_cast<const QGraphicsSimpleTextItem*>(item); text && text->zValue() == 11) texts.push_back(text);
    if (const auto* line = dynamic_cast<const QGraphicsLineItem*>(item); line && line->zValue() == 10) marks.push_back(line);
  }
  ASSERT_EQ(texts.size(), 3u);
  int crossedBy = 0;  // labels that stand where some line passes
  for (const QGraphicsSimpleTextItem* text : texts) {
    const QRectF box = text->mapRectToParent(text->boundingRect());
    bool under = false;
    for (const QGraphicsLineItem* line : marks) {
      const QRectF span = QRectF(line->line().p1(), line->line().p2()).normalized().adjusted(-0.5, 0, 0.5, 0);
      EXPECT_FALSE(span.intersects(box)) << "a line crosses " << text->toolTip().toStdString();
      under = under || (line->line().x1() >= box.left() && line->line().x1() <= box.right());
    }
    crossedBy += under;
    if (text->toolTip().startsWith(QString::fromUtf8("Arr\u00eat")) || text->toolTip().contains("Courant")) {
      EXPECT_TRUE(text->font().bold()) << text->toolTip().toStdString();
      EXPECT_GT(text->brush().color().red(), 2 * text->brush().color().green());
    }
  }
  EXPECT_GT(crossedBy, 0) << "the long mark's label stands over the port's and the trip's lines";
  const QRectF area = first->plotArea();
  double lowest = area.top();
  for (const QGraphicsLineItem* line : marks) lowest = std::max(lowest, std::max(line->line().y1(), line->line().y2()));
  EXPECT_NEAR(lowest, area.bottom(), 0.5);  // the lines still reach the chart's foot
}

TEST(TrendsWindow, itsSizeAndPlaceAreRemembered) {
  trends::TrendModel model(10, 10);
  {
    trends::TrendsWindow w(model);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.resize(1100, 700);
    w.hide();
  }
  trends::TrendsWindow again(model);
  EXPECT_EQ(again.size(), QSize(1100, 700));
}

}  // namespace

namespace {

// After the window is resized (taller, back, wider, maximised), every chart's
// plot keeps its margins in the chart's new size, and a known value is drawn
// where its axis puts it.
TEST(TrendsWindow, aResizedWindowDrawsTheCurvesOnTheirAxes) {
  trends::TrendModel model(60, 100);
  for (int i = 0; i < 500; ++i)
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 36, 15'000'000 + i * 10'000LL), 70);
  trends::TrendsWindow w(model);
  w.now = [] { return 20'000'000LL; };
  w.resize(1000, 760);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::qWait(50);
  auto margins = [&](int i) {
    const QChart* c = w.chartView(i)->chart();
    const QRectF a = c->plotArea();
    return std::array<double, 4>{a.left(), a.top(), c->size().width() - a.right(), c->size().height() - a.bottom()};
  };
  std::array<std::array<double, 4>, 4> before;
  for (int i = 0; i < trends::TrendsWindow::kCharts; ++i) before[static_cast<std::size_t>(i)] = margins(i);
  for (QSize size : {QSize(1000, 1000), QSize(1000, 760), QSize(1600, 760), QSize(700, 500)}) {
    w.resize(size);
    QTest::qWait(50);
    w.redraw();
    for (int i = 0; i < trends::TrendsWindow::kCharts; ++i) {
      const auto m = margins(i);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(m[static_cast<std::size_t>(k)], before[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)], 1.0)
          << "chart " << i << " at " << size.width() << "x" << size.height();
      EXPECT_EQ(w.chartView(i)->chart()->size().toSize(), w.chartView(i)->viewport()->size());
    }
    const QImage img = w.grab().toImage();
    EXPECT_TRUE(colourNear(img, w.positionOf(trends::Series::BatteryVoltage, -2.5, 36), w.colourOf(trends::Series::BatteryVoltage)))
        << size.width() << "x" << size.height();
    // Each legend stands centred over its chart, wherever it was before.
    for (int i = 0; i < trends::TrendsWindow::kCharts; ++i) {
      const QChart* c = w.chartView(i)->chart();
      QRectF drawn;
      std::function<void(const QGraphicsItem*)> gather = [&](const QGraphicsItem* item) {
        for (const QGraphicsItem* child : item->childItems()) {
          if (!child->isVisible()) continue;
          if (child->childItems().isEmpty()) drawn |= child->sceneBoundingRect();
          else gather(child);
        }
      };
      gather(c->legend());
      ASSERT_FALSE(drawn.isEmpty());
      EXPECT_NEAR(drawn.center().x(), c->plotArea().center().x(), 40) << "legend " << i << " at " << size.width();
      EXPECT_GE(drawn.left(), 0) << i;
      EXPECT_LE(drawn.right(), c->size().width()) << i;
    }
  }
}

}  // namespace

namespace {

// A silence of more than a second breaks the curve: no ramp across the gap.
// Ticks on a 10 s span fall on whole seconds; the cursor's table says every
// value with the clock time and the seconds.
TEST(TrendsWindow, aSilenceBreaksTheCurveTicksAreWholeAndTheCursorSaysEveryValue) {
  trends::TrendModel model(60, 100);
  for (int i = 0; i < 300; ++i)  // 3 s of 36 V, then 6 s of nothing, then 3 s of 30 V
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 36, 8'000'000 + i * 10'000LL), 70);
  for (int i = 0; i < 300; ++i)
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 30, 17'000'000 + i * 10'000LL), 70);
  trends::TrendsWindow w(model);
  w.now = [] { return 20'000'000LL; };
  w.setSpan(60);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  const auto pieces = w.drawnPieces(trends::Series::BatteryVoltage);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].back().y(), 36);
  EXPECT_EQ(pieces[1].front().y(), 30);
  EXPECT_GT(pieces[1].front().x() - pieces[0].back().x(), 5.0);
  // Nothing drawn in the middle of the silence.
  const QImage img = w.grab().toImage();
  EXPECT_FALSE(colourNear(img, w.positionOf(trends::Series::BatteryVoltage, -6.5, 33), w.colourOf(trends::Series::BatteryVoltage), 3, 30));
  w.setSpan(10);
  auto* time = static_cast<QValueAxis*>(w.chartView(0)->chart()->axes(Qt::Horizontal).first());
  EXPECT_EQ(time->tickInterval(), 2.0);
  EXPECT_EQ(std::fmod(time->tickAnchor(), 2.0), 0.0);
  // The cursor: a click on the voltage chart, 1 s before now.
  QTest::qWait(50);  // the charts laid out for the new span
  QChartView* view = w.chartView(1);
  const QPointF at = view->mapFromScene(view->chart()->mapToPosition(QPointF(-1, 34), view->chart()->series().at(0)));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at.toPoint());
  EXPECT_EQ(w.cursorText(2 + static_cast<int>(trends::Series::BatteryVoltage), 1), "30.00 V");
  // To the pixel: a column is about 16 ms at this span.
  EXPECT_NEAR(w.cursorText(1, 1).section(' ', 0, 0).toDouble(), -1.0, 0.05) << w.cursorText(1, 1).toStdString();
  EXPECT_EQ(w.cursorText(0, 1).size(), 12);  // HH:MM:SS.zzz
  // Clock time under the charts when asked: whole clock seconds, 2 s apart.
  w.setClockLabels(true);
  const QStringList labels = w.timeLabels();
  ASSERT_GE(labels.size(), 4);
  for (int i = 1; i < labels.size(); ++i)
    EXPECT_EQ(QTime::fromString(labels[i - 1], "HH:mm:ss").secsTo(QTime::fromString(labels[i], "HH:mm:ss")), 2)
        << labels.join(' ').toStdString();
  EXPECT_FALSE(static_cast<QValueAxis*>(w.chartView(3)->chart()->axes(Qt::Horizontal).first())->labelsVisible());
  w.setClockLabels(false);
  EXPECT_TRUE(w.timeLabels().isEmpty());
}

}  // namespace

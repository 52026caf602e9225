/*
 * Drives the real buttons and sliders with simulated mouse events and compares the exact bytes
 * that reach a recording port. The fixture wires the controls to the command object through
 * connectHandlers, so signals, handlers and frame encoding are exercised together. Reading the
 * port also empties it, so each comparison covers only what was written since the last read.
 * Lamps, pressed states, mode and dial pointers are checked beside the bytes. The word conversions
 * are also called directly for rounding and range.
 */
#include "operator_commands.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "../../port/testing/fake_channel.h"

using instruments::TLedButton;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A frame is a 0xAA marker, a command letter, the high and low data bytes, and 0xAA again. Mode
// frames use 'C' (0x43) as command, with the mode letter high and 0x20 low.
const Bytes kModeT{0xAA, 0x43, 0x54, 0x20, 0xAA};
const Bytes kModeV{0xAA, 0x43, 0x56, 0x20, 0xAA};
const Bytes kModeC{0xAA, 0x43, 0x43, 0x20, 0xAA};
const Bytes kModeP{0xAA, 0x43, 0x50, 0x20, 0xAA};
// Here 0x54 is the command, not the mode: the same letter 'T' stands in the second place for a
// voltage setpoint and in the third for voltage mode.
const Bytes kSetpoint0{0xAA, 0x54, 0x00, 0x00, 0xAA};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The command controls wired to the handlers as in the main window, on a
// recording port. Errors thrown by a handler are counted.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buttons are never shown, so they need an explicit size for the click at (30, 12) to land
    // in their middle.
    for (TLedButton* b : {&T, &V, &C}) b->resize(60, 25);
    consigne.ValueEnd = 36;
    consigne.ScalaPart = 9;
    consigne.resize(60, 300);
    consigne.applySettings();
    advance.ValueMin = -10;
    advance.ValueMax = 10;
    advance.ScalaPart = 9;
    advance.resize(193, 25);
    advance.applySettings();
    // The guard catches what a handler throws, since exceptions must not travel through Qt's
    // signal and event delivery.
    commands::connectHandlers(cmd, controls, [this](const std::function<void()>& h) {
      try {
        h();
      } catch (const std::exception&) {
        ++errors;
      }
    });
  }
  void click(TLedButton& b) { QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(30, 12)); }
  // Point of a voltage on the potentiometer (values chosen on whole pixels).
  QPoint voltAt(double v) const {
    const auto g = consigne.slideGeometry();
    // The scale maps a value to a widget coordinate, rounded to the nearest pixel. A value between
    // two pixels would come back slightly changed.
    return QPoint(g.slot.center().x(), static_cast<int>(std::lround(g.map.transform(v))));
  }
  void pressVoltage(double v) {
    QTest::mouseClick(&consigne, Qt::LeftButton, {}, voltAt(v));
  }
  // Pressed and lit are kept apart because they can differ: after a second click, V is raised yet
  // still lit.
  struct Lamps {
    bool tDown, tLit, vDown, vLit, cDown, cLit;
    bool operator==(const Lamps& o) const {
      return tDown == o.tDown && tLit == o.tLit && vDown == o.vDown && vLit == o.vLit &&
             cDown == o.cDown && cLit == o.cLit;
    }
  };
  Lamps lamps() const { return {T.Down(), T.LedOn(), V.Down(), V.LedOn(), C.Down(), C.LedOn()}; }

  FakeChannel port;
  commands::OperatingMode mode = 0;
  double lastRotorPhase = 0.0;
  TLedButton T, V, C;
  instruments::TPotiSlide consigne;
  instruments::TSlider advance;
  instruments::TMeter360 dial;
  commands::CommandControls controls{&T, &V, &C, &consigne, &advance, &dial};
  // Declared after the port, the mode, the phase and the controls, because it is built from
  // references to them and a copy of the control pointers. Moving it above them would use members
  // not yet constructed.
  commands::OperatorCommands cmd{port, mode, lastRotorPhase, controls};
  int errors = 0;
};

TEST_F(Commands, clickOnTheRaisedVoltageButtonWritesExactlyTenBytes) {
  // Starts away from 0 so that the reset by the voltage button can be seen.
  consigne.setValue(20);
  click(T);
  EXPECT_EQ(port.takeWritten(), cat({kModeT, kSetpoint0}));
  EXPECT_EQ(mode, 'T');
  EXPECT_EQ(consigne.Value(), 0);
  EXPECT_TRUE((lamps() == Lamps{true, true, false, false, false, false}));
}

TEST_F(Commands, everyRowOfTheModeButtonTable) {
  struct Step {
    TLedButton* button;
    Bytes bytes;
    commands::OperatingMode mode;
    Lamps after;
  };
  // The rows run in sequence on the same controls, each starting from the state the row before
  // left, so a step can't be moved or removed alone. In the fourth, V is already down: the click
  // raises it, Up writes idle and puts the lamp out, then Click writes speed mode and lights it
  // again.
  const std::vector<Step> steps{
      {&T, cat({kModeT, kSetpoint0}), 'T', {true, true, false, false, false, false}},
      {&T, kModeP, 'P', {false, false, false, false, false, false}},
      {&V, kModeV, 'V', {false, false, true, true, false, false}},
      {&V, cat({kModeP, kModeV}), 'V', {false, false, false, true, false, false}},
      {&V, kModeV, 'V', {false, false, true, true, false, false}},  // third click presses it again
      {&C, kModeC, 'C', {false, false, false, false, true, true}},
      {&C, cat({kModeP, kModeC}), 'C', {false, false, false, false, false, true}},
      {&T, cat({kModeT, kSetpoint0}), 'T', {true, true, false, false, false, false}},
      {&V, kModeV, 'V', {false, false, true, true, false, false}},  // T raised without a frame of its own
  };
  int i = 0;
  for (const Step& s : steps) {
    click(*s.button);
    EXPECT_EQ(port.takeWritten(), s.bytes) << "step " << i;
    EXPECT_EQ(mode, s.mode) << "step " << i;
    EXPECT_TRUE(lamps() == s.after) << "step " << i;
    ++i;
  }
}

TEST_F(Commands, doubleClicksCountAsTwoClicks) {
  auto doubleClick = [](TLedButton& b) {
    // Qt delivers a double click as press, release, double-click, release: the third event takes
    // the place of the second press, and the button must treat it as one.
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                           QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
      // The last arguments are the button that caused the event and the buttons still held, hence
      // none on a release.
      QMouseEvent e(t, QPointF(30, 12), b.mapToGlobal(QPointF(30, 12)), Qt::LeftButton,
                    t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&b, &e);
    }
  };
  doubleClick(T);
  // The first click presses T and writes mode and zero setpoint; the second raises it and writes
  // idle.
  EXPECT_EQ(port.takeWritten(), cat({kModeT, kSetpoint0, kModeP}));
  EXPECT_EQ(mode, 'P');
  EXPECT_FALSE(T.Down());
  EXPECT_FALSE(T.LedOn());
  doubleClick(V);
  // The second click raises V, which writes idle and then speed mode again, so the double click
  // ends in 'V' and not in idle.
  EXPECT_EQ(port.takeWritten(), cat({kModeV, kModeP, kModeV}));
  EXPECT_EQ(mode, 'V');
}

TEST_F(Commands, rightAndMiddlePressesToggleModeButtonsLikeTheLeft) {
  QTest::mouseClick(&T, Qt::RightButton, {}, QPoint(30, 12));
  EXPECT_EQ(port.takeWritten(), cat({kModeT, kSetpoint0}));
  QTest::mouseClick(&T, Qt::MiddleButton, {}, QPoint(30, 12));
  EXPECT_EQ(port.takeWritten(), kModeP);
}

TEST_F(Commands, voltageSetpointFramesInVoltageModeOnly) {
  const struct {
    double volts;
    Bytes frame;
  } cases[] = {{36, {0xAA, 0x54, 0x03, 0xFF, 0xAA}},
               {18, {0xAA, 0x54, 0x02, 0x00, 0xAA}},
               {6, {0xAA, 0x54, 0x00, 0xAA, 0xAA}},
               {9, {0xAA, 0x54, 0x01, 0x00, 0xAA}},
               {0, {0xAA, 0x54, 0x00, 0x00, 0xAA}}};
  // The expected word is rebuilt from the frame's two data bytes: 0x03 and 0xFF make 1023. The 6 V
  // case rounds 170.5 down to 170, which is 0xAA, so a data byte may equal the marker.
  for (const auto& c : cases) {
    EXPECT_EQ(commands::OperatorCommands::voltageWord(c.volts, 36),
              (c.frame[2] << 8) | c.frame[3]) << c.volts;
  }
  // In mode 0, 'P', 'V' and 'C' the slider sends nothing.
  pressVoltage(18);
  click(V);
  port.takeWritten();
  pressVoltage(9);
  click(C);
  port.takeWritten();
  pressVoltage(27);
  EXPECT_TRUE(port.takeWritten().empty());
  // After the voltage button the slider stands at 0, and the next change sends.
  click(T);
  port.takeWritten();
  // The click on T put the slider back, since the presses made in the other modes had moved it.
  EXPECT_EQ(consigne.Value(), 0);
  pressVoltage(36);
  EXPECT_EQ(port.takeWritten(), (Bytes{0xAA, 0x54, 0x03, 0xFF, 0xAA}));
  // Pressing above the top while already at 36 sends 1023 again.
  QTest::mouseClick(&consigne, Qt::LeftButton, {}, voltAt(36) - QPoint(0, 15));
  EXPECT_EQ(port.takeWritten(), (Bytes{0xAA, 0x54, 0x03, 0xFF, 0xAA}));
  // A drag sends one frame per change, each with the value reached.
  QTest::mousePress(&consigne, Qt::LeftButton, {}, voltAt(36));
  QTest::mouseMove(&consigne, voltAt(18));
  QTest::mouseMove(&consigne, voltAt(0));
  QTest::mouseRelease(&consigne, Qt::LeftButton, {}, voltAt(0));
  const Bytes drag = port.takeWritten();
  // Two frames, for the changes to 18 and to 0; the press on the value already held adds none.
  ASSERT_EQ(drag.size(), 10u);
  EXPECT_EQ(Bytes(drag.end() - 5, drag.end()), kSetpoint0);
  // Voltage button clicked again: idle, the slider keeps its value and is mute.
  pressVoltage(18);
  port.takeWritten();
  click(T);
  EXPECT_EQ(port.takeWritten(), kModeP);
  EXPECT_NE(consigne.Value(), 0);
  pressVoltage(9);
  EXPECT_TRUE(port.takeWritten().empty());
}

TEST_F(Commands, phaseAdvanceSendsOneFrameAtTheReleaseAndMovesTheSecondPointer) {
  const struct {
    double degrees;
    Bytes frame;
  } cases[] = {{10, {0xAA, 0x42, 0x55, 0x55, 0xAA}},  {-10, {0xAA, 0x42, 0xAA, 0xAB, 0xAA}},
               {5, {0xAA, 0x42, 0x2A, 0xAB, 0xAA}},   {0.5, {0xAA, 0x42, 0x04, 0x44, 0xAA}},
               {0, {0xAA, 0x42, 0x00, 0x00, 0xAA}},   {-1, {0xAA, 0x42, 0xF7, 0x77, 0xAA}}};
  // Negative words are sent as the low 16 bits in two's complement: -1 degree gives -2184.53,
  // rounded to -2185, which is 0xF777.
  for (const auto& c : cases) {
    advance.setValue(c.degrees);
    // Setting the value from code raises no event, so the handler is called by hand.
    cmd.Avance_PhaseChanged();
    EXPECT_EQ(port.takeWritten(), c.frame) << c.degrees;
  }
  advance.setValue(0);
  // Close enough to 360 that the added advance takes the sum past a full turn.
  lastRotorPhase = 355;
  const auto g = advance.slideGeometry();
  const int y = g.slot.center().y();
  auto x = [&](double v) { return static_cast<int>(std::lround(g.map.transform(v))); };
  QTest::mousePress(&advance, Qt::LeftButton, {}, QPoint(x(5), y));
  // Compared with the slider's own value rather than 5, because the pressed pixel may stand for a
  // value slightly off 5.
  EXPECT_NEAR(dial.Value2(), 355 + advance.Value(), 1e-9);
  // 30 pixels past the end of the scale still gives the maximum, 10, hence 365 on the dial.
  QTest::mouseMove(&advance, QPoint(x(10) + 30, y));
  EXPECT_DOUBLE_EQ(dial.Value2(), 365);  // passed on unwrapped
  // The drag has only moved the pointer so far; the frame comes with the release.
  EXPECT_TRUE(port.takeWritten().empty());
  QTest::mouseRelease(&advance, Qt::LeftButton, {}, QPoint(x(10) + 30, y));
  EXPECT_EQ(port.takeWritten(), (Bytes{0xAA, 0x42, 0x55, 0x55, 0xAA}));
  EXPECT_DOUBLE_EQ(dial.Value1(), 0);  // the first pointer is not touched
  // A press on the current value and its release send nothing.
  QTest::mouseClick(&advance, Qt::LeftButton, {}, QPoint(x(10), y));
  EXPECT_TRUE(port.takeWritten().empty());
  // Sent whatever the mode: here mode 0.
  EXPECT_EQ(mode, 0);
}

TEST_F(Commands, withNoPortOpenTheControlsChangeAndNothingIsWritten) {
  port.open = false;
  click(T);
  pressVoltage(18);
  click(V);
  advance.setValue(3);
  cmd.Avance_PhaseChanged();
  EXPECT_TRUE(port.written.empty());
  EXPECT_EQ(mode, 'V');
  // V cleared T's lamp and pressed state although no frame could leave: the controls don't depend
  // on the port.
  EXPECT_TRUE((lamps() == Lamps{false, false, true, true, false, false}));
  // T had reset the slider to 0, so a value other than 0 shows that the press at 18 still moved
  // it.
  EXPECT_NE(consigne.Value(), 0);
}

TEST_F(Commands, roundingsOutsideTheInt32RangeRaiseRangeErrorAndSendNothing) {
  // 1e7 degrees would be about 2.18e10 counts, ten times past the signed 32-bit limit of about
  // 2.15e9.
  EXPECT_THROW(commands::OperatorCommands::phaseAdvanceWord(1e7), wire::RangeError);
  EXPECT_THROW(commands::OperatorCommands::voltageWord(1, 0), wire::RangeError);  // infinite
  EXPECT_EQ(commands::OperatorCommands::phaseAdvanceWord(-10), -21845);
}

}  // namespace

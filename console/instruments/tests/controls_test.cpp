#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <type_traits>
#include <gtest/gtest.h>

#include "controls.h"

using namespace instruments;

namespace {

// A double click as the window system delivers it: press, release, then a
// double-click event in place of the second press, and its release.
void doubleClick(QWidget* w, Qt::MouseButton b, QPoint pos) {
  const QPointF local(pos), global(w->mapToGlobal(pos));
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                         QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held = t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
    QMouseEvent e(t, local, global, b, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
}

struct ButtonSpies {
  QSignalSpy down, up, click;
  explicit ButtonSpies(TLedButton& b)
      : down(&b, &TLedButton::OnDown), up(&b, &TLedButton::OnUp), click(&b, &TLedButton::onClick) {}
};

TEST(LedButton, everyButtonPressTogglesAndEveryReleaseClicks) {
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    TLedButton b;
    b.resize(60, 25);
    ButtonSpies s(b);
    bool downSeenInHandler = false;
    QObject::connect(&b, &TLedButton::OnDown, [&] { downSeenInHandler = b.Down(); });
    QTest::mousePress(&b, button, {}, QPoint(30, 12));
    EXPECT_TRUE(b.Down());
    EXPECT_TRUE(downSeenInHandler);
    EXPECT_EQ(s.down.count(), 1);
    EXPECT_EQ(s.click.count(), 0);
    QTest::mouseRelease(&b, button, {}, QPoint(30, 12));
    EXPECT_EQ(s.click.count(), 1);
    QTest::mouseClick(&b, button, {}, QPoint(30, 12));
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(s.up.count(), 1);
    EXPECT_EQ(s.click.count(), 2);
    EXPECT_FALSE(b.LedOn());  // pressing never touches the lamp
  }
}

TEST(LedButton, doubleClickCountsAsTwoPresses) {
  TLedButton b;
  b.resize(60, 25);
  ButtonSpies s(b);
  doubleClick(&b, Qt::LeftButton, QPoint(30, 12));
  EXPECT_EQ(s.down.count(), 1);
  EXPECT_EQ(s.up.count(), 1);
  EXPECT_FALSE(b.Down());
  EXPECT_EQ(s.click.count(), 2);
}

TEST(LedButton, leftPressKeepsTheMouseOtherButtonsDoNot) {
  TLedButton b;
  b.resize(60, 25);
  ButtonSpies s(b);
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(30, 12));
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(300, 200));
  EXPECT_EQ(s.click.count(), 1);
  QTest::mousePress(&b, Qt::RightButton, {}, QPoint(30, 12));
  QTest::mouseRelease(&b, Qt::RightButton, {}, QPoint(300, 200));
  EXPECT_EQ(s.click.count(), 1);
  EXPECT_EQ(s.down.count() + s.up.count(), 2);
}

TEST(LedButton, codeAndKeysRaiseNothing) {
  TLedButton b;
  b.resize(60, 25);
  ButtonSpies s(b);
  b.setDown(true);
  b.setLedOn(true);
  b.setDown(false);
  QTest::keyClick(&b, Qt::Key_Space);
  QTest::keyClick(&b, Qt::Key_Return);
  EXPECT_EQ(s.down.count() + s.up.count() + s.click.count(), 0);
  EXPECT_EQ(b.focusPolicy(), Qt::NoFocus);
}

TEST(LedButton, captionFollowsDownNotTheLamp) {
  TLedButton b;
  b.Caption = "Communication OFF";
  b.Caption1 = "Communication ON";
  EXPECT_EQ(b.shownCaption(), "Communication OFF");
  b.setLedOn(true);
  EXPECT_EQ(b.shownCaption(), "Communication OFF");
  b.setDown(true);
  EXPECT_EQ(b.shownCaption(), "Communication ON");
}

// A voltage potentiometer: 0 at the bottom, 36 at the top.
class PotiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    poti.ValueStart = 0;
    poti.ValueEnd = 36;
    poti.ScalaPart = 9;
    poti.Caption = "Tension";
    poti.resize(60, 300);
    poti.applySettings();
  }
  QPoint at(double v) const {
    const auto g = poti.slideGeometry();
    return QPoint(g.slot.center().x(), static_cast<int>(std::lround(g.map.transform(v))));
  }
  TPotiSlide poti;
  QSignalSpy changing{&poti, &TPotiSlide::onChanging};
  QSignalSpy changed{&poti, &TPotiSlide::onChanged};
};

TEST_F(PotiTest, leftPressSetsTheValueAndReleaseReportsTheChange) {
  QTest::mousePress(&poti, Qt::LeftButton, {}, at(18));
  EXPECT_DOUBLE_EQ(poti.Value(), poti.slideGeometry().map.invTransform(at(18).y()));
  EXPECT_NEAR(poti.Value(), 18, 0.15);  // within a pixel of travel
  EXPECT_EQ(changing.count(), 1);
  EXPECT_EQ(changed.count(), 0);
  QTest::mouseRelease(&poti, Qt::LeftButton, {}, at(18));
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(PotiTest, pressOnTheCurrentValueDoesNothing) {
  QTest::mouseClick(&poti, Qt::LeftButton, {}, at(0));
  EXPECT_EQ(changing.count(), 0);
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(PotiTest, pressBeyondTheEndRaisesEvenAtTheEnd) {
  poti.setValue(36);
  const QPoint above(at(36).x(), at(36).y() - 20);
  QTest::mouseClick(&poti, Qt::LeftButton, {}, above);
  EXPECT_EQ(poti.Value(), 36);
  EXPECT_EQ(changing.count(), 1);
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(PotiTest, otherButtonsModifiersAndDoubleClicksDoNothing) {
  QTest::mouseClick(&poti, Qt::RightButton, {}, at(20));
  QTest::mouseClick(&poti, Qt::MiddleButton, {}, at(20));
  for (auto mod : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier})
    QTest::mouseClick(&poti, Qt::LeftButton, mod, at(20));
  QTest::keyClick(&poti, Qt::Key_Up);
  EXPECT_EQ(poti.Value(), 0);
  EXPECT_EQ(changing.count() + changed.count(), 0);
  // The first press of a double click acts; its second press does not.
  doubleClick(&poti, Qt::LeftButton, at(20));
  EXPECT_EQ(changing.count(), 1);
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(PotiTest, dragFollowsThePointerOutsideAndClamps) {
  QTest::mousePress(&poti, Qt::LeftButton, {}, at(4));
  QTest::mouseMove(&poti, at(8));
  QTest::mouseMove(&poti, at(8));  // no change, no event
  QTest::mouseMove(&poti, QPoint(at(0).x() + 200, at(36).y() - 100));
  QTest::mouseMove(&poti, QPoint(at(0).x() + 200, at(36).y() - 150));  // clamped: unchanged
  EXPECT_EQ(poti.Value(), 36);
  EXPECT_EQ(changing.count(), 3);
  QTest::mouseRelease(&poti, Qt::LeftButton, {}, QPoint(500, -50));
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(PotiTest, valueFromCodeIsClampedAndSilent) {
  poti.setValue(50);
  EXPECT_EQ(poti.Value(), 36);
  poti.setValue(-3);
  EXPECT_EQ(poti.Value(), 0);
  EXPECT_EQ(changing.count() + changed.count(), 0);
  EXPECT_EQ(poti.cursor().shape(), Qt::SizeVerCursor);
}

// Gestures mixing buttons and modifiers, on both slides. Steps: 'L' left
// press, 'S' left press with Shift, 'C' with Ctrl, 'R' right press, 'M' middle
// press, 'r' right release, 'm' middle release, 'l' left release, digits move
// the pointer to that tenth of the travel (with whatever buttons are held).
// The value stands at the start of the travel and the pointer at 0.2 of it; the value after the steps and the
// events raised are checked.
template <class Slide>
struct SlideRig {
  Slide slide;
  QSignalSpy changing, changed;
  Qt::MouseButtons held;
  QPoint atTenth(int tenth) const {
    const auto g = slide.slideGeometry();
    const double v = g.map.v0 + (g.map.v1 - g.map.v0) * tenth / 10.0;
    const int along = static_cast<int>(std::lround(g.map.transform(v)));
    const int across = std::is_same_v<Slide, TPotiSlide> ? g.slot.center().x() : g.slot.center().y();
    return std::is_same_v<Slide, TPotiSlide> ? QPoint(across, along) : QPoint(along, across);
  }
  double valueAtTenth(int tenth) const {
    const auto g = slide.slideGeometry();
    const QPoint p = atTenth(tenth);
    return g.map.invTransform(std::is_same_v<Slide, TPotiSlide> ? p.y() : p.x());
  }
  void send(QEvent::Type t, Qt::MouseButton b, Qt::KeyboardModifiers mods, QPoint pos) {
    if (t == QEvent::MouseButtonPress) held |= b;
    if (t == QEvent::MouseButtonRelease) held &= ~Qt::MouseButtons(b);
    QMouseEvent e(t, QPointF(pos), QPointF(slide.mapToGlobal(pos)), b, held, mods);
    QApplication::sendEvent(&slide, &e);
  }
  void run(const char* steps) {
    QPoint pos = atTenth(2);
    for (const char* s = steps; *s; ++s) {
      const char c = *s;
      if (c >= '0' && c <= '9') {
        pos = atTenth(c - '0');
        send(QEvent::MouseMove, Qt::NoButton, {}, pos);
      } else if (c == 'L' || c == 'S' || c == 'C') {
        const Qt::KeyboardModifiers mods = c == 'S' ? Qt::ShiftModifier : c == 'C' ? Qt::ControlModifier : Qt::NoModifier;
        send(QEvent::MouseButtonPress, Qt::LeftButton, mods, pos);
      } else if (c == 'R' || c == 'M') {
        send(QEvent::MouseButtonPress, c == 'R' ? Qt::RightButton : Qt::MiddleButton, {}, pos);
      } else {
        const Qt::MouseButton b = c == 'l' ? Qt::LeftButton : c == 'r' ? Qt::RightButton : Qt::MiddleButton;
        send(QEvent::MouseButtonRelease, b, {}, pos);
      }
    }
  }
  explicit SlideRig(void (*setUp)(Slide&)) : changing(&slide, changingSignal()), changed(&slide, changedSignal()) {
    setUp(slide);
  }
  static auto changingSignal() {
    if constexpr (std::is_same_v<Slide, TPotiSlide>) return &TPotiSlide::onChanging;
    else return &TSlider::OnChanging;
  }
  static auto changedSignal() {
    if constexpr (std::is_same_v<Slide, TPotiSlide>) return &TPotiSlide::onChanged;
    else return &TSlider::OnChanged;
  }
};

const struct GestureCase {
  const char* steps;
  int endTenth;  // where the value ends, in tenths of the travel; -1: untouched
  int changing, changed;
} kGestures[] = {
    {"L5l", 5, 2, 1},          // press at 0.2, drag to 0.5, release
    {"L3Rr5l", 5, 3, 1},       // a right click during the drag neither cancels nor ends it
    {"L3R4r5l", 5, 3, 1},      // moves with two buttons held do not follow; then it goes on
    {"L3Mm7l", 7, 3, 1},
    {"L3RM6mr8l", 8, 3, 1},
    {"L3R5rl", 3, 2, 1},       // released where it stood after the last followed move
    {"L5r7m8l", 8, 4, 1},      // stray releases of other buttons end nothing
    {"R5r", -1, 0, 0},         // right, middle, Shift and Ctrl gestures do nothing
    {"M5m", -1, 0, 0},
    {"S5l", -1, 0, 0},
    {"C5l", -1, 0, 0},
    {"RL5lr", -1, 0, 0},       // a left press while another button is held starts nothing
};

void setUpVoltage(TPotiSlide& p) {
  p.ValueStart = 0;
  p.ValueEnd = 36;
  p.ScalaPart = 9;
  p.resize(60, 300);
  p.applySettings();
  p.setValue(0);  // the start of the travel, tenth 0
}
void setUpAdvance(TSlider& s) {
  s.ValueMin = -10;
  s.ValueMax = 10;
  s.ScalaPart = 9;
  s.CaptionMin = "-10\u00B0";
  s.CaptionMax = "10\u00B0";
  s.resize(193, 25);
  s.applySettings();
  s.setValue(-10);  // the start of the travel, tenth 0
}

template <class Slide>
void checkGestures(void (*setUp)(Slide&)) {
  for (const GestureCase& c : kGestures) {
    SlideRig<Slide> rig(setUp);
    const double start = rig.slide.Value();
    rig.run(c.steps);
    EXPECT_DOUBLE_EQ(rig.slide.Value(), c.endTenth < 0 ? start : rig.valueAtTenth(c.endTenth)) << c.steps;
    EXPECT_EQ(rig.changing.count(), c.changing) << c.steps;
    EXPECT_EQ(rig.changed.count(), c.changed) << c.steps;
  }
}

TEST(SlideGestures, otherButtonsDuringADragNeitherCancelNorEndIt_potentiometer) {
  checkGestures<TPotiSlide>(setUpVoltage);
}
TEST(SlideGestures, otherButtonsDuringADragNeitherCancelNorEndIt_slider) {
  checkGestures<TSlider>(setUpAdvance);
}

TEST(Slider, positionIsTheNearestMarkHalvesToEven) {
  TSlider s;
  s.ValueMin = -10;
  s.ValueMax = 10;
  s.ScalaPart = 9;
  s.applySettings();
  const struct {
    double v;
    int position;
  } cases[] = {{0, 4}, {-10, 0}, {10, 9}, {1.2, 5}, {-1.2, 4}, {-3.5, 3}, {9.0, 9}, {7.0, 8}};
  for (const auto& c : cases) {
    s.setValue(c.v);
    EXPECT_EQ(s.Position(), c.position) << c.v;
  }
}

TEST(Slider, dragSendsChangingEachStepAndChangedOnceAtRelease) {
  TSlider s;
  setUpAdvance(s);
  s.setValue(0);
  QSignalSpy changing(&s, &TSlider::OnChanging), changed(&s, &TSlider::OnChanged);
  const auto g = s.slideGeometry();
  const int y = g.slot.center().y();
  const int x0 = static_cast<int>(g.map.transform(0));
  EXPECT_EQ(g.map.transform(0), x0);  // the rest position is a whole pixel
  QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(x0, y));  // on the current value
  EXPECT_EQ(changing.count() + changed.count(), 0);
  QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(x0, y));
  QTest::mouseMove(&s, QPoint(x0 + 10, y));
  QTest::mouseMove(&s, QPoint(x0 + 400, y));
  EXPECT_EQ(s.Value(), 10);
  QTest::mouseMove(&s, QPoint(x0, y));  // and back to where it started
  EXPECT_EQ(s.Value(), 0);
  EXPECT_EQ(changing.count(), 3);
  EXPECT_EQ(changed.count(), 0);
  QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(x0, y));
  EXPECT_EQ(changed.count(), 1);  // changed and brought back still counts
}

// Keys typed into the wheel diameter field (10 to 1000, one decimal, 70.0),
// each case from a fresh focus: characters are typed as they stand, '\n' is
// Return, '\t' is Tab, '^' a Shift key pressed and released alone, '~' Ctrl
// alone, '!' Alt alone, '<' the left arrow.
TEST(NumEditWidget, keyboardCasesOfTheWheelDiameter) {
  const struct {
    const char* keys;
    double value;
    const char* text;
    int beeps;
    bool focusStays;
  } cases[] = {
      {"5\t", 70, "5", 1, true},             // out of range on leaving: refused
      {"5\n", 10, "10.0", 0, true},          // clamped on Enter
      {"2e3\n", 1000, "1000.0", 0, true},
      {"2^E3\n", 1000, "1000.0", 0, true},   // Shift for the capital E does not beep
      {"~!^", 70, "70.0", 0, true},          // modifiers alone type nothing, beep nothing
      {"x", 70, "70.0", 1, true},
      {"<", 70, "70.0", 1, true},            // a key the field ignores
      {"1e\n", 70, "70.0", 1, true},
      {"250\t", 250, "250.0", 0, false},
      {"15\n2", 15, "15.02", 0, true},       // after Enter the text is not blanked again
      {"15\n2\n", 15.02, "15.0", 0, true},
  };
  for (const auto& c : cases) {
    QWidget window;
    TNumEdit field(&window);
    TNumEdit next(&window);
    field.setRange(10, 1000);
    field.setDigits(1);
    field.setValueFloat(70);
    field.setGeometry(0, 0, 49, 30);
    next.setGeometry(0, 40, 49, 30);
    int beeps = 0;
    field.beep = [&] { ++beeps; };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field.setFocus();
    for (const char* k = c.keys; *k; ++k) {
      switch (*k) {
        case '\n': QTest::keyClick(&field, Qt::Key_Return); break;
        case '\t': QTest::keyClick(&field, Qt::Key_Tab); break;
        case '^': QTest::keyClick(&field, Qt::Key_Shift); break;
        case '~': QTest::keyClick(&field, Qt::Key_Control); break;
        case '!': QTest::keyClick(&field, Qt::Key_Alt); break;
        case '<': QTest::keyClick(&field, Qt::Key_Left); break;
        default: QTest::keyClicks(&field, QString(QChar(*k)));
      }
    }
    EXPECT_EQ(field.ValueFloat(), c.value) << c.keys;
    EXPECT_EQ(field.text(), c.text) << c.keys;
    EXPECT_EQ(beeps, c.beeps) << c.keys;
    EXPECT_EQ(field.hasFocus(), c.focusStays) << c.keys;
  }
}

}  // namespace

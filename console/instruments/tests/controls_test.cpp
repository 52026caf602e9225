#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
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
  s.ValueMin = -10;
  s.ValueMax = 10;
  s.ScalaPart = 9;
  s.CaptionMin = "-10\u00B0";
  s.CaptionMax = "10\u00B0";
  s.resize(193, 25);
  s.applySettings();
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

TEST(NumEditWidget, keyboardCasesOfTheWheelDiameter) {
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
  EXPECT_EQ(field.text(), "70.0");

  QTest::keyClicks(&field, "5");
  QTest::keyClick(&field, Qt::Key_Tab);
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(field.hasFocus());
  EXPECT_EQ(field.ValueFloat(), 70);

  QTest::keyClick(&field, Qt::Key_Return);  // "5" entered: clamped to 10
  EXPECT_EQ(field.ValueFloat(), 10);
  EXPECT_EQ(field.text(), "10.0");
  QTest::keyClicks(&field, "2e3");
  QTest::keyClick(&field, Qt::Key_Enter);
  EXPECT_EQ(field.ValueFloat(), 1000);
  QTest::keyClicks(&field, "x");
  EXPECT_EQ(beeps, 2);
  EXPECT_EQ(field.text(), "1000.0");
  QTest::keyClicks(&field, "1e");
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(beeps, 3);
  EXPECT_EQ(field.text(), "1000.0");
  QTest::keyClicks(&field, "250");
  QTest::keyClick(&field, Qt::Key_Tab);
  EXPECT_EQ(field.ValueFloat(), 250);
  EXPECT_TRUE(next.hasFocus());
}

}  // namespace

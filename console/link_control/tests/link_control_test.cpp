#include "link_control.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "pty_pair.h"

using instruments::TLedButton;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Bytes kLinkOn{0xAA, 0x50, 0x01, 0x01, 0xAA};
const Bytes kLinkOff{0xAA, 0x50, 0x00, 0x00, 0xAA};

// The menu, the communication button and the command controls around a real
// serial port; "Com1" and "Com2" are two pseudo-terminals.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    com1 = std::make_unique<testsupport::PtyPair>();
    com2 = std::make_unique<testsupport::PtyPair>();
    qputenv("BRENVIK_COM1", QByteArray::fromStdString(com1->slavePath()));
    qputenv("BRENVIK_COM2", QByteArray::fromStdString(com2->slavePath()));
    comm.resize(201, 33);
    for (TLedButton* b : {&T, &V, &C}) b->resize(60, 25);
    for (auto* s : {&sT, &sV, &sC}) {
      s->ValueEnd = 36;
      s->applySettings();
    }
    link = std::make_unique<link_control::LinkControl>(port, mode, controls);
    link_control::connectHandlers(*link, controls, [](const std::function<void()>& h) { h(); });
  }
  void TearDown() override {
    qunsetenv("BRENVIK_COM1");
    qunsetenv("BRENVIK_COM2");
  }
  void press(TLedButton& b) { QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(50, 10)); }
  bool restingCommands() const {
    for (const TLedButton* b : {&T, &V, &C})
      if (b->Down() || b->LedOn()) return false;
    return sT.Value() == 0 && sV.Value() == 0 && sC.Value() == 0;
  }

  std::unique_ptr<testsupport::PtyPair> com1, com2;
  SerialPort port;
  commands::OperatingMode mode = 0;
  QAction COM11{"COM1"}, COM21{"COM2"};
  TLedButton comm, T, V, C;
  instruments::TPotiSlide sT, sV, sC;
  link_control::LinkControls controls{&COM11, &COM21, &comm, &T, &V, &C, &sT, &sV, &sC};
  std::unique_ptr<link_control::LinkControl> link;
};

TEST_F(LinkTest, menuItemsOpenAndCloseThePortWithTheirCheckMarks) {
  EXPECT_EQ(COM11.statusTip().toStdString(), com1->slavePath());
  COM11.trigger();
  EXPECT_TRUE(port.isOpen());
  EXPECT_TRUE(COM11.isChecked());
  EXPECT_FALSE(COM21.isChecked());
  // The other item changes nothing while one is checked.
  COM21.trigger();
  EXPECT_TRUE(COM11.isChecked());
  EXPECT_FALSE(COM21.isChecked());
  EXPECT_TRUE(port.isOpen());
  port.WriteByte(0x11);
  EXPECT_EQ(com1->receive(1), Bytes{0x11});  // still on COM1
  COM11.trigger();
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(COM11.isChecked());
  COM21.trigger();
  EXPECT_TRUE(COM21.isChecked());
  COM11.trigger();
  EXPECT_FALSE(COM11.isChecked());
  EXPECT_TRUE(COM21.isChecked());
}

TEST_F(LinkTest, aDeviceThatCannotBeOpenedLeavesTheItemUnchecked) {
  QTemporaryDir dir;
  qputenv("BRENVIK_COM1", dir.filePath("nothing").toLocal8Bit());
  COM11.trigger();
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(COM11.isChecked());
  // The port held by another program fails the same way; COM2 may then succeed.
  SerialPort other;
  other.SetComName("Com2");
  ASSERT_EQ(other.Open(), 0);
  COM21.trigger();
  EXPECT_FALSE(COM21.isChecked());
  other.Close();
  COM21.trigger();
  EXPECT_TRUE(COM21.isChecked());
}

TEST_F(LinkTest, switchOnWithoutAPortIsRefusedSilently) {
  press(comm);
  EXPECT_FALSE(comm.Down());
  EXPECT_FALSE(comm.LedOn());
  EXPECT_TRUE(com1->drain().empty());
}

TEST_F(LinkTest, switchOnAndOffWriteExactlyTheirFramesAndOffRestsTheCommands) {
  COM11.trigger();
  press(comm);
  EXPECT_TRUE(comm.Down());
  EXPECT_TRUE(comm.LedOn());
  EXPECT_EQ(com1->receive(5), kLinkOn);
  // Some command state to be reset.
  T.setDown(true);
  T.setLedOn(true);
  V.setLedOn(true);
  sT.setValue(20);
  sV.setValue(30);
  sC.setValue(5);
  mode = 'T';
  QSignalSpy changing(&sT, &instruments::TPotiSlide::onChanging);
  QSignalSpy tUp(&T, &TLedButton::OnUp);
  QTest::mouseClick(&comm, Qt::RightButton, {}, QPoint(50, 10));  // any button toggles
  EXPECT_FALSE(comm.Down());
  EXPECT_FALSE(comm.LedOn());
  EXPECT_EQ(com1->drain(), kLinkOff);  // and nothing else
  EXPECT_EQ(mode, 'P');
  EXPECT_TRUE(restingCommands());
  EXPECT_EQ(changing.count() + tUp.count(), 0);
}

TEST_F(LinkTest, closingTheCheckedPortSwitchesOffWithoutAFrame) {
  COM11.trigger();
  press(comm);
  com1->receive(5);
  T.setDown(true);
  T.setLedOn(true);
  mode = 'T';
  COM11.trigger();
  EXPECT_FALSE(comm.Down());
  EXPECT_FALSE(comm.LedOn());
  EXPECT_TRUE(com1->drain().empty());
  EXPECT_EQ(mode, 'T');  // commands keep their state
  EXPECT_TRUE(T.Down());
}

TEST_F(LinkTest, losingTheDeviceUnchecksTheItemAndLowersTheSwitch) {
  COM11.trigger();
  press(comm);
  com1->receive(5);
  com1->closeMaster();
  QElapsedTimer t;
  t.start();
  while (port.isOpen() && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(COM11.isChecked());
  EXPECT_FALSE(comm.Down());
  EXPECT_FALSE(comm.LedOn());
  // The operator can open the other port at once.
  COM21.trigger();
  EXPECT_TRUE(COM21.isChecked());
}

// What the menu draws left of each item's text: nothing for an unchecked
// item, a mark for the checked one.
bool marksArea(QMenu& menu, QAction* item) {
  const QImage img = menu.grab().toImage();
  const QRect row = menu.actionGeometry(item);
  const QRgb ground = img.pixel(row.left() + 1, row.center().y());
  for (int y = row.top() + 1; y < row.bottom(); ++y)
    for (int x = row.left() + 1; x < row.left() + row.height(); ++x)
      if (img.pixel(x, y) != ground) return true;
  return false;
}

TEST_F(LinkTest, onlyTheCheckedItemShowsAMark) {
  QMenu menu;
  menu.addAction(&COM11);
  menu.addAction(&COM21);
  menu.show();
  EXPECT_FALSE(marksArea(menu, &COM11));
  EXPECT_FALSE(marksArea(menu, &COM21));
  COM11.trigger();
  ASSERT_TRUE(link->com1Checked());
  EXPECT_TRUE(marksArea(menu, &COM11));
  EXPECT_FALSE(marksArea(menu, &COM21));
  COM21.trigger();  // refused while COM1 is open
  EXPECT_FALSE(marksArea(menu, &COM21));
  COM11.trigger();  // closed
  EXPECT_FALSE(marksArea(menu, &COM11));
}

}  // namespace

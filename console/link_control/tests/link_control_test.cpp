/*
 * Exercises the port menu and the communication switch with real widgets and pseudo-terminals,
 * checking both what the screen shows and which bytes reach the far end. A fixture points two
 * environment variables at the terminals, builds the link control around them and feeds it a port
 * list of its own. Tests act as the operator does, by triggering items, clicking the switch or
 * announcing that the menu opens, then read the master side. Loss and reopening arrive through the
 * event loop, so tests of them must keep it running. A derived fixture puts COM1 behind a symbolic
 * link, which lets a lost device come back at the same path.
 */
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
// Compared with everything drained from the terminal, so a second stop frame or any stray byte
// fails the test.
const Bytes kLinkOff{0xAA, 0x50, 0x00, 0x00, 0xAA};

// The menu, the communication button and the command controls around a real
// serial port; "Com1" and "Com2" are two pseudo-terminals.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    com1 = std::make_unique<testsupport::PtyPair>();
    com2 = std::make_unique<testsupport::PtyPair>();
    // Must be set before the link control is built: its constructor calls showChecks, which
    // already resolves both names to paths for the tips.
    qputenv("BRENVIK_COM1", QByteArray::fromStdString(com1->slavePath()));
    qputenv("BRENVIK_COM2", QByteArray::fromStdString(com2->slavePath()));
    // press() clicks at (50, 10), so that point has to lie inside both the switch and the mode
    // buttons.
    comm.resize(201, 33);
    for (TLedButton* b : {&T, &V, &C}) b->resize(60, 25);
    for (auto* s : {&sT, &sV, &sC}) {
      // The tests set setpoints between 5 and 30, which this range has to hold.
      s->ValueEnd = 36;
      s->applySettings();
    }
    link = std::make_unique<link_control::LinkControl>(port, mode, controls);
    link->listPorts = [this] { return listed; };  // never the machine's own ports
    link_control::connectHandlers(*link, controls, [](const std::function<void()>& h) { h(); });
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a path left here would reach the tests that
    // run next.
    qunsetenv("BRENVIK_COM1");
    qunsetenv("BRENVIK_COM2");
  }
  void press(TLedButton& b) { QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(50, 10)); }
  bool restingCommands() const {
    // Lamp and position are checked apart, because a button can be lit without being down, as V is
    // in the switch-off test.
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
  QMenu portMenu;
  // Filled by position, so the order must follow LinkControls. The last member, window, stays
  // null, and connectHandlers then installs no Escape filter.
  link_control::LinkControls controls{&COM11, &COM21, &comm, &T, &V, &C, &sT, &sV, &sC, &portMenu};
  // Read afresh at each refresh: a test changes it, then emits aboutToShow to have the menu
  // rebuilt.
  std::vector<link_control::PortEntry> listed;  // what "the system" reports
  // Declared last so that it is destroyed first, while the port and the mode it holds by reference
  // still exist.
  std::unique_ptr<link_control::LinkControl> link;
};

TEST_F(LinkTest, menuItemsOpenAndCloseThePortWithTheirCheckMarks) {
  // The bare path, with no state after it, since nothing is open or awaited yet.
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
  // The close emptied checked_, so the other item is free to open; the refusal is then tried the
  // other way round.
  COM21.trigger();
  EXPECT_TRUE(COM21.isChecked());
  COM11.trigger();
  EXPECT_FALSE(COM11.isChecked());
  EXPECT_TRUE(COM21.isChecked());
}

TEST_F(LinkTest, aDeviceThatCannotBeOpenedLeavesTheItemUnchecked) {
  QTemporaryDir dir;
  // Changed after the link control was built: the path is looked up when the item is chosen, so
  // this click meets a file that was never created.
  qputenv("BRENVIK_COM1", dir.filePath("nothing").toLocal8Bit());
  COM11.trigger();
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(COM11.isChecked());
  // The port held by another program fails the same way; COM2 may then succeed.
  SerialPort other;
  other.SetComName("Com2");
  // Asserted because the refusal below proves something only if the device is really held.
  ASSERT_EQ(other.Open(), 0);
  COM21.trigger();
  EXPECT_FALSE(COM21.isChecked());
  other.Close();
  COM21.trigger();
  EXPECT_TRUE(COM21.isChecked());
}

TEST_F(LinkTest, switchOnWithoutAPortIsRefusedSilently) {
  // The click does lower the button, but Com_ON_OFFDown finds no checked item and raises it again
  // before any frame is sent.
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
  // Reading the frame here also empties the terminal, so the later drain holds just what switching
  // off wrote.
  EXPECT_EQ(com1->receive(5), kLinkOn);
  // Some command state to be reset.
  T.setDown(true);
  T.setLedOn(true);
  V.setLedOn(true);
  sT.setValue(20);
  sV.setValue(30);
  sC.setValue(5);
  mode = 'T';
  // Com_ON_OFFUp rests the controls through setters. These spies check that doing so does not look
  // like the operator moving a slider or raising a button.
  QSignalSpy changing(&sT, &instruments::TPotiSlide::onChanging);
  QSignalSpy tUp(&T, &TLedButton::OnUp);
  QTest::mouseClick(&comm, Qt::RightButton, {}, QPoint(50, 10));  // any button toggles
  EXPECT_FALSE(comm.Down());
  EXPECT_FALSE(comm.LedOn());
  EXPECT_EQ(com1->drain(), kLinkOff);  // and nothing else
  // Com_ON_OFFUp assigns wire::ModeIdle, expected here to be 'P'.
  EXPECT_EQ(mode, 'P');
  EXPECT_TRUE(restingCommands());
  // Counts cannot be negative, so a zero sum means neither signal was emitted.
  EXPECT_EQ(changing.count() + tUp.count(), 0);
}

TEST_F(LinkTest, closingTheCheckedPortSwitchesOffWithoutAFrame) {
  COM11.trigger();
  press(comm);
  com1->receive(5);
  T.setDown(true);
  T.setLedOn(true);
  mode = 'T';
  // Closing lowers the switch with setDown and does not run Com_ON_OFFUp, which is why no frame
  // goes out and the mode and buttons stay as they were.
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
  // Closing the master hangs up the slave, which stands for a device pulled out while open.
  com1->closeMaster();
  QElapsedTimer t;
  // The wait is bounded, so a loss that goes unnoticed fails the expectations below after two
  // seconds instead of hanging the run.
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
  // The pixel just inside the left edge at mid-height gives the background colour. Any other
  // colour in the square at the row's left end counts as a mark. A row 20 pixels high at (0, 0) is
  // scanned over x 1 to 19 and y 1 to 18, leaving out its outermost pixels.
  const QRgb ground = img.pixel(row.left() + 1, row.center().y());
  for (int y = row.top() + 1; y < row.bottom(); ++y)
    for (int x = row.left() + 1; x < row.left() + row.height(); ++x)
      if (img.pixel(x, y) != ground) return true;
  return false;
}

TEST_F(LinkTest, onlyTheCheckedItemShowsAMark) {
  // COM11 and COM21 are not in the fixture's portMenu, so they need a shown menu here to have a
  // row to grab.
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

// Runs the event loop until `done` or `ms`.
template <class F>
bool runUntil(F done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asked once more after the loop, so a condition met during the last pass still counts. The
  // default of 3000 ms leaves room for about six looks of the 500 ms watch.
  return done();
}

// The pointer is good until the next refresh, which schedules the old actions for deletion and
// builds new ones. Null means the path is not listed.
QAction* listedItem(link_control::LinkControl& link, const std::string& path) {
  for (QAction* a : link.listedItems())
    if (a->data().toString().toStdString() == path) return a;
  return nullptr;
}

TEST(PortItemText, showsWhatTheSystemKnows) {
  // Each row drops one more part. Without a manufacturer the comma goes; with a serial number
  // alone the dash's own trailing space precedes the bracket; with nothing known the dash goes
  // too.
  const struct {
    link_control::PortEntry entry;
    const char* text;
  } cases[] = {
      {{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A10K3XYZ"}, "/dev/ttyUSB0 \u2014 FT232R USB UART, FTDI (A10K3XYZ)"},
      {{"/dev/ttyUSB1", "FT232R USB UART", "", "A10K3XYZ"}, "/dev/ttyUSB1 \u2014 FT232R USB UART (A10K3XYZ)"},
      {{"/dev/ttyACM0", "", "", "77"}, "/dev/ttyACM0 \u2014 (77)"},
      {{"/dev/ttyS4", "", "", ""}, "/dev/ttyS4"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_control::portItemText(c.entry), QString::fromUtf8(c.text));
}

TEST_F(LinkTest, theSystemsPortsAreListedAfterASeparatorEachTimeTheMenuOpens) {
  testsupport::PtyPair adapter, other;
  listed = {{QString::fromStdString(adapter.slavePath()), "USB adapter", "Maker", "SN1"},
            {QString::fromStdString(other.slavePath()), {}, {}, {}}};
  // Emitting the signal runs refreshPortList without showing a menu.
  emit portMenu.aboutToShow();
  const QList<QAction*> actions = portMenu.actions();
  ASSERT_EQ(actions.size(), 3);  // the separator, then the two ports
  EXPECT_TRUE(actions[0]->isSeparator());
  EXPECT_EQ(actions[1]->text(), QString::fromStdString(adapter.slavePath()) + QString::fromUtf8(" \u2014 USB adapter, Maker (SN1)"));
  EXPECT_EQ(actions[2]->text(), QString::fromStdString(other.slavePath()));
  // A port the system no longer reports is gone at the next opening.
  listed.pop_back();
  emit portMenu.aboutToShow();
  // The separator and the one remaining port. The old actions leave the menu at once through
  // removeAction, although their deletion waits for the event loop.
  EXPECT_EQ(portMenu.actions().size(), 2);
  EXPECT_EQ(listedItem(*link, other.slavePath()), nullptr);
}

TEST_F(LinkTest, aListedPortIsChosenExactlyAsCom1AndCom2Are) {
  testsupport::PtyPair adapter;
  QTemporaryDir dir;
  listed = {{QString::fromStdString(adapter.slavePath()), "USB adapter", {}, {}},
            {dir.filePath("unplugged"), {}, {}, {}}};
  emit portMenu.aboutToShow();
  QAction* item = listedItem(*link, adapter.slavePath());
  ASSERT_NE(item, nullptr);
  // One that cannot be opened: nothing checked.
  listedItem(*link, dir.filePath("unplugged").toStdString())->trigger();
  EXPECT_FALSE(port.isOpen());
  EXPECT_TRUE(link->checkedName().isEmpty());
  // Opens, shows its mark and says it is open.
  item->trigger();
  ASSERT_TRUE(port.isOpen());
  EXPECT_TRUE(item->isChecked());
  EXPECT_EQ(item->statusTip(), QString::fromStdString(adapter.slavePath()) + QString::fromUtf8(" \u2014 ouvert"));
  port.WriteByte(0x5A);
  EXPECT_EQ(adapter.receive(1), Bytes{0x5A});
  // Another item, COM1 included, does nothing while one is checked.
  COM11.trigger();
  EXPECT_FALSE(COM11.isChecked());
  EXPECT_TRUE(item->isChecked());
  // The menu opens again: still listed, still checked.
  emit portMenu.aboutToShow();
  // Looked up again because the refresh replaced the action. The new one gets its mark from its
  // path being equal to checked_.
  item = listedItem(*link, adapter.slavePath());
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isChecked());
  // Choosing it again closes it and raises the switch without a frame.
  press(comm);
  EXPECT_EQ(adapter.receive(5), kLinkOn);
  item->trigger();
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(comm.Down());
  EXPECT_FALSE(comm.LedOn());
  EXPECT_TRUE(adapter.drain().empty());
}

TEST_F(LinkTest, theOpenPortStaysListedEvenWhenTheSystemDoesNotReportIt) {
  testsupport::PtyPair pty;
  // Called directly, since the reported list is empty and there is no item to trigger. The refresh
  // then adds an entry for the open path by itself.
  link->portClick(QString::fromStdString(pty.slavePath()));
  ASSERT_TRUE(port.isOpen());
  emit portMenu.aboutToShow();
  QAction* item = listedItem(*link, pty.slavePath());
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isChecked());
  item->trigger();
  EXPECT_FALSE(port.isOpen());
}

// COM1 behind a symbolic link, as the simulator's --link makes it: the device
// goes away, then another comes back at the same path.
class ReopenTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    linkPath = dir.filePath("com1");
    pointLinkAt(*com1);
    // Set after the base set-up and read at the next opening. Behind the link, identify() reports
    // viaLink, without which the loss of a pseudo-terminal is not watched at all.
    qputenv("BRENVIK_COM1", linkPath.toLocal8Bit());
  }
  void pointLinkAt(const testsupport::PtyPair& pty) {
    // QFile::link does not replace an existing file. Making the link anew also changes its inode
    // or change time, which is how comesBack recognises the return.
    QFile::remove(linkPath);
    ASSERT_TRUE(QFile::link(QString::fromStdString(pty.slavePath()), linkPath));
  }
  void loseCom1() {
    COM11.trigger();
    ASSERT_TRUE(port.isOpen());
    // The switch must be down at the loss: onDeviceLost records that, and the stop on reopening
    // depends on it.
    press(comm);
    ASSERT_EQ(com1->receive(5), kLinkOn);
    com1->closeMaster();
    ASSERT_TRUE(runUntil([&] { return !port.isOpen(); }));
    EXPECT_FALSE(comm.Down());
  }
  QTemporaryDir dir;
  QString linkPath;
};

TEST_F(ReopenTest, aDeviceLostWithTheLinkOnComesBackStoppedWithTheControlsAtRest) {
  QSignalSpy messages(link.get(), &link_control::LinkControl::statusMessage);
  QSignalSpy stopped(link.get(), &link_control::LinkControl::stoppedOnReopen);
  // Voltage mode at 21 V when the device goes: a restarted controller sits
  // at rest, and the screen must not say otherwise.
  T.setDown(true);
  T.setLedOn(true);
  mode = 'T';
  sT.setValue(21);
  loseCom1();
  EXPECT_EQ(link->watchedName(), "Com1");
  EXPECT_TRUE(COM11.statusTip().contains(QString::fromUtf8("perdu")));
  EXPECT_TRUE(T.LedOn());  // closing keeps the modes, as the operator's close does
  testsupport::PtyPair again;
  again.holdSlave();
  pointLinkAt(again);
  // The tick that opens the port also sends the stop frame, rests the controls and emits its
  // signals before returning, so all that follows is settled by then.
  ASSERT_TRUE(runUntil([&] { return port.isOpen(); }));
  EXPECT_TRUE(COM11.isChecked());
  EXPECT_TRUE(link->watchedName().isEmpty());
  EXPECT_FALSE(comm.Down());
  EXPECT_FALSE(comm.LedOn());
  EXPECT_EQ(again.drain(std::chrono::milliseconds(200)), kLinkOff);  // once, and nothing else
  EXPECT_FALSE(T.LedOn());
  EXPECT_FALSE(T.Down());
  EXPECT_EQ(sT.Value(), 0.0);
  EXPECT_EQ(mode, 'P');
  ASSERT_EQ(stopped.count(), 1);
  // One from onDeviceLost and one from the tick that reopened the port.
  ASSERT_EQ(messages.count(), 2);
  EXPECT_TRUE(messages[0][0].toString().contains(QString::fromUtf8("perdu")));
  EXPECT_TRUE(messages[1][0].toString().contains(QString::fromUtf8("rouvert")));
}

TEST_F(ReopenTest, aDeviceLostWithTheLinkOffComesBackWithNothingWritten) {
  COM11.trigger();
  ASSERT_TRUE(port.isOpen());
  // The switch was not pressed, so lostWithLinkOn_ stays false and the reopening skips
  // Com_ON_OFFUp.
  com1->closeMaster();
  ASSERT_TRUE(runUntil([&] { return !port.isOpen(); }));
  testsupport::PtyPair again;
  again.holdSlave();
  pointLinkAt(again);
  ASSERT_TRUE(runUntil([&] { return port.isOpen(); }));
  EXPECT_TRUE(again.drain(std::chrono::milliseconds(200)).empty());
}

TEST_F(ReopenTest, choosingAnyPortItemEndsTheWatch) {
  loseCom1();
  COM21.trigger();  // the operator moves to COM2
  EXPECT_TRUE(link->watchedName().isEmpty());
  // With no port open, nothing but the ended watch can keep COM1 closed; an open COM2 would have
  // stopped the tick by itself.
  COM21.trigger();  // and closes it again
  testsupport::PtyPair again;
  again.holdSlave();
  pointLinkAt(again);
  // Long enough for two looks of a watch still running, at 500 and 1000 ms. The predicate is
  // always false, so the full time passes.
  runUntil([] { return false; }, 1200);
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(COM11.isChecked());
}

TEST(DeviceIdentity, onlyTheLostDeviceComesBack) {
  using link_control::DeviceIdentity;
  // Field order: there, viaLink, linkInode, linkChangedNs, pseudoTerminal.
  const DeviceIdentity adapter{true, false, 0, 0, false};
  const DeviceIdentity ptyByNumber{true, false, 0, 0, true};
  const DeviceIdentity ptyViaLink{true, true, 42, 1000, true};
  const DeviceIdentity gone{};
  // Two rows rest on the order of tests in comesBack. A link to nothing fails on `there` although
  // its inode went from 42 to 43, and a link now to an adapter passes before the unchanged 42 and
  // 1000 are compared. The link re-pointed in place keeps inode 42, so its change time, 1000 to
  // 2000, decides alone.
  const struct {
    const char* what;
    DeviceIdentity lost, now;
    bool back;
  } cases[] = {
      {"an adapter plugged in again", adapter, adapter, true},
      {"an adapter still away", adapter, gone, false},
      {"a new terminal under the old number", ptyByNumber, ptyByNumber, false},
      {"a link made anew for a live terminal", ptyViaLink, {true, true, 43, 2000, true}, true},
      {"a link re-pointed in place", ptyViaLink, {true, true, 42, 2000, true}, true},
      {"a link left as it was, its number reused", ptyViaLink, ptyViaLink, false},
      {"a link now to an adapter", ptyViaLink, {true, true, 42, 1000, false}, true},
      {"a link to nothing", ptyViaLink, {false, true, 43, 2000, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(link_control::comesBack(c.lost, c.now), c.back) << c.what;
}

TEST_F(LinkTest, aPseudoTerminalOpenedByItsNumberIsNotWatchedForAfterItsLoss) {
  QSignalSpy messages(link.get(), &link_control::LinkControl::statusMessage);
  auto pty = std::make_unique<testsupport::PtyPair>();
  const QString path = QString::fromStdString(pty->slavePath());
  // Opened by its own path, the device is a pseudo-terminal with viaLink false, the one
  // combination onDeviceLost does not watch for.
  link->portClick(path);
  ASSERT_TRUE(port.isOpen());
  pty->closeMaster();
  ASSERT_TRUE(runUntil([&] { return !port.isOpen(); }));
  EXPECT_TRUE(link->watchedName().isEmpty());
  ASSERT_EQ(messages.count(), 1);
  // The whole text is compared, so a promise to reopen at its end would fail here.
  EXPECT_EQ(messages[0][0].toString(), QStringLiteral("Port %1 perdu").arg(path));
}

}  // namespace

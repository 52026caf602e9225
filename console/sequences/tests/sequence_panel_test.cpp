// The sequence panel on its own, without a console: what it shows of a run
// it is told about, and what it asks for.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "scan_input.h"
#include "sequence_panel.h"

namespace {

using sequences::SequencePanel;

// The name must be the object name of a label in the panel: findChild returns null for any other,
// and the text is read straight through it.
QString labelText(SequencePanel& p, const char* name) { return p.findChild<QLabel*>(name)->text(); }

TEST(SequencePanel, aRunEndedOnATripSaysWhyInRedWithItsCountsAndOutcome) {
  SequencePanel panel(nullptr);
  SequencePanel::State s;
  s.chosen = "/tmp/rampe.js";
  s.ran = true;
  s.endReason = QString::fromUtf8("Arrêt de sécurité : courant batterie 21 A > 20 A");
  s.endedBadly = true;
  // 3,723,000 ms is 3,723 s: one hour (3,600), two minutes (120) and three seconds, hence the
  // "1:02:03" looked for below.
  s.elapsedMs = 3723000;
  s.recording = "/tmp/rampe-20261218-101010.csv";
  s.checks = 1;
  s.inside = 0;
  s.points = 2;
  s.outcome = results::Outcome::Aborted;
  panel.showState(s);
  EXPECT_EQ(labelText(panel, "outcome"), QString::fromUtf8("INTERROMPU — 1 contrôle (0 dans les bornes), 2 points"));
  bool sawReason = false, sawClock = false;
  // The reason and the clock are looked for by their text among all the labels, so the test does
  // not depend on which label carries them. The two flags turn "no such label" into a failure,
  // which the loop alone would pass over.
  for (QLabel* l : panel.findChildren<QLabel*>()) {
    if (l->text() == s.endReason) {
      sawReason = true;
      EXPECT_TRUE(l->styleSheet().contains("#b00000"));
    }
    if (l->text() == "1:02:03") sawClock = true;
  }
  EXPECT_TRUE(sawReason);
  EXPECT_TRUE(sawClock);
  EXPECT_TRUE(panel.findChild<QPushButton*>("reportButton")->isEnabled());
  EXPECT_FALSE(panel.findChild<QPushButton*>("stopSequenceButton")->isEnabled());
  // While a run goes on: its counts, no outcome, only "Arrêter".
  s.running = true;
  // Just the running flag differs from the state above: the aborted outcome is still in it, so the
  // panel has to hide it because a run is on, not because it is absent.
  panel.showState(s);
  EXPECT_EQ(labelText(panel, "outcome"), QString::fromUtf8("1 contrôle (0 dans les bornes), 2 points"));
  EXPECT_TRUE(panel.findChild<QPushButton*>("stopSequenceButton")->isEnabled());
  EXPECT_FALSE(panel.findChild<QPushButton*>("runSequenceButton")->isEnabled());
  EXPECT_FALSE(panel.findChild<QPushButton*>("reportButton")->isEnabled());
}

TEST(SequencePanel, EnterInThePieceFieldAsksToRunOnlyWithASerialAndKeepsPrintableText) {
  SequencePanel panel(nullptr);
  QSignalSpy entered(&panel, &SequencePanel::serialEntered);
  auto* serial = panel.findChild<QLineEdit*>("unitSerial");
  // Three spaces are text for the field but no serial, so Enter must not ask for a run.
  serial->setText("   ");
  QTest::keyClick(serial, Qt::Key_Return);
  EXPECT_EQ(entered.size(), 0);
  // \x1d is an ASCII control character, not printable. It is checked through unit(), which is
  // where the run takes its serial from, so it must be gone there.
  serial->setText(QString::fromUtf8("SN-0042\x1d"));
  QTest::keyClick(serial, Qt::Key_Return);
  EXPECT_EQ(entered.size(), 1);
  EXPECT_EQ(panel.unit().serial, "SN-0042");
}

TEST(SequencePanel, itsLogSaysOnceHowManyLinesItLeftOutAndANewRunStartsClean) {
  SequencePanel panel(nullptr);
  auto* log = panel.findChild<QPlainTextEdit*>();
  // The second argument is the run's total of lines left out so far, not the number since the last
  // call. The totals 0, 1, 3 therefore give notices for 1 - 0 = 1 line and 3 - 1 = 2 lines, each
  // placed before the lines that come with it.
  panel.addLog({"a"}, 0);
  panel.addLog({"b"}, 1);
  panel.addLog({}, 3);
  EXPECT_EQ(log->toPlainText(), QString::fromUtf8("a\n… 1 ligne non affichée\nb\n… 2 lignes non affichées"));
  results::Measurement m;
  m.name = "vitesse";
  m.unit = "km/h";
  m.checked = true;
  m.pass = false;
  // With a high bound and no low one set, the bounds column has nothing before its dots: "..20
  // km/h".
  m.high = 20;
  panel.addChecks({m});
  auto* checks = panel.findChild<QTableWidget*>("checks");
  ASSERT_EQ(checks->rowCount(), 1);
  EXPECT_EQ(checks->item(0, 2)->text(), "..20 km/h");
  EXPECT_EQ(checks->item(0, 3)->text(), QString::fromUtf8("✘"));
  // Clearing must also forget the total of lines left out: if the 3 from before were kept, the 4
  // below would be announced as 1.
  panel.clearRun();
  EXPECT_EQ(checks->rowCount(), 0);
  EXPECT_EQ(log->toPlainText(), "");
  panel.addLog({}, 4);  // counted afresh for the new run
  EXPECT_EQ(log->toPlainText(), QString::fromUtf8("… 4 lignes non affichées"));
}

// A flood of long lines costs the panel a bounded layout: the newest lines
// of each take, each cut, the others counted.
TEST(SequencePanel, aFloodOfLongLogLinesIsShownBoundedAndCounted) {
  SequencePanel panel(nullptr);
  auto* log = panel.findChild<QPlainTextEdit*>();
  QStringList flood;
  for (int i = 0; i < 2000; ++i) flood << QString::number(i) + QString(5000, QLatin1Char('x'));
  panel.addLog(flood, 0);
  panel.addLog({"fin"}, 0);
  const QStringList shown = log->toPlainText().split('\n');
  ASSERT_EQ(shown.size(), 1 + SequencePanel::kLogLinesATake + 1);
  EXPECT_EQ(shown.front(), QString::fromUtf8("… 1800 lignes non affichées"));
  EXPECT_TRUE(shown[1].startsWith("1800xxx"));
  // The cut line has kLogLineChars characters of its own, and the ellipsis comes on top of them.
  EXPECT_EQ(shown[1].size(), SequencePanel::kLogLineChars + 1);
  EXPECT_TRUE(shown[1].endsWith(QString::fromUtf8("…")));
  EXPECT_EQ(shown.last(), "fin");
}

}  // namespace

TEST(SequencePanel, aLongReportNameIsShortenedInItsMiddleNeverCutAndWholeInItsTooltip) {
  SequencePanel panel(nullptr);
  panel.show();
  // At its minimum width the panel has no room for the whole name, which forces the shortening.
  // The wait after showReport lets pending layout and resize events run before the text is read.
  panel.resize(panel.minimumSizeHint().width(), panel.height());
  const QString path = "/home/banc/essais/courbe_vitesse_moteur_prototype_B-20261218-041302-rapport.html";
  panel.showReport(path);
  QTest::qWait(20);
  auto* written = panel.findChild<QLabel*>("reportWritten");
  const QString shown = written->text();
  EXPECT_TRUE(shown.startsWith(QString::fromUtf8("écrit : "))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("…"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(".html")) << shown.toStdString();
  // Measured in the label's own font: text wider than the contents rectangle would be clipped at
  // its edge even though text() still returns it in full.
  EXPECT_GE(written->contentsRect().width(), written->fontMetrics().horizontalAdvance(shown)) << "not cut";
  EXPECT_EQ(written->toolTip(), path);
  EXPECT_TRUE(panel.findChild<QPushButton*>("openReport")->isEnabled());
  // Wide enough, the name whole.
  panel.resize(1600, panel.height());
  QTest::qWait(20);
  EXPECT_EQ(written->text(), QString::fromUtf8("écrit : courbe_vitesse_moteur_prototype_B-20261218-041302-rapport.html"));
}

namespace {

// A click into "Pièce" selects the serial there; a scan (a quick burst then
// Enter) replaces it even when the selection was lost meanwhile; a person
// typing slowly edits it as typed.
TEST(SequencePanel, aScanAlwaysReplacesTheSerialAndAClickSelectsIt) {
  SequencePanel panel(nullptr);
  panel.show();
  panel.activateWindow();
  // Keyboard focus needs an active window; without one the click below would not bring the focus
  // change that selects the serial.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  auto* serial = panel.findChild<QLineEdit*>("unitSerial");
  ASSERT_NE(serial, nullptr);
  QSignalSpy entered(&panel, &SequencePanel::serialEntered);
  serial->setText("SN-0001");
  // The focus is put elsewhere first, so that the click really moves it. ScanInput selects on
  // FocusIn, from a zero timer, which is why the test waits before looking at the selection.
  panel.findChild<QLineEdit*>("unitPart")->setFocus();
  QTest::mouseClick(serial, Qt::LeftButton, {}, QPoint(serial->width() - 4, serial->height() / 2));
  QTest::qWait(20);
  EXPECT_EQ(serial->selectedText(), "SN-0001");
  QTest::keyClick(serial, Qt::Key_End);  // the selection lost
  // 80 ms of silence, twice the burst gap, so the next character begins a new burst with "SN-0001"
  // remembered as the text before it.
  QTest::qWait(2 * sequences::ScanInput::kBurstGapMs);
  // Typed without delay after the old serial, these seven characters leave "SN-0001SN-0002" in the
  // field. Enter finds a quick burst of at least kMinBurst and puts the burst alone in its place.
  QTest::keyClicks(serial, "SN-0002");  // a scanner's burst
  QTest::keyClick(serial, Qt::Key_Return);
  EXPECT_EQ(serial->text(), "SN-0002");
  EXPECT_EQ(entered.count(), 1);
  QTest::keyClick(serial, Qt::Key_End);
  // 100 ms is beyond the 40 ms gap, so '-' and 'B' each begin a burst of one character and the
  // slow Enter replaces nothing: the field keeps "SN-0002-B".
  for (const char c : {'-', 'B'}) QTest::keyClick(serial, c, Qt::NoModifier, 100);  // a person, 100 ms a key
  QTest::keyClick(serial, Qt::Key_Return, Qt::NoModifier, 100);
  EXPECT_EQ(serial->text(), "SN-0002-B");
  EXPECT_EQ(entered.count(), 2);
}

}  // namespace

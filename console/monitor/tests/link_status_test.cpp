#include "link_status.h"
#include "count_text.h"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace monitor;

namespace {

TEST(StatusTexts, whatTheBarSays) {
  LinkStats stats;
  stats.rx.framesPerSecond = 79.6;
  stats.rx.bytesPerSecond = 398;
  stats.rx.stray = 12;
  stats.queueDropped = 4321;
  stats.lastRxFrameAgeUs = 200'000;
  StatusInputs closed;
  StatusTexts t = statusTexts(closed, LinkStats{}, 10'000'000);
  EXPECT_EQ(t.port, "Aucun port ouvert");
  // No port: no rates that would stand still.
  for (const QString& s : {t.received, t.queue, t.dropped, t.stray}) EXPECT_TRUE(s.isEmpty()) << s.toStdString();
  EXPECT_TRUE(t.recording.isEmpty());
  EXPECT_TRUE(t.silence.isEmpty());

  StatusInputs open;
  open.portOpen = true;
  open.device = "/dev/ttyUSB0";
  open.queueFill = 17;
  open.recording = true;
  open.recordFile = "brenvik-20261216-100405.csv";
  open.recordStartUs = 10'000'000 - 3'723'000'000LL;  // 1 h 2 min 3 s ago
  open.rowsWritten = 98765;
  open.rowsDropped = 12;
  t = statusTexts(open, stats, 10'000'000);
  EXPECT_EQ(t.port, "Port : /dev/ttyUSB0");
  EXPECT_EQ(t.received, QString::fromUtf8("Re\u00e7u : 80 trames/s, 398 o/s"));
  EXPECT_EQ(t.queue, "File : 17/4096");
  EXPECT_EQ(t.dropped, "Perdus : 4321 o");
  EXPECT_EQ(t.stray, "Parasites : 12 o");
  EXPECT_EQ(t.recording, "Enregistrement : brenvik-20261216-100405.csv, 01:02:03, 98765 lignes, 12 perdues");
  // The link off and a frame 0.2 s ago: a controller left running.
  EXPECT_EQ(t.silence, QString::fromUtf8("Le contr\u00f4leur \u00e9met alors que la communication est coup\u00e9e"));
  stats.lastRxFrameAgeUs = 1'500'000;
  EXPECT_TRUE(statusTexts(open, stats, 10'000'000).silence.isEmpty());  // quiet for more than a second
}

TEST(StatusTexts, silenceWhileTheLinkIsOnCountsUpFromOneSecond) {
  StatusInputs in;
  in.portOpen = true;
  in.linkOn = true;
  in.linkOnSinceUs = 0;
  const struct {
    std::int64_t lastFrameAgeUs, nowUs;
    const char* silence;
  } cases[] = {
      {200'000, 5'000'000, ""},                      // frames coming
      {999'999, 5'000'000, ""},
      {1'000'000, 5'000'000, "Aucune trame depuis 1 s"},
      {3'500'000, 5'000'000, "Aucune trame depuis 3 s"},
      {-1, 500'000, ""},                             // none yet, link on half a second ago
      {-1, 2'100'000, "Aucune trame depuis 2 s"},    // none yet: counts from the link-on
      {60'000'000, 1'500'000, "Aucune trame depuis 1 s"},  // an old frame: from the link-on
  };
  for (const auto& c : cases) {
    LinkStats stats;
    stats.lastRxFrameAgeUs = c.lastFrameAgeUs;
    EXPECT_EQ(statusTexts(in, stats, c.nowUs).silence, c.silence) << c.lastFrameAgeUs << " " << c.nowUs;
  }
}


// One is singular in French, and so is none.
TEST(StatusTexts, countsAgreeWithTheirNumber) {
  const struct {
    std::uint64_t n;
    const char* said;
  } cases[] = {{0, "0 ligne"}, {1, "1 ligne"}, {2, "2 lignes"}, {1234567, "1234567 lignes"}};
  for (const auto& c : cases) EXPECT_EQ(countText(c.n, "ligne", "lignes"), c.said);
  StatusInputs in;
  in.recording = true;
  in.recordFile = "run.csv";
  in.rowsWritten = 1;
  EXPECT_EQ(statusTexts(in, {}, 0).recording, "Enregistrement : run.csv, 00:00:00, 1 ligne");
}

// Frames stopped with the link off: the read-outs still show the last
// values, and the bar says how old they are (never while frames come, never
// for a link on, whose silence says it in red, nor before any frame came).
// A setpoint the slider shows that was never sent since the port opened is
// said too.
TEST(StatusTexts, oldReadOutsAndUnsentAdvanceAreSaid) {
  const struct {
    bool portOpen, linkOn;
    std::int64_t lastFrameAgeUs;
    const char* stale;
  } cases[] = {
      {true, false, 400'000, ""},
      {true, false, -1, ""},
      {true, false, 12'400'000, "Lectures fig\u00e9es : derni\u00e8re trame il y a 12 s"},
      {true, false, 600'000'000, "Lectures fig\u00e9es : derni\u00e8re trame il y a 10 min"},
      {false, false, 3'000'000, "Lectures fig\u00e9es (port ferm\u00e9)"},
      {true, true, 12'400'000, ""},
  };
  for (const auto& c : cases) {
    StatusInputs in;
    in.portOpen = c.portOpen;
    in.linkOn = c.linkOn;
    in.linkOffSinceUs = 0;
    LinkStats stats;
    stats.lastRxFrameAgeUs = c.lastFrameAgeUs;
    EXPECT_EQ(statusTexts(in, stats, 700'000'000).stale, QString::fromUtf8(c.stale)) << c.lastFrameAgeUs;
  }
  StatusInputs in;
  in.portOpen = true;
  in.advanceSlider = 5.2;
  EXPECT_EQ(statusTexts(in, {}, 0).setpoint, QString::fromUtf8("Avance du contr\u00f4leur inconnue (5.2\u00b0 au curseur, non envoy\u00e9e)"));
  in.advanceSent = 5.2;
  EXPECT_EQ(statusTexts(in, {}, 0).setpoint, QString());
  in.advanceSent.reset();
  in.advanceSlider = 0;  // nothing shown that the controller lacks
  EXPECT_EQ(statusTexts(in, {}, 0).setpoint, QString());
}

}  // namespace

#include <QApplication>
#include <QMainWindow>
#include <QStatusBar>

namespace {

// A window as wide as the console (866 px) in a font of `pixels`, its
// status bar showing `in`.
struct BarWindow {
  QMainWindow window;
  LineMonitor monitor;
  std::unique_ptr<LinkStatus> status;
  BarWindow(int pixels, StatusInputs& in) {
    QFont f = window.font();
    f.setPixelSize(pixels);
    window.setFont(f);
    window.resize(866, 600);
    status = std::make_unique<LinkStatus>(monitor, window.statusBar(), [&in] { return in; });
    window.show();
  }
};

// Each state at the console's width: every essential part is whole (or its
// path elided in the middle, the rest in its tooltip), and the numbers that
// matter are there.
TEST(LinkStatusBar, nothingThatMattersIsCutAtTheConsoleWidth) {
  const QString byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0";
  const std::int64_t now = LineMonitor::nowUs();
  StatusInputs idle;
  StatusInputs open;
  open.portOpen = true;
  open.device = byId;
  open.queueFill = 12;
  StatusInputs silentRecording = open;
  silentRecording.linkOn = true;
  silentRecording.linkOnSinceUs = now - 2'500'000;
  silentRecording.recording = true;
  silentRecording.recordFile = "brenvik-20261216-100405-essai-moteur-long.csv";
  silentRecording.recordStartUs = now - 83'000'000;
  silentRecording.rowsWritten = 1234567;
  silentRecording.rowsDropped = 8901;
  StatusInputs lost = silentRecording;
  lost.portOpen = false;
  lost.linkOn = false;
  const struct {
    const char* what;
    StatusInputs in;
    QString notice;
    QStringList mustShow;
  } cases[] = {
      {"no port", idle, {}, {"Aucun port ouvert"}},
      {"a long device path", open, {}, {"Port : ", "port0"}},
      // The device's tail at least ("…rt0": the recording's lamp takes its room at 14 px).
      {"silence while recording", silentRecording, {}, {"Aucune trame depuis 2 s", "\u25cf 00:01:23", "1234567 lignes", "8901 perdues", "rt0"}},
      {"port lost while recording", lost, QString("Port %1 perdu : r\u00e9ouverture d\u00e8s son retour").arg(byId),
       {"perdu : r\u00e9ouverture", "00:01:23", "1234567 lignes"}},
  };
  // The console's font (11 pixels), and a larger one.
  for (int pixels : {11, 14}) {
    for (const auto& c : cases) {
      StatusInputs in = c.in;
      BarWindow bar(pixels, in);
      QMainWindow& window = bar.window;
      LinkStatus& status = *bar.status;
      status.setNotice(c.notice, byId);
      QApplication::processEvents();
      status.refresh();
      QApplication::processEvents();
      QString all;
      const int barRight = window.statusBar()->width();
      for (QLabel* l : status.labels()) {
        if (!l->isVisible()) continue;
        all += l->text() + "|";
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << c.what << ": cut: " << l->text().toStdString();
        EXPECT_LE(l->mapTo(&window, QPoint(l->width(), 0)).x(), barRight) << c.what << ": past the edge: " << l->text().toStdString();
        if (l->text().contains(QChar(0x2026))) {
          EXPECT_FALSE(l->toolTip().isEmpty()) << c.what;
        }
      }
      for (const QString& s : c.mustShow)
        EXPECT_TRUE(all.contains(s)) << c.what << " (" << pixels << " px): " << s.toStdString() << " not in " << all.toStdString();
    }
  }
}

TEST(LinkStatusBar, partsAreLeftOutByPriorityThenPathsElided) {
  const auto width = [](std::size_t, const QString& s) { return static_cast<int>(s.size()); };
  const auto elide = [](const QString& s, int w) { return s.left(w / 2) + "~" + s.right(w - w / 2 - 1); };
  const std::vector<StatusPart> parts{{"silence", {}, {}, true},
                                      {"Port : ", "/a/very/long/device/path", {}, true},
                                      {"rates", {}, {}, false},
                                      {"stray", {}, {}, false}};
  EXPECT_EQ(fitStatusParts(parts, 200, 1, width, elide),
            (std::vector<QString>{"silence", "Port : /a/very/long/device/path", "rates", "stray"}));
  EXPECT_EQ(fitStatusParts(parts, 45, 1, width, elide),
            (std::vector<QString>{"silence", "Port : /a/very/long/device/path", "rates", ""}));
  EXPECT_EQ(fitStatusParts(parts, 39, 1, width, elide),
            (std::vector<QString>{"silence", "Port : /a/very/long/device/path", "", ""}));
  const std::vector<QString> tight = fitStatusParts(parts, 30, 1, width, elide);
  EXPECT_EQ(tight[0], "silence");
  EXPECT_TRUE(tight[1].startsWith("Port : /a/") && tight[1].endsWith("/path") && tight[1].contains('~'));
  EXPECT_LE(tight[0].size() + tight[1].size() + 1, 30);
}

// During a sequence at the console's width, every part is whole or loses
// whole words from its end ("…", the whole text in its tooltip), never half
// a word; the recording shows its red lamp with the time.
TEST(LinkStatusBar, duringASequenceEachPartIsWholeOrShortenedByWholeWords) {
  const std::int64_t now = LineMonitor::nowUs();
  StatusInputs in;
  in.portOpen = true;
  in.device = "/dev/pts/3";
  in.recording = true;
  in.recordFile = "rampe_tension-20261216-141157.csv";
  in.recordStartUs = now - 17'000'000;
  in.rowsWritten = 1994;
  in.sequence = QString::fromUtf8("S\u00e9quence : rampe_tension.js 00:17 \u2014 retour a 0 V");
  in.limits = "Limites : 2 actives";
  in.mqtt = QString::fromUtf8("MQTT : connect\u00e9");
  for (const QString& notice : {QString(), QString::fromUtf8("Port /dev/pts/3 rouvert (communication coup\u00e9e)")}) {
    for (int pixels : {11, 14}) {
      BarWindow bar(pixels, in);
      LinkStatus& status = *bar.status;
      status.setNotice(notice, "/dev/pts/3");
      QApplication::processEvents();
      status.refresh();
      QApplication::processEvents();
      QStringList shown;
      for (QLabel* l : status.labels()) {
        if (!l->isVisible()) continue;
        shown << l->text();
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << "cut: " << l->text().toStdString();
        const QString whole = l->toolTip();
        if (l->text().endsWith(QString::fromUtf8(" \u2026"))) {
          const QString head = l->text().chopped(2);
          ASSERT_FALSE(whole.isEmpty()) << l->text().toStdString();
          // The last word shown is a whole word of the text (or a path elided in its middle).
          QStringList words;
          for (QString w : whole.split(' ')) {
            while (w.endsWith(',')) w.chop(1);
            words << w;
          }
          const QString last = head.section(' ', -1);
          EXPECT_TRUE(words.contains(last) || last.contains(QChar(0x2026)))
              << "half a word: " << l->text().toStdString() << " of " << whole.toStdString();
        }
      }
      const QString all = shown.join('|');
      EXPECT_TRUE(all.contains(QString::fromUtf8("\u25cf 00:00:17"))) << all.toStdString();
      EXPECT_TRUE(all.contains(QString::fromUtf8("S\u00e9quence : rampe_tension.js 00:17"))) << all.toStdString();
      EXPECT_FALSE(all.contains(QString::fromUtf8("\u2014 retour |"))) << all.toStdString();
    }
  }
}

// The port's news goes once a port is open and its time is up; while none is
// open it says how things stand and stays.
TEST(LinkStatusBar, oldPortNewsGoesOnceAPortIsOpen) {
  QMainWindow window;
  LineMonitor monitor;
  StatusInputs in;
  LinkStatus status(monitor, window.statusBar(), [&in] { return in; });
  status.noticeLifetimeMs = 50;
  status.setNotice("Port /dev/pts/3 perdu", "/dev/pts/3");
  QTest::qWait(120);
  status.refresh();
  EXPECT_EQ(status.shown().notice, "Port /dev/pts/3 perdu") << "no port open: it stays";
  in.portOpen = true;
  in.device = "/dev/pts/3";
  status.setNotice("Port /dev/pts/3 rouvert", "/dev/pts/3");
  status.refresh();
  EXPECT_EQ(status.shown().notice, "Port /dev/pts/3 rouvert");
  QTest::qWait(120);
  status.refresh();
  EXPECT_TRUE(status.shown().notice.isEmpty()) << status.shown().notice.toStdString();
}

}  // namespace

// Where the console's windows open, on a laptop screen and a larger one.
#include "placement.h"

#include <gtest/gtest.h>

namespace {

using placement::placeWindow;

const QMargins kFrame(2, 30, 2, 2);
// The console at its place, with its frame, menu and status bar.
const QRect kConsole(137, 45, 870, 632);
const QSize kPlots(1000, 760), kPlotsMin(760, 560);
const QSize kPanel(460, 360), kPanelMin(340, 260);

QRect withFrame(const QRect& r) { return r.marginsAdded(kFrame); }

TEST(Placement, windowsOpenInsideTheScreenBesideTheConsoleWhenThereIsRoom) {
  const struct {
    const char* what;
    QRect available;
    QSize wanted, minimum;
    QRect saved;
    bool besideConsole;  // else over its right-hand side
    QSize size;
  } cases[] = {
      {"plots, 1920x1080: beside, narrowed", QRect(0, 0, 1920, 1050), kPlots, kPlotsMin, {}, true, QSize(909, 760)},
      {"plots, 1366x768: over the console's right, as tall as fits", QRect(0, 0, 1366, 740), kPlots, kPlotsMin, {}, false,
       QSize(1000, 708)},
      {"run window, 1366x768: narrowed to leave the switch in sight", QRect(0, 0, 1366, 740), QSize(1107, 760), kPlotsMin,
       {}, false, QSize(1020, 708)},
      {"panel, 1366x768: beside, at its minimum width or more", QRect(0, 0, 1366, 740), kPanel, kPanelMin, {}, true,
       QSize(355, 360)},
      {"panel, 1920x1080", QRect(0, 0, 1920, 1050), kPanel, kPanelMin, {}, true, kPanel},
      {"saved on a 4K screen, now 1366x768", QRect(0, 0, 1366, 740), kPlots, kPlotsMin, QRect(2500, 1200, 1400, 1000),
       false, QSize(1362, 708)},
      {"saved inside: kept", QRect(0, 0, 1920, 1050), kPlots, kPlotsMin, QRect(900, 200, 1000, 760), false, kPlots},
      {"a screen smaller than the minimum", QRect(0, 0, 800, 600), kPlots, kPlotsMin, {}, false, QSize(760, 568)},
  };
  for (const auto& c : cases) {
    const QRect r = placeWindow(c.wanted, c.minimum, c.available, kConsole, c.saved, kFrame);
    EXPECT_EQ(r.size(), c.size) << c.what;
    EXPECT_TRUE(c.available.contains(withFrame(r))) << c.what << ": " << r.x() << "," << r.y();
    if (c.besideConsole) {
      EXPECT_FALSE(withFrame(r).intersects(kConsole)) << c.what;
    } else if (!c.saved.isValid() && c.available.width() > 1000) {
      // Over the console: its left-hand side (the switch, the setpoints) stays in sight.
      EXPECT_GE(withFrame(r).left(), kConsole.left() + placement::kKeptLeft) << c.what;
    }
    if (c.saved.isValid() && c.available.contains(withFrame(c.saved))) {
      EXPECT_EQ(r, c.saved) << c.what;
    }
  }
}

TEST(Placement, belowTheConsoleWhenTheRoomIsThere) {
  const QRect r = placeWindow(kPanel, kPanelMin, QRect(0, 0, 1100, 1200), kConsole, {}, kFrame);
  EXPECT_GE(r.top() - kFrame.top(), kConsole.bottom() + 1);
  EXPECT_EQ(r.size(), kPanel);
  EXPECT_FALSE(withFrame(r).intersects(kConsole));
}

// With the console's other windows open, a new one takes the free space
// left (beside or below them), else covers least: a recording's window
// rather than the console, never the switch and setpoints, never a window
// showing live data when anywhere else will do.
TEST(Placement, newWindowsTakeTheFreeSpaceThenCoverLeast) {
  const QRect wide(0, 0, 1920, 1050), laptop(0, 0, 1366, 740);
  const QRect kept(kConsole.topLeft(), QSize(placement::kKeptLeft, kConsole.height()));
  // 1920x1080: the live plots beside the console, then the panel: below the
  // console, in the bottom third left empty, clear of both.
  const QRect plots = withFrame(placeWindow(kPlots, kPlotsMin, wide, kConsole, {}, kFrame));
  const QRect panel = withFrame(placeWindow(kPanel, kPanelMin, wide, kConsole, {}, kFrame, placement::kKeptLeft,
                                            {{plots, true}}));
  EXPECT_TRUE(wide.contains(panel));
  EXPECT_FALSE(panel.intersects(kConsole));
  EXPECT_FALSE(panel.intersects(plots));
  EXPECT_GT(panel.top(), kConsole.bottom());
  // A panel that must cover part of the console keeps off the controls it
  // names (the phase advance at its bottom right).
  const QSize tallPanel(480, 560), tallPanelMin(340, 524);
  const QRect advance(kConsole.left() + 600, kConsole.top() + 505, 265, 45);
  const QRect panelOff = withFrame(placeWindow(tallPanel, tallPanelMin, wide, kConsole, {}, kFrame, placement::kKeptLeft,
                                               {{plots, true}}, {advance}));
  EXPECT_TRUE(wide.contains(panelOff));
  EXPECT_FALSE(panelOff.intersects(advance));
  EXPECT_FALSE(panelOff.intersects(kept));
  EXPECT_FALSE(panelOff.intersects(plots));
  // Then a run window, for which no free space is left: over the console's
  // right-hand side, never over its switch and setpoints.
  const QRect run = withFrame(placeWindow(QSize(1000, 760), kPlotsMin, wide, kConsole, {}, kFrame, placement::kKeptLeft,
                                          {{plots, true}, {panel, true}}));
  EXPECT_TRUE(wide.contains(run));
  EXPECT_FALSE(run.intersects(kept));
  // 1366x768: a run window over the console's right-hand side; its Points
  // window covers the run window rather than the console where it can
  // (at its smallest, if that covers less of the console), never the switch.
  const QRect runHere = withFrame(placeWindow(QSize(1000, 760), kPlotsMin, laptop, kConsole, {}, kFrame));
  const QSize points(760, 520), pointsMin(520, 380);
  const auto area = [](const QRect& r) { return r.isValid() ? r.width() * r.height() : 0; };
  const QRect onTop = withFrame(placeWindow(points, pointsMin, laptop, kConsole, {}, kFrame, placement::kKeptLeft,
                                            {{runHere, false}}));
  EXPECT_TRUE(laptop.contains(onTop));
  EXPECT_FALSE(onTop.intersects(kept));
  EXPECT_GE(onTop.width(), pointsMin.width());
  EXPECT_LT(area(onTop.intersected(kConsole)), area(onTop) / 2);
  // The live plots open there instead: the Points window covers them no
  // more than it covered the recording.
  const QRect onLive = withFrame(placeWindow(points, pointsMin, laptop, kConsole, {}, kFrame, placement::kKeptLeft,
                                             {{runHere, true}}));
  EXPECT_FALSE(onLive.intersects(kept));
  EXPECT_LE(area(onLive.intersected(runHere)), area(onTop.intersected(runHere)));
  // The panel at 1366x768 with the live plots over the console's right-hand
  // side: over the plots' right edge (their table), not over the console,
  // behind which it would go at the operator's first click there.
  const QRect plotsHere = withFrame(placeWindow(kPlots, kPlotsMin, laptop, kConsole, {}, kFrame));
  const QRect panelHere = withFrame(placeWindow(kPanel, kPanelMin, laptop, kConsole, {}, kFrame, placement::kKeptLeft,
                                                {{plotsHere, true}}));
  EXPECT_TRUE(laptop.contains(panelHere));
  EXPECT_FALSE(panelHere.intersects(kConsole));
  // Two windows of recordings already open, free space below the console:
  // taken before any cascade.
  const QRect tall(0, 0, 1920, 1400);
  const QRect first = withFrame(placeWindow(QSize(1000, 760), kPlotsMin, tall, kConsole, {}, kFrame));
  const QRect second = withFrame(placeWindow(QSize(1000, 760), kPlotsMin, tall, kConsole, {}, kFrame, placement::kKeptLeft,
                                             {{first, false}}));
  EXPECT_FALSE(second.intersects(first));
  EXPECT_FALSE(second.intersects(kConsole));
}

}  // namespace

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
    if (c.saved.isValid() && c.available.contains(withFrame(c.saved))) EXPECT_EQ(r, c.saved) << c.what;
  }
}

TEST(Placement, belowTheConsoleWhenTheRoomIsThere) {
  const QRect r = placeWindow(kPanel, kPanelMin, QRect(0, 0, 1100, 1200), kConsole, {}, kFrame);
  EXPECT_GE(r.top() - kFrame.top(), kConsole.bottom() + 1);
  EXPECT_EQ(r.size(), kPanel);
  EXPECT_FALSE(withFrame(r).intersects(kConsole));
}

}  // namespace

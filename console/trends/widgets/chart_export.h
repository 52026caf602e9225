#pragma once
// The plots as an image: the charts one under another under a title line
// (wrapped at the image's width, never cut), as PNG or SVG bytes, at the
// window's size or at a size asked for (1600 × 1000, A4 at 300 dpi), the
// charts then laid out again at that size and back.

#include <QByteArray>
#include <QFont>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QChartView;

namespace trends {

// An exported image's size in pixels, title included, and how many pixels
// stand for one of the screen's (fonts and lines grow by it); an empty size
// is the charts' size in the window.
struct ExportSize {
  QSize pixels;
  double scale = 1;
};
// The sizes offered: the window's, 1600 × 1000, A4 landscape at 300 dpi.
std::vector<std::pair<QString, ExportSize>> exportSizes();
// A size by its name on a command line: "1600x1000" (100 to 10000 pixels
// each way), "a4" (A4 landscape at 300 dpi); nothing for anything else.
std::optional<ExportSize> exportSizeNamed(const QString& name);

// The image of `views` (their charts, in their order) under `title`, at
// least `titleHeight` tall; at `size`, each chart takes its share of the
// height as in the window, and `relayout` is called once they are resized
// for it and again once they are back.
QByteArray chartsImage(const std::vector<QChartView*>& views, const QString& title, const QFont& titleFont, int titleHeight,
                       ExportSize size, bool svg, const std::function<void()>& relayout);

}  // namespace trends

/*
 * Paints a set of chart views, with an optional title above them, into PNG or SVG bytes held in
 * memory. chartsImage first settles the image's logical size and each chart's place, then paints
 * through one lambda shared by both formats. When a size is asked for, the live charts themselves
 * are resized for the painting, so their old sizes are kept and restored before returning. The
 * relayout callback follows both changes, to let the caller adapt whatever depends on the charts'
 * sizes.
 */
#include "chart_export.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <algorithm>
#include <cmath>

namespace trends {

namespace {
// 297 × 210 mm at 300 dots an inch, drawn at the screen's 96 an inch scaled up.
const ExportSize kA4{QSize(3508, 2480), 300.0 / 96.0};
}  // namespace

std::vector<std::pair<QString, ExportSize>> exportSizes() {
  return {{QStringLiteral("Taille de la fen\u00eatre"), {}},
          {QStringLiteral("1600 \u00d7 1000"), {QSize(1600, 1000), 1}},
          {QStringLiteral("A4 paysage, 300 dpi (3508 \u00d7 2480)"), kA4}};
}

std::optional<ExportSize> exportSizeNamed(const QString& name) {
  // "a4" is taken in either case, but the separator must be a small x: "1600X1000" gives nothing.
  if (name.compare(QStringLiteral("a4"), Qt::CaseInsensitive) == 0) return kA4;
  const QStringList wh = name.split(QLatin1Char('x'));
  if (wh.size() != 2) return std::nullopt;
  bool okW = false, okH = false;
  const int w = wh[0].toInt(&okW), h = wh[1].toInt(&okH);
  if (!okW || !okH || w < 100 || h < 100 || w > 10000 || h > 10000) return std::nullopt;
  return ExportSize{QSize(w, h), 1};
}

QByteArray chartsImage(const std::vector<QChartView*>& views, const QString& title, const QFont& titleFont, int titleHeight,
                       ExportSize size, bool svg, const std::function<void()>& relayout) {
  if (views.empty()) return {};
  QRect area = views.front()->geometry();
  for (QChartView* v : views) area = area.united(v->geometry());
  // A4 has a scale of 3.125, so 3508 × 2480 pixels become 1122 × 793 logical units, cut down to
  // whole numbers.
  const double scale = size.pixels.isEmpty() ? 1.0 : std::max(0.25, size.scale);
  // The image's own units: the screen's pixels, `scale` image pixels each.
  const QSize logical = size.pixels.isEmpty() ? QSize() : QSize(static_cast<int>(size.pixels.width() / scale),
                                                               static_cast<int>(size.pixels.height() / scale));
  const int width = logical.isEmpty() ? area.width() : logical.width();
  const QRect titleBox = title.isEmpty() ? QRect()
                                         : QFontMetrics(titleFont).boundingRect(QRect(0, 0, width - 16, 10000),
                                                                                Qt::TextWordWrap, title);
  // The 10 units added are the margins above and below the text, taken off again when the title is
  // drawn.
  const int titleRoom = title.isEmpty() ? 0 : std::max(titleHeight, titleBox.height() + 10);
  // Each chart's place in the image: the window's, or its share of the
  // size asked for.
  std::vector<QRectF> places;
  if (logical.isEmpty()) {
    for (QChartView* v : views) places.emplace_back(v->x() - area.x(), v->y() - area.y() + titleRoom, v->width(), v->height());
  } else {
    // Heights are shared out in proportion: with 760 units of room, charts 300 and 100 tall in the
    // window get 570 and 190. Rounding down keeps their sum within the room.
    const double room = std::max(100, logical.height() - titleRoom);
    double total = 0, y = titleRoom;
    for (QChartView* v : views) total += v->height();
    for (QChartView* v : views) {
      const double h = std::floor(room * v->height() / total);
      places.emplace_back(0, y, logical.width(), h);
      y += h;
    }
  }
  const bool relaid = !logical.isEmpty();
  std::vector<QSizeF> kept;
  // Must be read before the resize below, since these sizes are what the charts are put back to.
  for (QChartView* v : views) kept.push_back(v->chart()->size());
  if (relaid) {
    for (std::size_t i = 0; i < views.size(); ++i) views[i]->chart()->resize(places[i].size());
    relayout();
  }
  const QSize imageSize = logical.isEmpty() ? QSize(area.width(), area.height() + titleRoom) : size.pixels;
  auto paint = [&](QPainter& p) {
    p.fillRect(QRect(QPoint(), imageSize), Qt::white);
    p.scale(scale, scale);
    if (titleRoom) {
      p.setPen(Qt::black);
      p.setFont(titleFont);
      p.drawText(QRect(8, 5, width - 16, titleRoom - 10), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, title);
    }
    for (std::size_t i = 0; i < views.size(); ++i) {
      QChart* chart = views[i]->chart();
      // The source rectangle is the chart's own area in scene coordinates. After the resize it has
      // the same proportions as its place, so it fills it without empty bands.
      views[i]->scene()->render(&p, places[i], chart->mapRectToScene(QRectF(QPointF(), chart->size())));
    }
  };
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The painter lives only in this block, so the SVG is finished when the block ends, before the
  // charts are put back.
  if (svg) {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(imageSize);
    generator.setViewBox(QRect(QPoint(), imageSize));
    generator.setTitle(title);
    QPainter p(&generator);
    paint(p);
  } else {
    QImage image(imageSize, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, scale > 1);
    paint(p);
    p.end();
    // Said once painted: painted at the screen's resolution (fonts in points
    // come out as on the screen, then scaled), it is read at this one.
    const int dotsPerMetre = static_cast<int>(std::lround(96 * scale / 0.0254));
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    image.save(&buffer, "PNG");
  }
  if (relaid) {  // back to the window's own layout
    for (std::size_t i = 0; i < views.size(); ++i) views[i]->chart()->resize(kept[i]);
    relayout();
  }
  return bytes;
}

}  // namespace trends

/*
 * Turns mouse events on the chart viewports into calls on the owner's actions, with pixel
 * positions converted to times by timeAt. The constructor installs one event filter on every
 * viewport, and the index of the watched viewport gives its view. A drag runs from press through
 * move to release, with dragView_ marking the view it began in. Apart from the wheel when zooming
 * is on and Shift+click, events go on to the base filter, so the charts still receive them.
 */
#include "chart_mouse.h"

#include <QMouseEvent>
#include <QRubberBand>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <algorithm>

namespace trends {

ChartMouse::ChartMouse(std::vector<QChartView*> views, Actions actions, QObject* parent)
    : QObject(parent), views_(std::move(views)), act_(std::move(actions)) {
  for (QChartView* v : views_) {
    v->setMouseTracking(true);
    v->viewport()->installEventFilter(this);
    viewports_.push_back(v->viewport());
  }
  // One band serves all the charts: a press moves it to the viewport clicked.
  if (!views_.empty()) band_ = new QRubberBand(QRubberBand::Rectangle, views_.front()->viewport());
}

bool ChartMouse::eventFilter(QObject* watched, QEvent* e) {
  const auto found = std::find(viewports_.begin(), viewports_.end(), watched);
  if (found == viewports_.end()) return QObject::eventFilter(watched, e);
  QChartView* v = views_[static_cast<std::size_t>(found - viewports_.begin())];
  switch (e->type()) {
    case QEvent::Wheel: {
      if (!act_.zoomAt) break;
      auto* w = static_cast<QWheelEvent*>(e);
      const int d = w->angleDelta().y();
      // The two factors are inverses, 0.8 × 1.25 = 1, so a step in and a step out give back the
      // same width.
      if (d != 0) act_.zoomAt(act_.timeAt(v, w->position().toPoint()), d > 0 ? 0.8 : 1.25);
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() != Qt::LeftButton) break;  // the right one opens the chart's menu
      if (m->modifiers() & Qt::ShiftModifier) {  // the second cursor
        act_.placeCursor(act_.timeAt(v, m->position().toPoint()), 1);
        return true;
      }
      // The cursor is placed on the press, before it is known whether a drag follows.
      act_.placeCursor(act_.timeAt(v, m->position().toPoint()), 0);
      if (act_.setView) {  // a range dragged out is zoomed into
        dragView_ = v;
        dragFrom_ = m->position().toPoint();
        // Changing the parent hides a widget, so show() must come after it.
        band_->setParent(v->viewport());
        band_->setGeometry(QRect(dragFrom_, QSize()));
        band_->show();
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(e);
      act_.hoverAt(act_.timeAt(v, m->position().toPoint()));
      if (dragView_ == v) {
        // The band spans the plot's full height, whatever the pointer's own height; normalized()
        // allows a drag to the left.
        const QRect plot = v->mapFromScene(v->chart()->mapToScene(v->chart()->plotArea())).boundingRect();
        band_->setGeometry(QRect(QPoint(dragFrom_.x(), plot.top()), QPoint(m->position().toPoint().x(), plot.bottom())).normalized());
      }
      break;
    }
    case QEvent::Leave:
      act_.hoverAt(std::nullopt);
      break;
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (dragView_ == v && m->button() == Qt::LeftButton) {
        dragView_ = nullptr;
        band_->hide();
        const int x0 = dragFrom_.x(), x1 = m->position().toPoint().x();
        // A move of 5 pixels stays a plain click; from 6 on, the ends are put in order so that the
        // earlier time comes first.
        if (std::abs(x1 - x0) >= 6)
          act_.setView(act_.timeAt(v, QPoint(std::min(x0, x1), dragFrom_.y())), act_.timeAt(v, QPoint(std::max(x0, x1), dragFrom_.y())));
      }
      break;
    }
    default: break;
  }
  return QObject::eventFilter(watched, e);
}

}  // namespace trends

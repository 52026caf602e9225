#pragma once
// Common machinery of the meters, the dial and the bar meter: the frame, a
// cached picture of everything that does not move (rebuilt only when the size
// or a setting changes), the update step, and repainting only the area whose
// look changed (pointer or bar position, peak marker, display text, flash
// boxes). Painting is double-buffered by Qt's backing store, so no half-drawn
// state reaches the screen.

#include <QPixmap>
#include <QRegion>
#include <QWidget>
#include <string>

#include "clock_core.h"
#include "frame.h"
#include "meter_state.h"

namespace instruments {

class MeterBase : public QWidget, public ClockClient {
  Q_OBJECT
 public:
  explicit MeterBase(QWidget* parent = nullptr);
  ~MeterBase() override;

  // Diagnostics for tests and benchmarks: update steps run, repaints asked for.
  int stepCount() const { return steps_; }
  int repaintRequests() const { return repaints_; }
  // Forgets the cached face, as a setting change does.
  void invalidateFace();

  bool wantsStep() const override;
  void clockStep() override;
  void blinkStep() override;

 protected:
  // What the moving parts look like in device pixels; equal looks draw alike.
  struct Look {
    QPoint pointer1, pointer2, peak;
    std::string text;
    bool startBox = false, endBox = false;
    bool operator==(const Look& o) const {
      return pointer1 == o.pointer1 && pointer2 == o.pointer2 && peak == o.peak &&
             text == o.text && startBox == o.startBox && endBox == o.endBox;
    }
  };

  // Runs one update step on every state and repaints what changed.
  void runStep();
  // After a setter: restyle and repaint everything.
  void settingsChanged();

  virtual std::vector<MeterState*> states() = 0;
  virtual void paintFace(QPainter& p, const QRect& face) = 0;  // cached part
  virtual void paintMoving(QPainter& p, const QRect& face) = 0;
  virtual Look look() const = 0;
  // The area, in widget coordinates, whose pixels differ between two looks.
  virtual QRegion changedRegion(const Look& before, const Look& after) const = 0;

  QRect faceRect() const { return frameFaceRect(rect(), frame_); }
  // Draws the flash boxes that are on: the end labels inverted with `colour`.
  static void paintFlashBoxes(QPainter& p, const MeterState& s, const QRectF& startLabel,
                              const QRectF& endLabel, const QColor& colour);
  FrameSettings frame_;

  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QPixmap face_;
  Look shown_;
  bool painted_ = false;
  int steps_ = 0;
  int repaints_ = 0;
};

}  // namespace instruments

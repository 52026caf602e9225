// The round faces at the console's sizes and settings, checked from the
// geometry their painters draw from: every label and caption stands inside
// the rim, apart from every other text, every tick and every peak pointer.

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include "tform1.h"

using instruments::FaceLayout;

namespace {

// A tick is a line drawn 2 pixels wide at most: it meets a text box when a
// point along it comes within a pixel of the box.
bool lineMeets(const QLineF& line, const QRectF& box) {
  const QRectF grown = box.adjusted(-1, -1, 1, 1);
  for (int i = 0; i <= 40; ++i)
    if (grown.contains(line.pointAt(i / 40.0))) return true;
  return false;
}

void checkFace(const FaceLayout& f, const char* name) {
  std::vector<QRectF> texts = f.labels;
  texts.insert(texts.end(), f.captions.begin(), f.captions.end());
  ASSERT_FALSE(f.labels.empty()) << name;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(f.inside.contains(texts[i])) << name << ": text " << i << " reaches the rim";
    for (std::size_t j = i + 1; j < texts.size(); ++j)
      EXPECT_FALSE(texts[i].intersects(texts[j])) << name << ": texts " << i << " and " << j << " overlap";
    for (const QLineF& t : f.ticks) EXPECT_FALSE(lineMeets(t, texts[i])) << name << ": a tick crosses text " << i;
    for (const QPolygonF& peak : f.peaks) {
      QPainterPath p;
      p.addPolygon(peak);
      EXPECT_FALSE(p.intersects(texts[i])) << name << ": a peak pointer covers text " << i;
    }
  }
}

TEST(FaceLayout, noTextMeetsAnotherTextATickAPeakPointerOrTheRim) {
  ui::TForm1 form;
  checkFace(form.I_Phase_A->faceLayout(), "I_Phase_A");
  checkFace(form.I_Phase_B->faceLayout(), "I_Phase_B");
  checkFace(form.I_Phase_C->faceLayout(), "I_Phase_C");
  checkFace(form.Vitesse->faceLayout(), "Vitesse");
  checkFace(form.Phase_Rotor->faceLayout(), "Phase_Rotor");
  // Both captions of the dial are there, above and below the hub.
  const FaceLayout dial = form.Phase_Rotor->faceLayout();
  ASSERT_EQ(dial.captions.size(), 2u);
  const QPointF hub = dial.face.center();
  EXPECT_LT(dial.captions[0].bottom(), hub.y());
  EXPECT_GT(dial.captions[1].top(), hub.y());
  EXPECT_NEAR(dial.captions[0].center().x(), hub.x(), 1);
}

// 1-pixel ticks keep their colour: somewhere at the middle of every tick a
// pixel has exactly the scale's colour, not an antialiased grey.
TEST(FaceLayout, ticksAreDrawnInTheirOwnColour) {
  ui::TForm1 form;
  // Pointers between ticks, so that none hides one.
  form.Phase_Rotor->setValue1(7.5);
  form.Phase_Rotor->setValue2(7.5);
  form.Vitesse->setValue(0.5);
  form.I_Phase_A->setValue(-8.75);
  struct Face {
    QWidget* widget;
    FaceLayout layout;
    std::vector<QRgb> colours;
  } faces[] = {
      {form.Phase_Rotor, form.Phase_Rotor->faceLayout(),
       {form.Phase_Rotor->settings().ColScala1.rgb(), form.Phase_Rotor->settings().ColScala2.rgb()}},
      {form.Vitesse, form.Vitesse->faceLayout(), {form.Vitesse->settings().ColScala.rgb()}},
      {form.I_Phase_A, form.I_Phase_A->faceLayout(), {form.I_Phase_A->settings().ColScala.rgb()}},
  };
  for (const Face& f : faces) {
    const QImage img = f.widget->grab().toImage();
    int crisp = 0;
    for (const QLineF& t : f.layout.ticks) {
      const QPoint mid = t.center().toPoint();
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx)
          for (QRgb c : f.colours) found = found || (img.pixel(mid + QPoint(dx, dy)) | 0xFF000000) == (c | 0xFF000000);
      crisp += found;
    }
    EXPECT_EQ(crisp, static_cast<int>(f.layout.ticks.size())) << f.widget->objectName().toStdString();
  }
}

}  // namespace

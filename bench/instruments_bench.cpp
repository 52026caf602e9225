// Cost of one value change of an instrument, including the repaint of the
// control through the offscreen platform's backing store: with the static face
// cached and only the moved area redrawn, against a full repaint that rebuilds
// the face every time.

#include <QApplication>
#include <QElapsedTimer>
#include <cmath>
#include <cstdio>
#include <functional>

#include "layout.h"

using namespace instruments;

namespace {

struct Figures {
  double cachedUs, fullUs;
};

// Runs the same n changes three times: an untimed warm-up, then with the face kept, then with
// dropCache called and the whole widget marked for repaint after each change.
Figures measure(QWidget& w, const std::function<void(int)>& change, const std::function<void()>& dropCache,
                int n = 2000) {
  w.show();
  QApplication::processEvents();
  auto run = [&](bool full) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) {
      change(i);
      if (full) {
        dropCache();
        w.update();
      }
      // Qt merges pending updates of a widget, so they are delivered inside each iteration;
      // otherwise many changes could share one repaint and the mean would come out too low.
      QApplication::sendPostedEvents();
      QApplication::processEvents();
    }
    return t.nsecsElapsed() / 1e3 / n;
  };
  run(false);  // warm up
  // Braced initialisers are evaluated left to right, so the cached pass fills cachedUs before the
  // full pass fills fullUs.
  return {run(false), run(true)};
}

void print(const char* name, const Figures& f) {
  std::printf("%-16s cached face, moved area only %8.1f us   full repaint %8.1f us   (x%.1f)\n", name,
              f.cachedUs, f.fullUs, f.fullUs / f.cachedUs);
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede the QApplication, which picks its platform plugin when constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::printf("one value change, including its repaint (mean of 2000)\n");
  {
    TMeter270 w;
    w.setSettings(ui::speedMeter());
    w.resize(200, 200);
    // Swings between 5 and 35 in steps of at most 0.75, so successive values lie close together.
    print("Vitesse", measure(w, [&](int i) { w.setValue(20 + 15 * std::sin(i * 0.05)); },
                             [&] { w.invalidateFace(); }));
  }
  {
    TMeter360 w;
    w.setSettings(ui::rotorPhaseDial());
    w.resize(200, 200);
    print("Phase_Rotor", measure(w,
                                 [&](int i) {
                                   w.setValue1(i * 7.03);
                                   w.setValue2(i * 7.03 + 5);
                                 },
                                 [&] { w.invalidateFace(); }));
  }
  {
    TMeterPanelV w;
    w.setSettings(ui::batteryCurrentMeter());
    w.resize(80, 360);
    print("Batt_I", measure(w, [&](int i) { w.setValue(25 * std::sin(i * 0.05)); },
                            [&] { w.invalidateFace(); }));
  }
  {
    TGaugeGp w;
    w.setSettings(ui::rxQueueGauge());
    w.resize(273, 25);
    // Steps of 37 wrap within 0 to 4095: change 110 gives 4070, change 111 gives 11. There is no
    // face to drop here, so the full pass differs only by update() on the whole widget.
    print("Buf_RXD_gauge", measure(w, [&](int i) { w.setValue((i * 37) % 4096); }, [] {}));
  }
  return 0;
}

#pragma once
// Runs the application's event loop until `done` or `ms` milliseconds have
// gone; returns `done()`. For tests whose threads hand results to the
// application's thread.

#include <QCoreApplication>
#include <QElapsedTimer>

namespace testsupport {

template <class F>
bool runUntil(F done, int ms = 2000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  return done();
}

}  // namespace testsupport

#pragma once
// What the line-side benchmarks run in: the whole console (offscreen unless
// QT_QPA_PLATFORM says otherwise, the instruments' clock started) with COM1
// on a pseudo-terminal whose far end the benchmark plays, COM1 open and a
// recording running into a folder of its own.

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "instrument_clock.h"
#include "pty_pair.h"
#include "tform1.h"

namespace bench {

struct ConsoleOnPty {
  instruments::InstrumentClock clock;
  testsupport::PtyPair pty;
  QTemporaryDir dir;
  std::unique_ptr<ui::TForm1> form;

  // False when COM1 could not be opened or the recording not started.
  bool start() {
    clock.start();
    pty.holdSlave();
    qputenv("BRENVIK_COM1", QByteArray::fromStdString(pty.slavePath()));
    // The console's settings in the benchmark's folder, never the operator's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("settings"))));
    form = std::make_unique<ui::TForm1>();
    form->show();
    form->COM11->trigger();
    return form->ComPortT1.isOpen() && form->recording().startAt(dir.filePath("run.csv")).isEmpty();
  }
};

// Offscreen unless the caller chose a platform.
inline void offscreenUnlessAsked() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace bench

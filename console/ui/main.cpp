// Brenvik, the bench console.
#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <clocale>
#include <cstdio>

#include "instrument_clock.h"
#include "layout.h"
#include "tform1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The instruments' clock comes first, before any window.
  instruments::InstrumentClock clock;
  try {
    clock.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brenvik: %s\n", e.what());
    QMessageBox::critical(nullptr, ui::kApplicationTitle, QString::fromUtf8(e.what()));
    return 1;
  }
  // "." as decimal point in every number text, whatever the regional settings.
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(QLocale::c());
  // The application's title, used by the error boxes. Not the display name:
  // Qt would append that to the window caption.
  QApplication::setApplicationName(ui::kApplicationTitle);

  ui::TForm1 form;
  form.show();
  const int rc = app.exec();
  clock.stop();
  return rc;
}

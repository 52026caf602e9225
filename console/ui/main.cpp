// Brenvik, the bench console.
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <clocale>
#include <cstdio>

#include "command_line.h"
#include "instrument_clock.h"
#include "layout.h"
#include "serial_port.h"
#include "tform1.h"

int main(int argc, char** argv) {
  // The command line is read before anything is shown: help, the version and
  // a usage error are answered without a display, and no window opens.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  ui::ConsoleCommandLine cli;
  const ui::ConsoleCommandLine::Outcome outcome = cli.parse(arguments);
  if (outcome != ui::ConsoleCommandLine::Outcome::Run) {
    QCoreApplication answer(argc, argv);
    switch (outcome) {
      case ui::ConsoleCommandLine::Outcome::Help:
        std::fputs(qPrintable(cli.helpText()), stdout);
        return 0;
      case ui::ConsoleCommandLine::Outcome::Version:
        std::printf("brenvik %s\n", BRENVIK_VERSION);
        return 0;
      default:
        std::fprintf(stderr, "brenvik: %s\n\n%s", qPrintable(cli.errorText()), qPrintable(cli.helpText()));
        return 2;
    }
  }
  const QString record = cli.options().record;
  if (!record.isEmpty() && QFileInfo::exists(record) && !cli.options().overwrite) {
    std::fprintf(stderr, "brenvik: %s exists; add --overwrite to replace it\n", qPrintable(record));
    return 2;
  }
  if (!cli.options().com1.isEmpty()) setComDevice(QStringLiteral("Com1"), cli.options().com1);
  if (!cli.options().com2.isEmpty()) setComDevice(QStringLiteral("Com2"), cli.options().com2);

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
  if (!record.isEmpty()) {
    const QString why = form.recording().startAt(record);
    if (!why.isEmpty()) {
      std::fprintf(stderr, "brenvik: cannot record to %s: %s\n", qPrintable(record), qPrintable(why));
      return 1;
    }
  }
  form.show();
  if (!cli.options().open.isEmpty()) {
    const QString why = ui::openAtStart(form.linkControl(), cli.options().open);
    if (!why.isEmpty())
      std::fprintf(stderr, "brenvik: cannot open %s: %s\n",
                   qPrintable(devicePathFor(ui::portNameFor(cli.options().open))), qPrintable(why));
  }
  const int rc = app.exec();
  clock.stop();
  return rc;
}

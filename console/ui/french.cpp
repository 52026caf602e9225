#include "french.h"

#include <QLibraryInfo>
#include <QLocale>

namespace ui {

std::unique_ptr<QTranslator> speakFrench(QCoreApplication& app) {
  auto t = std::make_unique<QTranslator>();
  // qt_fr gathers qtbase's texts and the other modules' the console uses.
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!t->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qt"), QStringLiteral("_"), folder) &&
      !t->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"), folder))
    return nullptr;
  app.installTranslator(t.get());
  return t;
}

}  // namespace ui

#pragma once
// Qt's own texts in French, like the rest of the console: the buttons of
// dialogs ("Annuler"), the file dialogs ("Nom de fichier", "Type de
// fichier"…), the context menus of text fields. The translations are Qt's
// (Debian's qt6-translations-l10n); without them Qt speaks English and the
// console goes on.

#include <QCoreApplication>
#include <QTranslator>
#include <memory>

namespace ui {

// Installs Qt's French translations into `app`; the translator (to keep as
// long as the application) or nullptr when none could be loaded.
std::unique_ptr<QTranslator> speakFrench(QCoreApplication& app);

}  // namespace ui

#pragma once
// The "?" menu, last in the menu bar: "Raccourcis clavier" (a window listing
// every key and what it does, the menus' keys read from their actions) and
// "À propos de Brenvik" (the version, Qt's version, where the README is).

#include <QAction>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

class QDialog;

namespace ui {

struct ShortcutRow {
  QString keys;  // as the operator reads them: "Échap", "Maj+F5"
  QString what;
};

class HelpMenu : public QObject {
  Q_OBJECT
 public:
  // `actions`: the menus' actions with a key, each with what it does.
  HelpMenu(QMenuBar* bar, QWidget* window, std::vector<std::pair<QAction*, QString>> actions);

  // Every row of "Raccourcis clavier": Escape first, then the menus' keys,
  // then the plots' own.
  std::vector<ShortcutRow> shortcutRows() const;
  // "Brenvik 1.0 — Qt 6.4.2 — …/README.md".
  QString aboutText() const;
  // The README the about box points at: the installed one, else the source
  // tree's (a console run from its build), whichever exists.
  static QString readmePath();
  QDialog* shortcutsWindow();
  QMenu* menu() const { return menu_; }

 private:
  QWidget* window_;
  QMenu* menu_ = nullptr;
  std::vector<std::pair<QAction*, QString>> actions_;
  QPointer<QDialog> shortcuts_;
};

}  // namespace ui

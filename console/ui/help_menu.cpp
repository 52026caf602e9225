/*
 * Builds the "?" menu and the two windows it opens. The constructor wires both entries: one brings
 * up the shortcuts window, built on request from shortcutRows() and reused while it exists, the
 * other a message box filled by aboutText(), which gets its path from readmePath(). The menus'
 * keys are read from the actions each time the rows are built, whereas Escape and the plots' keys
 * are fixed texts here.
 */
#include "help_menu.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ui {

namespace {
// Where the installed package puts the README, the source tree's when run
// from a build, and this build's version.
const char* const kInstalledReadme = BRENVIK_DOC_DIR "/README.md";
const char* const kSourceReadme = BRENVIK_SOURCE_README;
const char* const kVersion = BRENVIK_VERSION;
}  // namespace

// addMenu() appends, so this must be constructed after the other menus for "?" to come last. The
// window owns this object as its QObject parent. The actions are kept as plain pointers and read
// later, so they must still exist whenever shortcutRows() runs.
HelpMenu::HelpMenu(QMenuBar* bar, QWidget* window, std::vector<std::pair<QAction*, QString>> actions)
    : QObject(window), window_(window), actions_(std::move(actions)) {
  menu_ = bar->addMenu(QStringLiteral("?"));
  menu_->setObjectName(QStringLiteral("Aide"));
  QAction* keys = menu_->addAction(QStringLiteral("Raccourcis clavier"));
  keys->setObjectName(QStringLiteral("shortcuts"));
  QAction* about = menu_->addAction(QStringLiteral("\u00c0 propos de Brenvik"));
  about->setObjectName(QStringLiteral("about"));
  connect(keys, &QAction::triggered, this, [this] {
    // show() alone would leave an already open window behind the others; raise() and
    // activateWindow() bring it to the front with the keyboard focus.
    QDialog* d = shortcutsWindow();
    d->show();
    d->raise();
    d->activateWindow();
  });
  connect(about, &QAction::triggered, this, [this] {
    QMessageBox::about(window_, QStringLiteral("\u00c0 propos de Brenvik"), aboutText());
  });
}

std::vector<ShortcutRow> HelpMenu::shortcutRows() const {
  std::vector<ShortcutRow> rows;
  rows.push_back({QStringLiteral("\u00c9chap"),
                  QStringLiteral("Arr\u00eat : coupe la communication (AA 50 00 00 AA), modes et consignes au repos ; "
                                 "arr\u00eate la s\u00e9quence en cours. Agit aussi quand le contr\u00f4leur \u00e9met "
                                 "communication coup\u00e9e.")});
  // The key text follows the action's current shortcut. An action without one still gets its row,
  // with an empty key column. With five actions the table has 14 rows: Escape, these five and the
  // eight plot rows below.
  for (const auto& [action, what] : actions_)
    rows.push_back({action->shortcut().toString(QKeySequence::NativeText), what});
  rows.push_back({QStringLiteral("Espace"), QStringLiteral("Courbes : pause et reprise")});
  rows.push_back({QStringLiteral("Maj + clic"), QStringLiteral("Courbes : second curseur, le tableau donne les \u00e9carts (\u0394 2\u22121)")});
  rows.push_back({QStringLiteral("Clic sur la l\u00e9gende"), QStringLiteral("Courbes : masquer ou afficher cette grandeur")});
  rows.push_back({QStringLiteral("Clic droit"), QStringLiteral("Courbes : figer l'\u00e9chelle verticale du graphique, afficher ses courbes")});
  rows.push_back({QStringLiteral("Ctrl+C"), QStringLiteral("Courbes : copier le tableau du curseur")});
  rows.push_back({QStringLiteral("Molette"), QStringLiteral("Courbes enregistr\u00e9es : zoom sous le pointeur")});
  rows.push_back({QStringLiteral("\u2190 \u2192"), QStringLiteral("Courbes enregistr\u00e9es : d\u00e9filer d'un dixi\u00e8me")});
  rows.push_back({QStringLiteral("+ \u2212"), QStringLiteral("Courbes enregistr\u00e9es : zoom avant, arri\u00e8re")});
  return rows;
}

// The three-argument arg() fills all places in one pass, so a "%1" inside the path would stay as
// it is. qVersion() gives the Qt library loaded at run time, not the one built against.
QString HelpMenu::aboutText() const {
  return QStringLiteral("<b>Brenvik %1</b><br>Console du banc moteur<br><br>Qt %2<br><br>Documentation : %3")
      .arg(QString::fromLatin1(kVersion), QString::fromLatin1(qVersion()), readmePath());
}

QString HelpMenu::readmePath() {
  // Whichever exists: the installed one first.
  for (const char* path : {kInstalledReadme, kSourceReadme})
    if (QFileInfo::exists(QString::fromLocal8Bit(path))) return QString::fromLocal8Bit(path);
  // With neither file present the installed path is returned all the same, so the about box is
  // never left without a path.
  return QString::fromLocal8Bit(kInstalledReadme);
}

QDialog* HelpMenu::shortcutsWindow() {
  // A QPointer turns null once its dialog is deleted, and WA_DeleteOnClose below deletes it on
  // closing. The next request after that builds a new window with fresh key texts.
  if (shortcuts_) return shortcuts_;
  auto* d = new QDialog(window_);
  shortcuts_ = d;
  d->setObjectName(QStringLiteral("ShortcutsWindow"));
  d->setWindowTitle(QStringLiteral("Raccourcis clavier \u2014 Brenvik"));
  d->setAttribute(Qt::WA_DeleteOnClose);
  const std::vector<ShortcutRow> rows = shortcutRows();
  auto* table = new QTableWidget(static_cast<int>(rows.size()), 2, d);
  table->setHorizontalHeaderLabels({QStringLiteral("Touche"), QStringLiteral("Action")});
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(true);
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    table->setItem(r, 0, new QTableWidgetItem(rows[static_cast<std::size_t>(r)].keys));
    auto* what = new QTableWidgetItem(rows[static_cast<std::size_t>(r)].what);
    // The full text stays readable as a tooltip should the cell cut it.
    what->setToolTip(rows[static_cast<std::size_t>(r)].what);
    table->setItem(r, 1, what);
  }
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  // Each row as tall as its text at the width the window gives it (not the
  // narrow width it had while being built).
  table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, d);
  // The Close button has the reject role, so its click arrives as rejected(); close() then
  // triggers the deletion.
  connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::close);
  auto* box = new QVBoxLayout(d);
  box->addWidget(table);
  box->addWidget(buttons);
  d->resize(620, 420);
  return d;
}

}  // namespace ui

/*
 * Keeps a list of files in the settings and mirrors it in a submenu. The settings are the only
 * store: a change reads the stored list or notes, writes them back, then has refresh() rebuild the
 * menu from what was stored. Notes sit in a map under a second key, the first one plus "Notes", so
 * add() has to list a file before note() can say something about it.
 */
#include "recent_files.h"
#include "console_settings.h"

#include <QSettings>
#include <QVariantMap>
#include <iterator>

namespace recent {

namespace {
}  // namespace

RecentFiles::RecentFiles(QMenu* menu, const QString& objectName, const QString& settingsKey,
                         std::function<void(const QString&)> chosen)
    : QObject(menu), key_(settingsKey), chosen_(std::move(chosen)) {
  menu_ = menu->addMenu(QStringLiteral("R\u00e9cents"));
  menu_->setObjectName(objectName);
  refresh();
}

QStringList RecentFiles::files() const { return settings::console().value(key_).toStringList(); }

void RecentFiles::add(const QString& file) {
  QStringList list = files();
  // Removing before prepending moves a file already listed to the top instead of listing it twice.
  list.removeAll(file);
  list.prepend(file);
  while (list.size() > kCount) list.removeLast();
  QSettings s = settings::console();
  s.setValue(key_, list);
  // The notes of the files still listed only.
  QVariantMap notes = s.value(key_ + QStringLiteral("Notes")).toMap();
  // erase() already returns the next entry, so the loop header has no increment. When an eleventh
  // file pushes out the oldest, its note goes too.
  for (auto it = notes.begin(); it != notes.end();) it = list.contains(it.key()) ? std::next(it) : notes.erase(it);
  s.setValue(key_ + QStringLiteral("Notes"), notes);
  refresh();
}

void RecentFiles::note(const QString& file, const QString& text) {
  if (!files().contains(file)) return;
  QSettings s = settings::console();
  QVariantMap notes = s.value(key_ + QStringLiteral("Notes")).toMap();
  notes.insert(file, text);
  s.setValue(key_ + QStringLiteral("Notes"), notes);
  refresh();
}

QString RecentFiles::noteOf(const QString& file) const {
  return settings::console().value(key_ + QStringLiteral("Notes")).toMap().value(file).toString();
}

void RecentFiles::refresh() {
  menu_->clear();
  const QVariantMap notes = settings::console().value(key_ + QStringLiteral("Notes")).toMap();
  for (const QString& f : files()) {
    const QString note = notes.value(f).toString();
    // "&" in a name is a letter, not a shortcut's mark.
    QString text = f;
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    QAction* a = menu_->addAction(note.isEmpty() ? text : text + QStringLiteral("  \u2014  ") + note);
    a->setData(f);
    // The path is captured by value because the loop's reference ends before a click comes.
    connect(a, &QAction::triggered, this, [this, f] { chosen_(f); });
  }
  menu_->setEnabled(!menu_->isEmpty());
}

}  // namespace recent

#include "recent_files.h"

#include <QSettings>

namespace recent {

namespace {
QSettings settings() { return QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")); }
}  // namespace

RecentFiles::RecentFiles(QMenu* menu, const QString& objectName, const QString& settingsKey,
                         std::function<void(const QString&)> chosen)
    : QObject(menu), key_(settingsKey), chosen_(std::move(chosen)) {
  menu_ = menu->addMenu(QStringLiteral("R\u00e9cents"));
  menu_->setObjectName(objectName);
  refresh();
}

QStringList RecentFiles::files() const { return settings().value(key_).toStringList(); }

void RecentFiles::add(const QString& file) {
  QStringList list = files();
  list.removeAll(file);
  list.prepend(file);
  while (list.size() > kCount) list.removeLast();
  settings().setValue(key_, list);
  refresh();
}

void RecentFiles::refresh() {
  menu_->clear();
  for (const QString& f : files()) {
    QAction* a = menu_->addAction(f);
    connect(a, &QAction::triggered, this, [this, f] { chosen_(f); });
  }
  menu_->setEnabled(!menu_->isEmpty());
}

}  // namespace recent

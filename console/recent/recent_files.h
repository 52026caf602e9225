#pragma once
// "Récents": the last files used, newest first, in a submenu, remembered in
// the settings under a key of their own, each with a note beside its name
// (how its last run ended). Choosing one calls back with it.

#include <QMenu>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace recent {

class RecentFiles : public QObject {
  Q_OBJECT
 public:
  static constexpr int kCount = 10;

  // Adds "Récents" (object name `objectName`) to `menu`.
  RecentFiles(QMenu* menu, const QString& objectName, const QString& settingsKey,
              std::function<void(const QString&)> chosen);
  // Puts `file` first (once), keeps kCount.
  void add(const QString& file);
  QStringList files() const;
  // Says `text` beside `file` ("réussi"), as long as it is listed.
  void note(const QString& file, const QString& text);
  QString noteOf(const QString& file) const;
  QMenu* menu() const { return menu_; }

 private:
  void refresh();
  QMenu* menu_;
  QString key_;
  std::function<void(const QString&)> chosen_;
};

}  // namespace recent

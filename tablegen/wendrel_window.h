#pragma once
// The table generator's window: a title in two labels and one button that
// computes both SVM tables and writes them to the file chosen in the save
// dialog. Success shows nothing; failures show the error box.

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "save_dialog.h"

namespace wendrel {

// The 28-character filter of the save dialog: description, bar, pattern.
inline const QString kTableFilter = QStringLiteral("Fichiers \"txt\" (*.txt)|*.txt");

// Folder the save dialog starts in the first time; empty lets the dialog choose.
// Read from the "DefaultFolder" key of the Brenvik/Wendrel settings file.
QString defaultFolderSetting();

// The error's message followed by a full stop when it ends in a letter or digit.
QString errorBoxText(const QString& message);

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);

  void Button1Click();

  SaveDialog SaveDialog1;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* Button1 = nullptr;

  // Shows an error message box; tests put a recorder in its place.
  std::function<void(const QString& text)> showError;
  // Where DefaultFolder comes from; tests put their own value in its place.
  std::function<QString()> defaultFolder = defaultFolderSetting;
};

}  // namespace wendrel

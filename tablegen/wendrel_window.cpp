/*
 * Builds the fixed-layout window and carries a button press from the file choice to the written
 * tables. A press sets up the dialog, applies the name rule to the first chosen name and hands the
 * result to the writer; each failure ends in one error box and leaves the window usable. The
 * dialog object lives as long as the form, so its folder and last name carry over from press to
 * press.
 */
#include "wendrel_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>

#include "svm_tables.h"
#include "table_writer.h"

namespace wendrel {

QString defaultFolderSetting() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brenvik"),
                     QStringLiteral("Wendrel"));
  // A missing key gives an empty string, which leaves the dialog without a folder of its own.
  return settings.value(QStringLiteral("DefaultFolder")).toString();
}

QString errorBoxText(const QString& message) {
  // Adds a period only after a letter or digit, so "Is a directory" gets one and a text that
  // already ends in a period is unchanged. The empty check must come first, as back() needs a
  // character.
  if (!message.isEmpty() && message.back().isLetterOrNumber()) return message + QLatin1Char('.');
  return message;
}

namespace {
QFont pixelFont(const QStringList& families, int pixels, bool bold = false) {
  QFont f;
  f.setFamilies(families);
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}
}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Calcul tables TA et TB pour commande SVM"));
  setFont(pixelFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")}, 11));
  setAutoFillBackground(true);
  // Outer bounds 313 x 114 at 2, 605; the client area holds the controls.
  move(2, 605);
  resize(305, 80);

  const QStringList arial{QStringLiteral("Arial"), QStringLiteral("Liberation Sans")};
  // The form is the parent of its controls and deletes them with itself.
  Label1 = new QLabel(QStringLiteral("Calcul des tables TA et TB"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setFont(pixelFont(arial, 16, true));
  Label1->setGeometry(56, 0, 199, 19);
  Label2 = new QLabel(QStringLiteral("pour commande SVM de moteurs BLDC"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setFont(pixelFont(arial, 16, true));
  Label2->setGeometry(0, 24, 304, 19);

  Button1 = new QPushButton(QStringLiteral("Save TA TB"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setFont(pixelFont({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")}, 16));
  Button1->setGeometry(80, 48, 115, 25);
  Button1->setCursor(Qt::PointingHandCursor);
  Button1->setFocus();
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  // Held in a replaceable function so that a caller can take the messages without a modal box,
  // which blocks until it is closed.
  showError = [this](const QString& text) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, this);
    box.exec();
  };
}

void TForm1::Button1Click() {
  SaveDialog1.Options = SaveDialog::ofAllowMultiSelect | SaveDialog::ofFileMustExist;
  SaveDialog1.Filter = kTableFilter;
  // Asked for only while empty: once a folder is set, later changes of the setting go unseen by
  // this form.
  if (SaveDialog1.InitialDir.isEmpty()) SaveDialog1.InitialDir = defaultFolder();
  if (!SaveDialog1.Execute(this)) return;

  std::string path;
  try {
    // first() needs a non-empty list, which Execute guarantees when it returns true. Further
    // chosen names are ignored.
    path = applyNameRule(SaveDialog1.Files().first().toStdString());
  } catch (const NameRangeError& e) {
    showError(errorBoxText(QString::fromUtf8(e.what())));
    return;
  }
  const WriteResult result = writeTableFile(path);
  // The system's text comes in the locale's encoding, unlike the path, which is kept in UTF-8.
  const QString reason = QString::fromLocal8Bit(result.systemError.c_str());
  switch (result.status) {
    case WriteResult::Status::Written:
      break;
    case WriteResult::Status::OpenFailed:
      // Both values go in with one arg call, so a "%2" inside the path is not taken for the place
      // of the reason.
      showError(errorBoxText(QStringLiteral("Impossible d'ouvrir le fichier %1 : %2")
                                 .arg(QString::fromStdString(path), reason)));
      break;
    case WriteResult::Status::WriteFailed:
      showError(errorBoxText(reason));
      break;
  }
}

}  // namespace wendrel

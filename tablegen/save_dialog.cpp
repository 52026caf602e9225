/*
 * Runs one modal save choice and keeps its outcome for the next one. The settings are translated
 * into Qt's terms just before the dialog is shown; a chooser, when set, replaces that whole path
 * and reads the raw settings itself. Both ways meet in the same final check, which alone updates
 * the stored names.
 */
#include "save_dialog.h"

namespace wendrel {

QStringList SaveDialog::qtNameFilters() const {
  QStringList filters;
  const QStringList parts = Filter.split(QLatin1Char('|'));
  // Parts are taken in pairs, so a last description without a pattern is dropped and an empty
  // filter gives an empty list. "Text|*.txt" becomes "Text (*.txt)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString& pattern = parts[i + 1];
    // Qt reads the patterns from the parentheses of the filter text.
    filters << (description.contains(QLatin1Char('(') + pattern + QLatin1Char(')'))
                    ? description
                    : description + QLatin1String(" (") + pattern + QLatin1Char(')'));
  }
  return filters;
}

void SaveDialog::configure(QFileDialog& dialog) const {
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Existing files only: Qt then accepts only names that exist, and never asks
  // before overwriting one.
  const bool mustExist = Options & ofFileMustExist;
  const bool multi = Options & ofAllowMultiSelect;
  dialog.setFileMode(mustExist ? (multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile)
                               : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !(Options & ofOverwritePrompt));
  dialog.setNameFilters(qtNameFilters());
  if (!InitialDir.isEmpty()) dialog.setDirectory(InitialDir);
  if (!FileName.isEmpty()) dialog.selectFile(FileName);
}

bool SaveDialog::Execute(QWidget* parent) {
  QStringList chosen;
  bool confirmed = false;
  if (chooser_) {
    confirmed = chooser_(*this, chosen);
  } else {
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    configure(dialog);
    confirmed = dialog.exec() == QDialog::Accepted;
    if (confirmed) chosen = dialog.selectedFiles();
  }
  // A cancel or an empty choice returns before the assignments, so the names of the last confirmed
  // choice stay as they were.
  if (!confirmed || chosen.isEmpty()) return false;
  files_ = chosen;
  FileName = chosen.first();
  return true;
}

}  // namespace wendrel

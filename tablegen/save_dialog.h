#pragma once
// The generator's save dialog. It keeps its settings between presses (options,
// filter, initial folder, the first name of the last confirmed choice) and
// shows a modal file dialog on Execute. Tests put their own chooser in place
// of the real dialog; the chooser sees the dialog's settings and fills Files.

#include <QFileDialog>
#include <QStringList>
#include <functional>

namespace wendrel {

class SaveDialog {
 public:
  enum Option { ofAllowMultiSelect = 0x1, ofFileMustExist = 0x2, ofOverwritePrompt = 0x4 };

  // Returns true on confirm, with the chosen names as full paths in `files`.
  using Chooser = std::function<bool(const SaveDialog& dialog, QStringList& files)>;

  int Options = 0;
  QString Filter;      // "description|pattern|description|pattern..."
  QString InitialDir;
  QString FileName;    // offered as the initial name; first name of the last choice

  bool Execute(QWidget* parent);
  const QStringList& Files() const { return files_; }

  void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }
  // Name filters for a Qt file dialog from the "description|pattern" filter.
  QStringList qtNameFilters() const;
  // A file dialog configured from the settings above (not yet shown).
  void configure(QFileDialog& dialog) const;

 private:
  Chooser chooser_;
  QStringList files_;
};

}  // namespace wendrel

#pragma once
// Qt's own file dialog as the console shows it everywhere: in French (dates,
// sizes, Qt's texts) whatever locale the console's numbers use, and wide
// enough on the screen for a recording's whole name, its size, type and date.

#include <QFileDialog>
#include <memory>

namespace placement {

// The recordings' filter, one name wherever a recording is chosen.
inline const char* const kRecordingsFilter = "Enregistrements (*.csv)";

enum class FileChoice { Open, Save };

// The dialog, set up (not shown): tests look at it.
std::unique_ptr<QFileDialog> fileDialog(QWidget* parent, const QString& caption, const QString& start,
                                        const QString& filter, FileChoice choice);
// Asks for a file (modal); empty when the operator cancels. Saving asks
// before replacing a file, as Qt's own does.
QString askFile(QWidget* parent, const QString& caption, const QString& start, const QString& filter, FileChoice choice);

}  // namespace placement

/*
 * Carries a query or an import from its arguments through the library to printed text and an exit
 * status. runQuery opens the library read-only, reads either the history or one trend, and has the
 * text functions turn the rows into bytes. runImport opens it for writing and passes it to
 * importFolder, which rebuilds a record from each CSV file and tallies what became of it. A file
 * that fails is reported and counted, and the loop goes on to the next.
 */
#include "library_commands.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "run_results.h"

namespace library {

int runQuery(const Query& query, std::FILE* out, std::FILE* err) {
  QString why;
  const std::unique_ptr<Library> lib = Library::open(query.where, true, &why);
  if (!lib) {
    std::fprintf(err, "brenvik: cannot read the library %s\n", qPrintable(why));
    return 1;
  }
  QByteArray text;
  if (query.trend.empty()) {
    const std::vector<RunRow> rows = lib->history(query.filter, -1, 0, &why);
    // An empty list is a valid answer, so a failed read is told by why alone.
    if (!why.isEmpty()) {
      std::fprintf(err, "brenvik: %s: %s\n", qPrintable(query.where), qPrintable(why));
      return 1;
    }
    text = historyText(rows, query.format);
  } else {
    const std::vector<TrendPoint> points = lib->trend(query.trend, query.filter, &why);
    if (!why.isEmpty()) {
      std::fprintf(err, "brenvik: %s: %s\n", qPrintable(query.where), qPrintable(why));
      return 1;
    }
    // Finding nothing is no error: the note goes to err, the text is still written and the status
    // can still be 0.
    if (points.empty())
      std::fprintf(err, "brenvik: no value of \"%s\" in the runs asked for\n", query.trend.c_str());
    text = trendText(query.trend, points, trendStats(points), query.format);
  }
  std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), out);
  return std::fflush(out) == 0 ? 0 : 1;
}

Imported importFolder(Library& lib, const QString& folder, std::FILE* err) {
  Imported got;
  // Links are not followed: a folder linked into itself is read once.
  QDirIterator it(folder, {QStringLiteral("*.csv")}, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
  QStringList files;
  while (it.hasNext()) files << it.next();
  // QDirIterator promises no order; sorted, the same path comes first on each import when two
  // files carry one id.
  files.sort();
  for (const QString& path : files) {
    std::string unread;
    results::Record r = runs::recordOf(QFile::encodeName(path).toStdString(), &unread);
    if (r.script.empty()) {
      ++got.noSequence;  // a recording of the line alone: not a run
      continue;
    }
    if (!unread.empty()) std::fprintf(err, "brenvik: %s: %s (the rows before it are taken)\n", qPrintable(path), unread.c_str());
    // Equal bytes give an equal id, so importing the same file again ends at the contains() check
    // below.
    if (r.runId.empty()) {
      QFile f(path);
      QCryptographicHash sha(QCryptographicHash::Sha256);
      if (!f.open(QIODevice::ReadOnly) || !sha.addData(&f)) {
        std::fprintf(err, "brenvik: %s: %s\n", qPrintable(path), qPrintable(f.errorString()));
        ++got.failed;
        continue;
      }
      r.runId = contentRunId(sha.result());
    }
    // Already there (the console archived it as the run ended, first-hand):
    // the rebuilt record never stands beside it.
    if (lib.contains(r.runId)) {
      ++got.alreadyThere;
      continue;
    }
    QString why;
    const std::optional<Added> added =
        lib.add(r, results::recordJson(r), QFileInfo(path).absoluteFilePath().toStdString(), "", &why);
    if (!added) {
      std::fprintf(err, "brenvik: %s: not taken in: %s\n", qPrintable(path), qPrintable(why));
      ++got.failed;
    } else if (*added == Added::New) {
      ++got.added;
    } else if (*added == Added::AlreadyThere) {
      ++got.alreadyThere;
    } else {
      ++got.conflicts;
    }
  }
  return got;
}

int runImport(const QString& where, const QString& folder, std::FILE* out, std::FILE* err) {
  // Checked before the library is opened for writing, so a mistyped folder never gets that far.
  if (!QFileInfo(folder).isDir()) {
    std::fprintf(err, "brenvik: --library-import %s: not a folder\n", qPrintable(folder));
    return 1;
  }
  QString why;
  const std::unique_ptr<Library> lib = Library::open(where, false, &why);
  if (!lib) {
    std::fprintf(err, "brenvik: cannot open the library %s\n", qPrintable(why));
    return 1;
  }
  const Imported got = importFolder(*lib, folder, err);
  std::fprintf(out, "%s: %d added, %d already there, %d kept aside (another content under a known id), "
               "%d without a sequence, %d failed\n",
               qPrintable(folder), got.added, got.alreadyThere, got.conflicts, got.noSequence, got.failed);
  // Conflicts and recordings without a sequence leave the status at 0; only failed ones make it 1.
  return got.failed == 0 ? 0 : 1;
}

}  // namespace library

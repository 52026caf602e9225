#pragma once
// "Essais — Brenvik": the library's runs, newest first, a page at a time
// (more as the list is scrolled), sorted by any column, filtered by text
// (serial number or script), outcome, firmware and dates. A run opens in the
// run window (double-click or "Ouvrir"); two selected runs open overlaid;
// "Essais de la pièce" lists a unit's runs in order, retests beside the
// first; "Tendance…" charts a measurement across the runs filtered.
// "Bibliothèque…" opens another library (a file, or a lab's
// postgresql:// server, read-only). The window reads the library through a
// Reader: its own connection on a thread of its own, each question waited for
// a moment at most, so that a library out of reach is said
// ("bibliothèque injoignable") and never holds the window.

#include <QAbstractTableModel>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "library.h"
#include "reader.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace library {

// The runs a filter takes, fetched a page at a time, sorted by the library.
class RunsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { Start, Serial, Attempt, Script, Outcome, Duration, Checks, Bench, Operator, Firmware, ColumnCount };
  static constexpr int kPage = 500;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  void sort(int column, Qt::SortOrder order) override;

  // Asks again (the first page); why not, or empty.
  QString reload(Reader* lib, const Filter& filter);
  const RunRow& run(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  long long total() const { return total_; }

  // An outcome as the operator reads it ("réussi", "échoué", "interrompu", "erreur").
  static QString outcomeText(const std::string& outcome);

 signals:
  // A page asked for as the list scrolled did not come: why.
  void outOfReach(const QString& why);

 private:
  Reader* lib_ = nullptr;
  Filter filter_;
  Library::Order order_;
  std::vector<RunRow> rows_;
  long long total_ = 0;
};

class EssaisWindow : public QWidget {
  Q_OBJECT
 public:
  // `where`: the library first shown.
  EssaisWindow(const QString& where, QWidget* parent = nullptr);
  ~EssaisWindow() override;

  // Opens another library; why not, or empty (the one shown stays).
  QString openLibrary(const QString& where);
  QString library() const { return where_; }
  // Asks the library again with the filters as they stand.
  void refresh();
  RunsModel& model() { return model_; }
  QTableView* table() const { return table_; }

  // What "Ouvrir" and two selected runs do: the console's run window.
  std::function<void(const QString& recording)> openRun;
  std::function<void(const QString& recording, const QString& overlay)> openOverlaid;
  // Where "Bibliothèque…" asks (tests answer in its place).
  std::function<QString()> chooseLibrary;
  // "Tendance…": the measurement asked for (tests answer in its place).
  std::function<QString(const QStringList& names)> chooseMeasurement;

 private:
  Filter filter() const;
  void openSelected();
  void showUnit();
  void showTrend();
  std::vector<int> selectedRows() const;

  QString where_;
  std::unique_ptr<Reader> lib_;
  RunsModel model_;
  QLabel* title_ = nullptr;
  QLabel* count_ = nullptr;
  QLineEdit* search_ = nullptr;
  QComboBox *outcome_ = nullptr, *firmware_ = nullptr;
  QCheckBox *useSince_ = nullptr, *useUntil_ = nullptr;
  QDateEdit *since_ = nullptr, *until_ = nullptr;
  QTableView* table_ = nullptr;
  QPushButton *open_ = nullptr, *unit_ = nullptr, *trend_ = nullptr;
  QString unitSerial_;  // "Essais de la pièce": that serial only, oldest first
};

}  // namespace library

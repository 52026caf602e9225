/*
 * Shows the runs of a library in a table that can be filtered and sorted, and opens from it one
 * run, two overlaid, the runs of one unit or the trend of a measurement. The window owns the
 * reader and the model borrows a plain pointer to it, so the model must let go before the reader
 * is replaced or destroyed. A change in a filter leads to refresh(), which builds a Filter from
 * the widgets and reloads the model. The model takes the total first and then the rows page by
 * page as the view asks for them. Sorting goes back to the library, since the loaded rows may be
 * just a part of the result.
 */
#include "essais_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QCursor>
#include <QPushButton>
#include <QTableView>
#include <QTimeZone>
#include <QVBoxLayout>
#include <cmath>

#include "file_dialog.h"
#include "placement.h"
#include "library_text.h"
#include "trend_window.h"

namespace library {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
// A run's start in the operator's local time.
QString localTime(const std::string& utc) { return q(results::localTimeText(utc)); }
// The outcome words as the library stores them. The filter sends them as they are, while the list
// shows their translated form.
const char* const kOutcomes[] = {"passed", "failed", "aborted", "error"};
}  // namespace

QString RunsModel::outcomeText(const std::string& outcome) { return QString::fromStdString(results::outcomeWord(outcome)); }

// Counts the rows loaded so far, not the total. A valid parent gives zero because a table's cells
// have no children.
int RunsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
int RunsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant RunsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The order must follow the column enumeration that data() switches on, or titles would stand
  // over the wrong values. The section indexes the array directly, so it must be below
  // ColumnCount.
  static const char* const names[] = {"D\u00e9but", "Pi\u00e8ce", "Essai", "Script", "R\u00e9sultat",
                                      "Dur\u00e9e", "Contr\u00f4les", "Banc", "Op\u00e9rateur", "Firmware"};
  return QString::fromUtf8(names[section]);
}

QVariant RunsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const RunRow& r = rows_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case Start: return localTime(r.start);
      case Serial: return q(r.serial);
      // A run without an attempt number has an empty cell instead of a 0.
      case Attempt: return r.attempt > 0 ? QVariant(r.attempt) : QVariant();
      case Script: return q(r.script);
      case Outcome: return outcomeText(r.outcome);
      case Duration: {
        // A duration that cannot be worked out is not finite and leaves the cell empty. Otherwise
        // one decimal is shown, so 12.34 reads as 12.3 s.
        const double d = durationSeconds(r);
        return std::isfinite(d) ? QStringLiteral("%1 s").arg(d, 0, 'f', 1) : QString();
      }
      case Checks: return QStringLiteral("%1/%2").arg(r.checksInside).arg(r.checks);
      case Bench: return q(r.bench);
      case Operator: return q(r.operatorName);
      case Firmware: return q(r.firmware);
      default: return {};
    }
  }
  // Green for passed and red for failed. Any other outcome, such as aborted or error, gets the
  // amber, as the unit was not judged.
  if (role == Qt::ForegroundRole && index.column() == Outcome)
    return QColor(r.outcome == "passed" ? "#2e7d32" : r.outcome == "failed" ? "#c62828" : "#b26a00");
  // Both texts go into one arg() call, which fills the places in a single pass, so a percent sign
  // in a path is not taken for a place to fill.
  if (role == Qt::ToolTipRole) return QStringLiteral("%1\n%2").arg(q(r.id), q(r.recording));
  if (role == Qt::TextAlignmentRole && (index.column() == Attempt || index.column() == Duration || index.column() == Checks))
    return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

// Tells the view whether scrolling further can bring more. It is false without a reader, and false
// once total_ has been lowered to the rows at hand.
bool RunsModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && lib_ && static_cast<long long>(rows_.size()) < total_;
}

void RunsModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  QString why;
  // The offset is the number of rows already loaded, with the same filter and order as before, so
  // this page carries on where the last one stopped.
  const std::optional<std::vector<RunRow>> more = lib_->history(filter_, order_, kPage, static_cast<int>(rows_.size()), &why);
  // A failed read and an empty page both lower the total to what is loaded, which makes
  // canFetchMore() false and stops the view from asking again and again. A failure is also
  // reported; an empty page is not.
  if (!more || more->empty()) {
    // The library changed under us, or is out of reach: what there is.
    total_ = static_cast<long long>(rows_.size());
    if (!more) emit outOfReach(why);
    return;
  }
  // Qt wants the first and last new row, both included, before the rows change: with 100 loaded
  // and 50 more, that is 100 to 149.
  beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows_.size() + more->size()) - 1);
  rows_.insert(rows_.end(), more->begin(), more->end());
  endInsertRows();
}

void RunsModel::sort(int column, Qt::SortOrder order) {
  // Qt passes -1 for no sorted column, which leaves the present order as it is.
  if (column < 0 || column >= ColumnCount) return;
  // The column number is cast straight to the library's own enumeration, so the two must list
  // their columns in the same order.
  order_.column = static_cast<Library::Order::Column>(column);
  order_.descending = order == Qt::DescendingOrder;
  // Without a reader the order is just remembered, and the next reload uses it.
  if (lib_) reload(lib_, filter_);
}

// Replaces the whole content and returns the reason of a failure, or an empty text. A null reader
// empties the model and drops the pointer, which is how the window detaches it.
QString RunsModel::reload(Reader* lib, const Filter& filter) {
  // From here to endResetModel() there is no early return, because a reset that is begun must be
  // ended even when the library cannot be read.
  beginResetModel();
  lib_ = lib;
  filter_ = filter;
  QString why;
  rows_.clear();
  total_ = 0;
  if (lib) {
    // A failed count becomes zero, so no page is asked for and the table is empty, with the reason
    // in why.
    const std::optional<long long> n = lib->count(filter, &why);
    total_ = n.value_or(0);
    if (total_ > 0) {
      std::optional<std::vector<RunRow>> first = lib->history(filter, order_, kPage, 0, &why);
      // If the first page fails after a good count, the total goes back to zero, or the view would
      // go on fetching into an empty table.
      if (first) rows_ = std::move(*first);
      else total_ = 0;
    }
  }
  if (total_ < 0) total_ = 0;
  endResetModel();
  return why;
}

EssaisWindow::EssaisWindow(const QString& where, QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("EssaisWindow"));
  setWindowTitle(QStringLiteral("Essais \u2014 Brenvik"));
  title_ = new QLabel;
  title_->setObjectName(QStringLiteral("library"));
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  title_->setWordWrap(true);
  auto* other = new QPushButton(QStringLiteral("Biblioth\u00e8que\u2026"));
  other->setObjectName(QStringLiteral("openLibrary"));
  other->setToolTip(QStringLiteral("Ouvrir une autre biblioth\u00e8que (un fichier, ou le serveur du laboratoire en lecture seule)"));
  // A file, or a lab's server by its address.
  chooseLibrary = [this] {
    // The choosers are function members, so the dialogs behind them can be replaced. An empty
    // answer stands for a cancelled choice.
    QMenu menu(this);
    QAction* file = menu.addAction(QStringLiteral("Un fichier\u2026"));
    QAction* server = menu.addAction(QStringLiteral("Le serveur du laboratoire\u2026"));
    // Looked up when the menu opens, to put it just under the button. If the button is not found,
    // the menu opens at the pointer.
    QWidget* button = findChild<QPushButton*>(QStringLiteral("openLibrary"));
    QAction* chosen = menu.exec(button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos());
    if (chosen == file)
      return placement::askFile(this, QStringLiteral("Ouvrir une biblioth\u00e8que"), QFileInfo(where_).absolutePath(),
                                QStringLiteral("Biblioth\u00e8ques (*.sqlite);;Tous les fichiers (*)"),
                                placement::FileChoice::Open);
    // Dismissing the menu gives a null action, which matches neither entry and ends here as a
    // cancelled choice.
    if (chosen != server) return QString();
    bool ok = false;
    // Starts from the present address when a server is open, and otherwise from a sample that
    // shows the form to type.
    const QString address = QInputDialog::getText(
        this, QStringLiteral("Ouvrir une biblioth\u00e8que"),
        QStringLiteral("Adresse du serveur (lecture seule ; le mot de passe vient de ~/.pgpass) :"), QLineEdit::Normal,
        where_.startsWith(QLatin1String("postgres")) ? where_ : QStringLiteral("postgresql://essais@serveur/essais"), &ok);
    return ok ? address.trimmed() : QString();
  };
  connect(other, &QPushButton::clicked, this, [this] {
    const QString w = chooseLibrary();
    if (w.isEmpty()) return;
    // When opening fails, the library in use and its rows stay as they are, and just the line
    // under the table changes.
    if (const QString why = openLibrary(w); !why.isEmpty()) count_->setText(why);
  });
  auto* head = new QHBoxLayout;
  head->addWidget(title_, 1);
  head->addWidget(other);

  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("search"));
  search_->setPlaceholderText(QStringLiteral("Rechercher : pi\u00e8ce ou script"));
  search_->setClearButtonEnabled(true);
  outcome_ = new QComboBox;
  outcome_->setObjectName(QStringLiteral("outcomeFilter"));
  // The empty data stands for no restriction: filter() then leaves the outcome empty.
  outcome_->addItem(QStringLiteral("Tous les r\u00e9sultats"), QString());
  for (const char* o : kOutcomes) outcome_->addItem(RunsModel::outcomeText(o), QString::fromLatin1(o));
  firmware_ = new QComboBox;
  firmware_->setObjectName(QStringLiteral("firmwareFilter"));
  useSince_ = new QCheckBox(QStringLiteral("Depuis"));
  useUntil_ = new QCheckBox(QStringLiteral("Jusqu'au"));
  // The last 30 days are offered as a start, but a date has no effect until its box is ticked.
  since_ = new QDateEdit(QDate::currentDate().addDays(-30));
  until_ = new QDateEdit(QDate::currentDate());
  for (QDateEdit* d : {since_, until_}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  }
  auto* filters = new QHBoxLayout;
  filters->addWidget(search_, 2);
  filters->addWidget(outcome_);
  filters->addWidget(firmware_);
  filters->addWidget(useSince_);
  filters->addWidget(since_);
  filters->addWidget(useUntil_);
  filters->addWidget(until_);

  table_ = new QTableView;
  table_->setObjectName(QStringLiteral("runs"));
  table_->setModel(&model_);
  // Keeps the text before the first opening bracket and puts the new reason after it, so repeated
  // failures replace one another: "12 essais (a)" becomes "12 essais (b)".
  connect(&model_, &RunsModel::outOfReach, this, [this](const QString& why) {
    count_->setText(QStringLiteral("%1 (%2)").arg(count_->text().section(QStringLiteral(" ("), 0, 0), why));
  });
  table_->setSortingEnabled(true);
  // No library is open yet, so this sets the arrow in the header and the order that the first load
  // will use.
  table_->sortByColumn(RunsModel::Start, Qt::DescendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);  // one line a run
  connect(table_, &QTableView::doubleClicked, this, [this] { openSelected(); });

  count_ = new QLabel;
  count_->setObjectName(QStringLiteral("count"));
  count_->setWordWrap(true);
  open_ = new QPushButton(QStringLiteral("Ouvrir"));
  open_->setObjectName(QStringLiteral("openRuns"));
  open_->setToolTip(QStringLiteral("Ouvrir l'essai (deux essais choisis : superpos\u00e9s)"));
  unit_ = new QPushButton(QStringLiteral("Essais de la pi\u00e8ce"));
  unit_->setObjectName(QStringLiteral("unitRuns"));
  unit_->setCheckable(true);
  unit_->setToolTip(QStringLiteral("Tous les essais de cette pi\u00e8ce, dans l'ordre (reprises comprises)"));
  trend_ = new QPushButton(QStringLiteral("Tendance\u2026"));
  trend_->setObjectName(QStringLiteral("trend"));
  trend_->setToolTip(QStringLiteral("Une mesure d'essai en essai, sur les essais filtr\u00e9s"));
  connect(open_, &QPushButton::clicked, this, [this] { openSelected(); });
  connect(unit_, &QPushButton::clicked, this, [this] { showUnit(); });
  connect(trend_, &QPushButton::clicked, this, [this] { showTrend(); });
  // Offers the names as a fixed list that cannot be typed into, so the answer is a name the
  // library gave or an empty text.
  chooseMeasurement = [this](const QStringList& names) {
    bool ok = false;
    const QString name = QInputDialog::getItem(this, QStringLiteral("Tendance"), QStringLiteral("Mesure :"), names, 0, false, &ok);
    return ok ? name : QString();
  };
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(count_, 1);
  buttons->addWidget(open_);
  buttons->addWidget(unit_);
  buttons->addWidget(trend_);

  auto* box = new QVBoxLayout(this);
  box->addLayout(head);
  box->addLayout(filters);
  box->addWidget(table_, 1);
  box->addLayout(buttons);

  // Connected after the widgets have their first values, so filling them in does not cause a
  // reload. The first one comes from openLibrary() below.
  connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
  for (QComboBox* c : {outcome_, firmware_})
    connect(c, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { refresh(); });
  for (QCheckBox* c : {useSince_, useUntil_}) connect(c, &QCheckBox::toggled, this, [this] { refresh(); });
  for (QDateEdit* d : {since_, until_}) connect(d, &QDateEdit::dateChanged, this, [this] { refresh(); });
  // These do nothing until the owner of the window sets them, so opening a run needs no check for
  // an empty function.
  openRun = [](const QString&) {};
  openOverlaid = [](const QString&, const QString&) {};
  setMinimumSize(720, 420);
  resize(1080, 620);
  search_->setFocus();  // typing a serial is the first thing asked
  // A library that cannot be opened still leaves a usable window. Its place is kept for the title
  // and for the next choice, and refresh() and showTrend() return early while there is no reader.
  if (const QString why = openLibrary(where); !why.isEmpty()) {
    where_ = where;
    title_->setText(QStringLiteral("Biblioth\u00e8que : %1").arg(where));
    count_->setText(why);
  }
}

EssaisWindow::~EssaisWindow() {
  // The table is a child widget and is destroyed after this body, so it must be left with an empty
  // model and not with one that points to a closed reader.
  model_.reload(nullptr, {});
  lib_.reset();
}

// Returns an empty text on success and the message to show on failure. The new reader is opened
// before anything is changed, so a failure leaves the present library in place.
QString EssaisWindow::openLibrary(const QString& where) {
  QString why;
  std::unique_ptr<Reader> lib = Reader::open(where, &why);
  if (!lib) return QStringLiteral("Biblioth\u00e8que illisible : %1").arg(why);
  // Detaches the model while the old reader still exists, because the assignment below destroys
  // it.
  model_.reload(nullptr, {});
  lib_ = std::move(lib);
  where_ = where;
  title_->setText(QStringLiteral("Biblioth\u00e8que : %1%2").arg(where, lib_->isPostgres() ? QStringLiteral(" (lecture seule)") : QString()));
  {
    // Clearing and filling the list would fire its change signal and reload with a half-filled
    // filter. The block releases the signals again before the one refresh that is wanted.
    const QSignalBlocker hold(firmware_);
    firmware_->clear();
    firmware_->addItem(QStringLiteral("Tous les firmwares"), QString());
    // A failure to read the firmwares is not reported: the list then has just its first entry, and
    // the runs can still be shown.
    for (const std::string& f : lib_->firmwares(nullptr).value_or(std::vector<std::string>{})) firmware_->addItem(q(f), q(f));
  }
  refresh();
  return {};
}

Filter EssaisWindow::filter() const {
  Filter f;
  f.text = search_->text().trimmed().toStdString();
  f.outcome = outcome_->currentData().toString().toStdString();
  f.firmware = firmware_->currentData().toString().toStdString();
  // The operator's days, from their local midnight, as UTC times.
  const auto utc = [](const QDate& d) {
    return QDateTime(d, QTime(0, 0)).toUTC().toString(Qt::ISODateWithMs).toStdString();
  };
  if (useSince_->isChecked()) f.since = utc(since_->date());
  if (useUntil_->isChecked()) {
    // Before the next day's local midnight.
    const QDateTime end = QDateTime(until_->date().addDays(1), QTime(0, 0)).addMSecs(-1);
    f.until = end.toUTC().toString(Qt::ISODateWithMs).toStdString();
  }
  // The exact serial takes the place of the search text, which might otherwise hide some of the
  // unit's runs. Outcome, firmware and dates still apply.
  if (!unitSerial_.isEmpty()) {
    f.serial = unitSerial_.toStdString();
    f.text.clear();
  }
  return f;
}

void EssaisWindow::refresh() {
  if (!lib_) return;
  const QString why = model_.reload(lib_.get(), filter());
  // Done after the reload because the widths come from the cells now loaded.
  table_->resizeColumnsToContents();
  // The total known to the library for this filter, which can be more than the rows loaded in the
  // table.
  const long long n = model_.total();
  QString said = n == 0 ? QStringLiteral("aucun essai") : n == 1 ? QStringLiteral("1 essai") : QStringLiteral("%1 essais").arg(n);
  if (!unitSerial_.isEmpty()) said += QStringLiteral(" de la pi\u00e8ce %1").arg(unitSerial_);
  // The reason goes in brackets after the count, the form that the outOfReach handler cuts at when
  // it puts in another.
  count_->setText(why.isEmpty() ? said : QStringLiteral("%1 (%2)").arg(said, why));
}

std::vector<int> EssaisWindow::selectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& i : table_->selectionModel()->selectedRows()) rows.push_back(i.row());
  // The selection comes in no promised order, so sorting makes "first" mean the topmost row in the
  // table. The view shows the model directly, so its row numbers are the model's.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void EssaisWindow::openSelected() {
  const std::vector<int> rows = selectedRows();
  if (rows.empty()) return;
  const QString a = q(model_.run(rows[0]).recording);
  // With more than two rows chosen, the top two are overlaid and the others are left out.
  if (rows.size() >= 2) openOverlaid(a, q(model_.run(rows[1]).recording));
  else openRun(a);
}

void EssaisWindow::showUnit() {
  // The button is checkable and has already changed state when its click arrives, so unchecked
  // means the user is leaving the view of one unit.
  if (!unit_->isChecked()) {
    unitSerial_.clear();
    // Sorting reloads the model with the filter it had, still that of the unit. The refresh after
    // it applies the filter without the serial.
    table_->sortByColumn(RunsModel::Start, Qt::DescendingOrder);
    refresh();
    return;
  }
  const std::vector<int> rows = selectedRows();
  const QString serial = rows.empty() ? QString() : q(model_.run(rows[0]).serial);
  if (serial.isEmpty()) {
    // Puts the button back up, as no unit is shown. This does not run the method again, because
    // setChecked() does not emit clicked.
    unit_->setChecked(false);
    count_->setText(QStringLiteral("Choisir d'abord un essai qui nomme sa pi\u00e8ce"));
    return;
  }
  // Set before refresh(), because filter() reads it there and the count line names the unit from
  // it.
  unitSerial_ = serial;
  table_->sortByColumn(RunsModel::Start, Qt::AscendingOrder);  // the first test, then its retests
  refresh();
}

void EssaisWindow::showTrend() {
  if (!lib_) return;
  QStringList names;
  QString why;
  const std::optional<std::vector<std::string>> known = lib_->measurementNames(&why);
  if (!known) {
    count_->setText(why);
    return;
  }
  for (const std::string& n : *known) names << q(n);
  if (names.isEmpty()) {
    count_->setText(QStringLiteral("Aucune mesure dans cette biblioth\u00e8que"));
    return;
  }
  const QString name = chooseMeasurement(names);
  if (name.isEmpty()) return;
  // The trend follows the filter on screen, unit included, and is read from the library itself, so
  // it also covers runs not yet loaded in the table.
  std::optional<std::vector<TrendPoint>> points = lib_->trend(name.toStdString(), filter(), &why);
  if (!points) {
    count_->setText(why);
    return;
  }
  // The points are handed over to the new window, which frees itself when closed. Being a child of
  // this one, it goes at the latest together with it.
  auto* w = new TrendWindow(name.toStdString(), std::move(*points), this);
  w->setAttribute(Qt::WA_DeleteOnClose);
  // Beside the console when there is room, never over its switch and setpoints.
  placement::place(w, parentWidget() ? parentWidget()->window() : this, w->size());
  w->show();
  w->raise();
}

}  // namespace library

/*
 * Connects the safety limits watched on the line side to the window: its menu entries, the limits
 * dialog, the saved settings and the trip box. Limits come from the settings, the dialog or the
 * command line and are handed to line_, which does the watching and writes the stop. A trip comes
 * back through onTrip on the line thread and is posted to this object, which puts the link
 * controls at rest before it shows anything. The trip text is read from line_ when asked for, not
 * stored here.
 */
#include "safety_control.h"
#include "handoff.h"
#include "console_settings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QTime>
#include <QPushButton>
#include <QSettings>

#include "link_frame.h"

namespace safety {

namespace {
// Limits are stored as lists of limitSpec texts, which parseLimit reads back. Unchecked rows have
// a key of their own, so loadSettings never puts them in force.
const char* const kLimitsKey = "safety/limits";
const char* const kSilenceKey = "safety/silenceMs";
const char* const kCutOnQuitKey = "safety/cutOnQuit";
const char* const kDisarmedKey = "safety/disarmed";  // unchecked rows' values


// The limits dialog: one row a quantity (check box, low, high, hold time,
// unit) and one for silence, checked as typed: the field at fault shows red,
// why stands under the table, and OK waits. An unchecked row keeps its
// values, disarmed.
class LimitsDialog : public QDialog {
 public:
  LimitsDialog(const SafetyMonitor& current, const std::vector<Limit>& disarmed, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LimitsDialog"));
    setWindowTitle(QStringLiteral("Limites de s\u00e9curit\u00e9 \u2014 Brenvik"));
    setModal(false);
    auto* grid = new QGridLayout(this);
    // r counts columns for the headings, then is set to 1 and counts rows, starting below them.
    int r = 0;
    for (const char* head : {"Grandeur", "Bas", "Haut", "Maintien (ms)", "Unit\u00e9"})
      grid->addWidget(new QLabel(QString::fromUtf8(head)), 0, r++);
    r = 1;
    for (const std::string& q : limitQuantities()) {
      Row row;
      row.quantity = q;
      row.on = new QCheckBox(QString::fromStdString(frenchName(q)));
      row.low = new QLineEdit;
      row.high = new QLineEdit;
      row.hold = new QLineEdit(QStringLiteral("0"));
      // Sets just the bounds the limit has. It works on the local row, so it must run before
      // addRow stores its copy and connects the signals.
      auto fill = [&row](const Limit& l) {
        if (l.low) row.low->setText(QString::fromStdString(boundText(*l.low)));
        if (l.high) row.high->setText(QString::fromStdString(boundText(*l.high)));
        row.hold->setText(QString::number(l.holdMs));
      };
      // Kept values go in first and those in force second, so a field given by both shows the one
      // being watched.
      for (const Limit& l : disarmed)
        if (l.quantity == q) fill(l);
      for (const Limit& l : current.limits())
        if (l.quantity == q) {
          row.on->setChecked(true);
          fill(l);
        }
      addRow(grid, r++, row, QString::fromStdString(unitOf(q)));
    }
    silenceOn_ = new QCheckBox(QStringLiteral("Silence (aucune trame)"));
    silenceOn_->setObjectName(QStringLiteral("silence"));
    silence_ = new QLineEdit(current.silenceMs() > 0 ? QString::number(current.silenceMs()) : QString());
    silence_->setObjectName(QStringLiteral("silenceMs"));
    silenceOn_->setChecked(current.silenceMs() > 0);
    grid->addWidget(silenceOn_, r, 0);
    grid->addWidget(silence_, r, 3);
    grid->addWidget(new QLabel(QStringLiteral("ms")), r, 4);
    // Connected after the box and the field have their first values, because validate() uses why_
    // and buttons_, which are still null at this point. addRow is likewise called after its row is
    // filled.
    connect(silence_, &QLineEdit::textChanged, this, [this] { validate(); });
    connect(silenceOn_, &QCheckBox::toggled, this, [this] { validate(); });
    why_ = new QLabel;
    why_->setObjectName(QStringLiteral("why"));
    why_->setStyleSheet(QStringLiteral("color: #b00000"));
    why_->setWordWrap(true);
    grid->addWidget(why_, r + 1, 0, 1, 5);
    auto* note = new QLabel(QStringLiteral("Virgule ou point d\u00e9cimal ; une case d\u00e9coch\u00e9e garde ses valeurs sans surveiller."));
    note->setWordWrap(true);
    grid->addWidget(note, r + 2, 0, 1, 5);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    grid->addWidget(buttons_, r + 3, 0, 1, 5);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // First check of the values loaded above, which sent no signal to validate(); it sets the
    // colours and the state of OK.
    validate();
  }

  // The checked rows: the limits in force.
  std::vector<Limit> limits() const { return rowsChecked(true); }
  // The unchecked rows that hold a limit: kept, not watched.
  std::vector<Limit> disarmed() const { return rowsChecked(false); }
  // An unchecked box gives 0, which means no silence limit.
  int silenceMs() const { return silenceOn_->isChecked() ? silence_->text().trimmed().toInt() : 0; }

 private:
  // Plain pointers, so copying a Row copies no widget. The dialog owns the widgets once addRow has
  // put them in its layout.
  struct Row {
    std::string quantity;
    QCheckBox* on = nullptr;
    QLineEdit *low = nullptr, *high = nullptr, *hold = nullptr;
  };
  static LimitFields check(const Row& r) {
    return checkLimitFields(r.quantity, r.low->text().toStdString(), r.high->text().toStdString(),
                            r.hold->text().toStdString());
  }
  // Rows that make no limit are left out. For checked rows OK is disabled until that is put right;
  // an unchecked row with no bounds is simply not kept.
  std::vector<Limit> rowsChecked(bool on) const {
    std::vector<Limit> out;
    for (const Row& row : rows_)
      if (row.on->isChecked() == on)
        if (const LimitFields f = check(row); f.limit) out.push_back(*f.limit);
    return out;
  }
  void addRow(QGridLayout* grid, int r, Row row, const QString& unit) {
    const QString name = QString::fromStdString(row.quantity);
    row.on->setObjectName(name);
    row.low->setObjectName(name + "_low");
    row.high->setObjectName(name + "_high");
    row.hold->setObjectName(name + "_hold");
    grid->addWidget(row.on, r, 0);
    grid->addWidget(row.low, r, 1);
    grid->addWidget(row.high, r, 2);
    grid->addWidget(row.hold, r, 3);
    grid->addWidget(new QLabel(unit), r, 4);
    for (QLineEdit* e : {row.low, row.high, row.hold}) connect(e, &QLineEdit::textChanged, this, [this] { validate(); });
    connect(row.on, &QCheckBox::toggled, this, [this] { validate(); });
    rows_.push_back(row);
  }
  // Runs on each edit and rechecks the whole dialog, so the reasons and the OK button always match
  // all the fields together. A Bounds fault colours both low and high, since either may be the one
  // to change.
  void validate() {
    const QString bad = QStringLiteral("background: #ffc0c0");
    QStringList reasons;
    for (const Row& row : rows_) {
      using F = LimitFields::Field;
      // An unchecked row is kept for later: what it holds is checked the
      // same, once a bound is typed in it (else it would be lost on OK).
      const bool typed = !row.low->text().trimmed().isEmpty() || !row.high->text().trimmed().isEmpty();
      // An unchecked row with no bound is skipped, or its missing bounds would block OK. Once
      // "2a0" is typed in one of them it does block OK, checked or not.
      const LimitFields f = row.on->isChecked() || typed ? check(row) : LimitFields{};
      row.low->setStyleSheet(f.field == F::Low || f.field == F::Bounds ? bad : QString());
      row.high->setStyleSheet(f.field == F::High || f.field == F::Bounds ? bad : QString());
      row.hold->setStyleSheet(f.field == F::Hold ? bad : QString());
      if (f.field != F::None) reasons << QStringLiteral("%1 \u2014 %2").arg(row.on->text(), QString::fromStdString(f.why));
    }
    bool number = false;
    const int ms = silence_->text().trimmed().toInt(&number);
    // While the box is checked, 0 is refused as well as text, since 0 would mean no limit. While
    // it is unchecked, the field may hold anything.
    const bool silenceGood = !silenceOn_->isChecked() || (number && ms > 0);
    silence_->setStyleSheet(silenceGood ? QString() : bad);
    if (!silenceGood)
      reasons << QStringLiteral("Silence \u2014 \u00ab %1 \u00bb n'est pas un nombre entier de ms sup\u00e9rieur \u00e0 0")
                     .arg(silence_->text().trimmed());
    why_->setText(reasons.join(QLatin1Char('\n')));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(reasons.isEmpty());
  }

  std::vector<Row> rows_;
  QCheckBox* silenceOn_ = nullptr;
  QLineEdit* silence_ = nullptr;
  QLabel* why_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};
}  // namespace

SafetyControl::SafetyControl(line::LineSide& line, link_control::LinkControl& link, instruments::TLedButton* comm,
                             QMenu* menu, QWidget* window)
    : QObject(window), line_(line), link_(link), comm_(comm) {
  limitsAction_ = menu->addAction(QStringLiteral("Limites\u2026"));
  limitsAction_->setObjectName(QStringLiteral("limits"));
  cutOnQuit_ = menu->addAction(QStringLiteral("Couper la communication en quittant"));
  cutOnQuit_->setObjectName(QStringLiteral("cutOnQuit"));
  cutOnQuit_->setCheckable(true);
  // Not modal: the switch and the menus stay in reach while it is open.
  connect(limitsAction_, &QAction::triggered, this, [this] {
    // An open dialog is brought to the front with what is typed in it, rather than built again
    // from the limits in force.
    QDialog* d = dialog_ ? dialog_.data() : openDialog();
    d->show();
    d->raise();
    d->activateWindow();
  });
  // Connected before loadSettings(), so a saved "on" also passes through here when it is restored.
  connect(cutOnQuit_, &QAction::toggled, this, [this](bool on) {
    settings::console().setValue(kCutOnQuitKey, on);
    line_.setCutOnQuit(on);
  });
  showTrip = [this, window](const QString& text) {
    // A trip while the box is still open changes its text instead of stacking a second box.
    if (!box_) {
      box_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Korvane"), text, QMessageBox::Ok, window);
      box_->setObjectName(QStringLiteral("SafetyTrip"));
      box_->setAttribute(Qt::WA_DeleteOnClose);
      box_->setModal(false);
    }
    box_->setText(text);
    box_->show();
    box_->raise();
  };
  loadSettings();
  // The line thread has written the stop; the window follows when it can.
  line_.onTrip = [this](const Trip& t) {
    realtime::post(this, [this, t] { trip(t); });
  };
  window->installEventFilter(this);
}

// The callback holds this, so it must not stay on line_, which is only referenced here, after the
// object is gone.
SafetyControl::~SafetyControl() { line_.onTrip = nullptr; }

void SafetyControl::loadSettings() {
  QSettings s = settings::console();
  std::vector<Limit> limits;
  for (const QString& spec : s.value(kLimitsKey).toStringList())
    if (auto l = parseLimit(spec.toStdString(), nullptr)) limits.push_back(*l);  // a damaged entry is dropped
  // A negative silence is raised to 0, and one that is not a number reads as 0: both mean no
  // silence limit.
  line_.setLimits(limits, std::max(0, s.value(kSilenceKey, 0).toInt()));
  cutOnQuit_->setChecked(s.value(kCutOnQuitKey, false).toBool());
  // Setting an action that is already off to off emits no toggled, so the line side is told here
  // in each case.
  line_.setCutOnQuit(cutOnQuit_->isChecked());
}

// Writes nothing to the settings, so the saved limits come back at the next start.
void SafetyControl::useForThisRun(const std::vector<Limit>& limits, int silenceMs) {
  line_.setLimits(limits, silenceMs);
  source_ = "command line";
  emit stateChanged();
}

// One text for each limit, with its origin, such as "battery_current=..20 (window)" or
// "silence=500 (window)".
std::vector<std::string> SafetyControl::limitsInForce() const {
  const SafetyMonitor m = line_.limits();
  const std::string from = std::string(" (") + source_ + ")";
  std::vector<std::string> out;
  for (const Limit& l : m.limits()) out.push_back(limitSpec(l) + from);
  if (m.silenceMs() > 0) out.push_back("silence=" + std::to_string(m.silenceMs()) + from);
  return out;
}

void SafetyControl::setAndRemember(const std::vector<Limit>& limits, int silenceMs, const std::vector<Limit>& disarmed) {
  useForThisRun(limits, silenceMs);
  source_ = "window";
  QStringList specs, kept;
  for (const Limit& l : limits) specs << QString::fromStdString(limitSpec(l));
  for (const Limit& l : disarmed) kept << QString::fromStdString(limitSpec(l));
  QSettings s = settings::console();
  s.setValue(kLimitsKey, specs);
  s.setValue(kSilenceKey, silenceMs);
  s.setValue(kDisarmedKey, kept);
}

// Entries that no longer parse are skipped, as in loadSettings.
std::vector<Limit> SafetyControl::disarmedLimits() const {
  std::vector<Limit> out;
  for (const QString& spec : settings::console().value(kDisarmedKey).toStringList())
    if (auto l = parseLimit(spec.toStdString(), nullptr)) out.push_back(*l);
  return out;
}

// Goes to the line side and not to the settings, and leaves source_ as it was.
void SafetyControl::addExtra(const Limit& l) {
  line_.addExtraLimit(l);
  emit stateChanged();
}

void SafetyControl::clearExtra() {
  line_.clearExtraLimits();
  emit stateChanged();
}

QDialog* SafetyControl::openDialog() {
  const SafetyMonitor current = limits();
  auto* dialog = new LimitsDialog(current, disarmedLimits(), qobject_cast<QWidget*>(parent()));
  dialog_ = dialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog deletes itself once closed, so its fields are read while accepted is being handled.
  connect(dialog, &QDialog::accepted, this,
          [this, dialog] { setAndRemember(dialog->limits(), dialog->silenceMs(), dialog->disarmed()); });
  return dialog;
}

void SafetyControl::portClosed() {
  line_.portClosed();
  emit stateChanged();
}

QString SafetyControl::tripText() const {
  // From the line side's last trip, until the next switch-on: a run that
  // ends on it reads it before the window has caught up.
  const std::optional<Trip> t = line_.lastTrip();
  // A switch-on later than the trip makes it old news. With equal times the text is still given.
  if (!t || line_.linkOnSinceUs() > t->timeUs) return {};
  // The trip time is on the monitor's clock, so its age is taken off the wall clock: 2500 ms ago,
  // read at 14:03:10, gives 14:03:07. Just after midnight, addMSecs wraps back to the evening
  // before.
  const qint64 agoMs = (monitor::LineMonitor::nowUs() - t->timeUs) / 1000;
  return QString::fromStdString(
      t->boxText(QTime::currentTime().addMSecs(-agoMs).toString(QStringLiteral("HH:mm:ss")).toStdString()));
}

QString SafetyControl::limitsText() const {
  const SafetyMonitor l = limits();
  if (!l.watching() || l.activeCount() == 0) return {};
  const int n = l.activeCount();
  return QStringLiteral("Limites : %1 %2").arg(n).arg(n == 1 ? QStringLiteral("active") : QStringLiteral("actives"));
}

void SafetyControl::trip(const Trip&) {
  // The line side wrote AA 50 00 00 AA and holds the window's writes: the
  // stop path puts the controls at rest, its own frame is not written again.
  link_.stopLink();
  line_.port().releaseWindowWrites();
  // Taken from the line side's last trip, not from the argument, so the window shows the latest
  // one. The writes are already released by now, and the early return cannot leave them held.
  const QString text = tripText();
  if (text.isEmpty()) return;  // switched on again meanwhile
  emit stateChanged();
  emit tripped(text);
  // showTrip may be empty; the signals above have gone out all the same.
  if (showTrip) showTrip(text);
}

// The close itself goes on as usual: the event is passed to the base class and not swallowed. With
// no runOwnsLink set, no run is taken to own the link and the frame is written.
bool SafetyControl::eventFilter(QObject* watched, QEvent* event) {
  // Closing the console with the link on: the switch-off frame first, when asked.
  // (The line's view of the link: a quit signal's stop already went out.)
  if (event->type() == QEvent::Close && cutOnQuit() && comm_->Down() && line_.linkOn() &&
      !(runOwnsLink && runOwnsLink()))
    line_.writeStop(false);
  return QObject::eventFilter(watched, event);
}

}  // namespace safety

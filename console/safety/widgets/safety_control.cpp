#include "safety_control.h"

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
#include "operator_commands.h"

namespace safety {

namespace {
const char* const kLimitsKey = "safety/limits";
const char* const kSilenceKey = "safety/silenceMs";
const char* const kCutOnQuitKey = "safety/cutOnQuit";
constexpr int kSilenceLookMs = 10;

QSettings settings() { return QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")); }

// The limits dialog: one row a quantity (check box, low, high, hold time,
// unit) and one for silence, checked as typed: a row that is not a limit
// shows red and OK waits.
class LimitsDialog : public QDialog {
 public:
  LimitsDialog(const SafetyMonitor& current, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LimitsDialog"));
    setWindowTitle(QStringLiteral("Limites de s\u00e9curit\u00e9 \u2014 Brenvik"));
    auto* grid = new QGridLayout(this);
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
      for (const Limit& l : current.limits())
        if (l.quantity == q) {
          row.on->setChecked(true);
          if (l.low) row.low->setText(QString::fromStdString(boundText(*l.low)));
          if (l.high) row.high->setText(QString::fromStdString(boundText(*l.high)));
          row.hold->setText(QString::number(l.holdMs));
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
    connect(silence_, &QLineEdit::textChanged, this, [this] { validate(); });
    connect(silenceOn_, &QCheckBox::toggled, this, [this] { validate(); });
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    grid->addWidget(buttons_, r + 1, 0, 1, 5);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    validate();
  }

  std::vector<Limit> limits() const {
    std::vector<Limit> out;
    for (const Row& row : rows_)
      if (row.on->isChecked())
        if (auto l = parseLimit(spec(row), nullptr)) out.push_back(*l);
    return out;
  }
  int silenceMs() const { return silenceOn_->isChecked() ? silence_->text().toInt() : 0; }

 private:
  struct Row {
    std::string quantity;
    QCheckBox* on = nullptr;
    QLineEdit *low = nullptr, *high = nullptr, *hold = nullptr;
  };
  static std::string spec(const Row& r) {
    std::string s = r.quantity + "=" + r.low->text().trimmed().toStdString() + ".." + r.high->text().trimmed().toStdString();
    const QString hold = r.hold->text().trimmed();
    if (!hold.isEmpty()) s += "@" + hold.toStdString();
    return s;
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
  void validate() {
    bool ok = true;
    for (const Row& row : rows_) {
      std::string why;
      const bool good = !row.on->isChecked() || parseLimit(spec(row), &why).has_value();
      const QString style = good ? QString() : QStringLiteral("background: #ffc0c0");
      for (QLineEdit* e : {row.low, row.high, row.hold}) e->setStyleSheet(style);
      row.on->setToolTip(good ? QString() : QString::fromStdString(why));
      ok = ok && good;
    }
    bool number = false;
    const int ms = silence_->text().trimmed().toInt(&number);
    const bool silenceGood = !silenceOn_->isChecked() || (number && ms > 0);
    silence_->setStyleSheet(silenceGood ? QString() : QStringLiteral("background: #ffc0c0"));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(ok && silenceGood);
  }

  std::vector<Row> rows_;
  QCheckBox* silenceOn_ = nullptr;
  QLineEdit* silence_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};
}  // namespace

SafetyControl::SafetyControl(monitor::LineMonitor& monitor, link_control::LinkControl& link,
                             instruments::TLedButton* comm, PortChannel& port, QMenu* menu, QWidget* window,
                             std::function<double()> wheelDiameter)
    : QObject(window), monitor_(monitor), link_(link), comm_(comm), port_(port), wheelDiameter_(std::move(wheelDiameter)) {
  limitsAction_ = menu->addAction(QStringLiteral("Limites\u2026"));
  limitsAction_->setObjectName(QStringLiteral("limits"));
  cutOnQuit_ = menu->addAction(QStringLiteral("Couper la communication en quittant"));
  cutOnQuit_->setObjectName(QStringLiteral("cutOnQuit"));
  cutOnQuit_->setCheckable(true);
  connect(limitsAction_, &QAction::triggered, this, [this] { openDialog()->open(); });
  connect(cutOnQuit_, &QAction::toggled, this, [](bool on) { settings().setValue(kCutOnQuitKey, on); });
  showTrip = [this, window](const QString& text) {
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
  listener_ = monitor_.addListener([this](const monitor::Sample& s) { onSample(s); });
  silenceClock_.setInterval(kSilenceLookMs);
  connect(&silenceClock_, &QTimer::timeout, this, [this] {
    if (auto t = limits_.onClock(monitor::LineMonitor::nowUs())) trip(*t);
  });
  window->installEventFilter(this);
}

SafetyControl::~SafetyControl() { monitor_.removeListener(listener_); }

void SafetyControl::loadSettings() {
  QSettings s = settings();
  std::vector<Limit> limits;
  for (const QString& spec : s.value(kLimitsKey).toStringList())
    if (auto l = parseLimit(spec.toStdString(), nullptr)) limits.push_back(*l);  // a damaged entry is dropped
  limits_.setLimits(limits);
  limits_.setSilenceMs(std::max(0, s.value(kSilenceKey, 0).toInt()));
  cutOnQuit_->setChecked(s.value(kCutOnQuitKey, false).toBool());
}

void SafetyControl::useForThisRun(const std::vector<Limit>& limits, int silenceMs) {
  limits_.setLimits(limits);
  limits_.setSilenceMs(silenceMs);
  emit stateChanged();
}

void SafetyControl::setAndRemember(const std::vector<Limit>& limits, int silenceMs) {
  useForThisRun(limits, silenceMs);
  QStringList specs;
  for (const Limit& l : limits) specs << QString::fromStdString(limitSpec(l));
  QSettings s = settings();
  s.setValue(kLimitsKey, specs);
  s.setValue(kSilenceKey, silenceMs);
}

QDialog* SafetyControl::openDialog() {
  auto* dialog = new LimitsDialog(limits_, qobject_cast<QWidget*>(parent()));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] { setAndRemember(dialog->limits(), dialog->silenceMs()); });
  return dialog;
}

void SafetyControl::portClosed() {
  limits_.disarm();
  silenceClock_.stop();
  emit stateChanged();
}

QString SafetyControl::limitsText() const {
  if (!limits_.armed() || limits_.activeCount() == 0) return {};
  const int n = limits_.activeCount();
  return QStringLiteral("Limites : %1 %2").arg(n).arg(n == 1 ? QStringLiteral("active") : QStringLiteral("actives"));
}

void SafetyControl::onSample(const monitor::Sample& s) {
  if (s.direction == monitor::Direction::Tx && s.letter == wire::LinkSwitch && s.hasValue) {
    if (s.value > 0) {
      limits_.arm(s.timeUs);
      tripText_.clear();
      if (limits_.silenceMs() > 0) silenceClock_.start();
    } else {
      limits_.disarm();
      silenceClock_.stop();
    }
    emit stateChanged();
    return;
  }
  if (s.direction != monitor::Direction::Rx) return;
  // The stop writes to the port: not from inside the port's own delivery of
  // the bytes, but right after it (the limits rest from this frame on).
  if (auto t = limits_.onSample(s, wheelDiameter_()))
    QMetaObject::invokeMethod(this, [this, trip = *t] { this->trip(trip); }, Qt::QueuedConnection);
}

void SafetyControl::trip(const Trip& t) {
  silenceClock_.stop();
  // The row first, then the stop: the switch-off frame follows it on the line.
  monitor::Sample row = t.frame;
  if (t.quantity == "silence") row = monitor::LineMonitor::eventSample("safety_trip", t.note(), t.timeUs);
  row.quantity = "safety_trip";
  row.note = t.note();
  monitor_.event(row);
  link_.stopLink();
  tripText_ = QStringLiteral("Arr\u00eat de s\u00e9curit\u00e9 : %1 (%2)")
                  .arg(QString::fromStdString(t.operatorText()), QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
  emit stateChanged();
  emit tripped(tripText_);
  if (showTrip) showTrip(tripText_);
}

bool SafetyControl::eventFilter(QObject* watched, QEvent* event) {
  // Closing the console with the link on: the switch-off frame first, when asked.
  if (event->type() == QEvent::Close && cutOnQuit() && comm_->Down())
    commands::sendFrame(port_, wire::encodeFrame(wire::LinkSwitch, wire::kLinkOff));
  return QObject::eventFilter(watched, event);
}

}  // namespace safety

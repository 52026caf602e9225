/*
 * Lets the operator type the voltage and the phase advance instead of dragging the sliders. Each
 * send method parses its field, checks it against the slider's current range, then moves the
 * slider and calls the same handlers a drag would, so the frames are built in one place only. A
 * refusal leaves slider and link untouched and puts its reason in the red label. The fields are
 * filled from the sliders each time the dialog is shown.
 */
#include "setpoints_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "controls.h"
#include "display_text.h"

namespace commands {

std::optional<double> typedDecimal(const QString& text) {
  QString t = text.trimmed();
  // Only a single comma with no point is taken as the decimal sign: "12,5" becomes "12.5", while
  // "1,234.5" or "1,2,3" goes to the parser unchanged.
  if (t.count(QLatin1Char(',')) == 1 && !t.contains(QLatin1Char('.'))) t.replace(QLatin1Char(','), QLatin1Char('.'));
  double v = 0;
  if (!instruments::parseNumber(t.toStdString(), v)) return std::nullopt;  // empty, not a number, not finite
  return v;
}

// The control pointers are copied, but the commands and the mode are kept as references, so both
// must outlive the dialog. The mode is thus read as it stands at each send.
SetpointsDialog::SetpointsDialog(const CommandControls& controls, OperatorCommands& commands, const OperatingMode& mode,
                                 QWidget* parent)
    : QDialog(parent), c_(controls), commands_(commands), mode_(mode) {
  setObjectName(QStringLiteral("SetpointsDialog"));
  setWindowTitle(QStringLiteral("Consignes \u2014 Brenvik"));
  setModal(false);
  voltage_ = new QLineEdit(this);
  voltage_->setObjectName(QStringLiteral("voltage"));
  advance_ = new QLineEdit(this);
  advance_->setObjectName(QStringLiteral("advance"));
  sendVoltage_ = new QPushButton(QStringLiteral("Envoyer"), this);
  sendVoltage_->setObjectName(QStringLiteral("sendVoltage"));
  sendAdvance_ = new QPushButton(QStringLiteral("Envoyer"), this);
  sendAdvance_->setObjectName(QStringLiteral("sendAdvance"));
  why_ = new QLabel(this);
  why_->setObjectName(QStringLiteral("why"));
  why_->setStyleSheet(QStringLiteral("color: #b00000"));
  why_->setWordWrap(true);
  auto* form = new QFormLayout;
  auto row = [](QLineEdit* e, QPushButton* b) {
    auto* h = new QHBoxLayout;
    h->addWidget(e, 1);
    h->addWidget(b);
    return h;
  };
  // The ranges in the labels are read once, here, whereas the send methods read them afresh.
  // Settings applied to the sliders after this would not show in the labels.
  form->addRow(QStringLiteral("Tension (V, 0 \u00e0 %1) :").arg(c_.Consigne_T->ValueEnd), row(voltage_, sendVoltage_));
  form->addRow(QStringLiteral("Avance de phase (\u00b0, %1 \u00e0 %2) :").arg(c_.Avance_Phase->ValueMin).arg(c_.Avance_Phase->ValueMax),
               row(advance_, sendAdvance_));
  // Enter sends the field it is typed in, never another button's value.
  for (QPushButton* b : {sendVoltage_, sendAdvance_}) b->setAutoDefault(false);
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // The Close button is covered too: as an automatic default it would take Enter and close the
  // dialog.
  for (QAbstractButton* b : close->buttons())
    if (auto* p = qobject_cast<QPushButton*>(b)) p->setAutoDefault(false);
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::close);
  auto* box = new QVBoxLayout(this);
  box->addLayout(form);
  box->addWidget(why_);
  box->addWidget(close);
  connect(sendVoltage_, &QPushButton::clicked, this, [this] { sendVoltage(); });
  connect(sendAdvance_, &QPushButton::clicked, this, [this] { sendAdvance(); });
  connect(voltage_, &QLineEdit::returnPressed, this, [this] { sendVoltage(); });
  connect(advance_, &QLineEdit::returnPressed, this, [this] { sendAdvance(); });
  setMinimumWidth(420);
}

// Filled before the base class handles the event; text typed earlier but not sent is replaced.
void SetpointsDialog::showEvent(QShowEvent* e) {
  refresh();
  QDialog::showEvent(e);
}

void SetpointsDialog::refresh() {
  // QString::number writes a point whatever the locale, so it is turned into the comma the
  // operator types. Two decimals are kept: a slider at 5.128 shows "5,13", and sending that field
  // moves it to 5.13.
  voltage_->setText(QString::number(c_.Consigne_T->Value(), 'f', 2).replace(QLatin1Char('.'), QLatin1Char(',')));
  advance_->setText(QString::number(c_.Avance_Phase->Value(), 'f', 2).replace(QLatin1Char('.'), QLatin1Char(',')));
  why_->clear();
}

bool SetpointsDialog::sendVoltage() {
  const std::optional<double> v = typedDecimal(voltage_->text());
  const double end = c_.Consigne_T->ValueEnd;
  // Checked before the value, so outside voltage mode the operator is told about the mode even
  // when the text is wrong as well.
  if (mode_ != wire::ModeVoltage) {
    why_->setText(QStringLiteral("La tension ne s'envoie qu'en mode tension."));
    return false;
  }
  // Both ends are allowed. The empty case is tested first, as the value can't be read without one.
  if (!v || *v < 0 || *v > end) {
    why_->setText(QStringLiteral("Tension : \u00ab %1 \u00bb n'est pas une valeur de 0 \u00e0 %2 V.").arg(voltage_->text().trimmed()).arg(end));
    return false;
  }
  why_->clear();
  // As the slide put there by the operator: its changing handler sends.
  c_.Consigne_T->setValue(*v);
  // The handler reads the slider, which must therefore be set first: 12,5 on a 36 V scale gives
  // 355.2 and sends 355.
  commands_.Consigne_TChanging();
  return true;
}

bool SetpointsDialog::sendAdvance() {
  const std::optional<double> d = typedDecimal(advance_->text());
  const double lo = c_.Avance_Phase->ValueMin, hi = c_.Avance_Phase->ValueMax;
  if (!d || *d < lo || *d > hi) {
    why_->setText(QStringLiteral("Avance : \u00ab %1 \u00bb n'est pas une valeur de %2 \u00e0 %3\u00b0.")
                      .arg(advance_->text().trimmed())
                      .arg(lo)
                      .arg(hi));
    return false;
  }
  why_->clear();
  // As a drag of the slider ending there: its changing then changed handlers.
  c_.Avance_Phase->setValue(*d);
  // The first handler moves the dial's second pointer, the second sends the frame. Setting the
  // slider triggers neither, so both are called.
  commands_.Avance_PhaseChanging();
  commands_.Avance_PhaseChanged();
  return true;
}

}  // namespace commands

#pragma once
// "Consignes…": the voltage setpoint and the phase advance typed as exact
// values (a comma is the decimal point), each sent as the slide's own
// handler sends it after the slide is put there: the voltage frame in
// voltage mode only, the phase advance frame at any time. The slides
// themselves take no keys; dragging them is unchanged. Not modal: the
// console's switch stays in reach.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

#include "operator_commands.h"

namespace commands {

// A typed decimal ("12", "12,5", " -3.25 "): the value, or none.
std::optional<double> typedDecimal(const QString& text);

class SetpointsDialog : public QDialog {
  Q_OBJECT
 public:
  SetpointsDialog(const CommandControls& controls, OperatorCommands& commands, const OperatingMode& mode,
                  QWidget* parent);
  // Puts the voltage slide at the typed value and sends it; false (and why,
  // shown in the dialog) when it is not a value in range or not in voltage mode.
  bool sendVoltage();
  bool sendAdvance();
  QLineEdit* voltage() const { return voltage_; }
  QLineEdit* advance() const { return advance_; }
  QString why() const { return why_->text(); }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void refresh();  // the fields show the slides' values, the last complaint goes

  CommandControls c_;
  OperatorCommands& commands_;
  const OperatingMode& mode_;
  QLineEdit *voltage_ = nullptr, *advance_ = nullptr;
  QPushButton *sendVoltage_ = nullptr, *sendAdvance_ = nullptr;
  QLabel* why_ = nullptr;
};

}  // namespace commands

#include "link_control.h"

namespace link_control {

LinkControl::LinkControl(SerialPort& port, commands::OperatingMode& mode,
                         const LinkControls& controls, QObject* parent)
    : QObject(parent), port_(port), mode_(mode), c_(controls) {
  // Each item names the device it opens (status tip and hover tip).
  const QString com1 = devicePathFor(QStringLiteral("Com1"));
  const QString com2 = devicePathFor(QStringLiteral("Com2"));
  c_.COM11->setStatusTip(com1);
  c_.COM11->setToolTip(com1);
  c_.COM21->setStatusTip(com2);
  c_.COM21->setToolTip(com2);
  showChecks();
  connect(&port_, &SerialPort::deviceLost, this, &LinkControl::onDeviceLost);
}

namespace {
// A checked item shows a check mark; an unchecked one shows no mark at all
// (a checkable action would show an empty box), so only the checked item is
// checkable.
void showCheck(QAction* item, bool checked) {
  item->setCheckable(checked);
  item->setChecked(checked);
}
}  // namespace

void LinkControl::showChecks() {
  // The checked state is ours, not the action's: undo the toggle that
  // triggering a checkable action makes by itself.
  showCheck(c_.COM11, checked1_);
  showCheck(c_.COM21, checked2_);
}

void LinkControl::switchOffWithoutFrame() {
  c_.Com_ON_OFF->setDown(false);
  c_.Com_ON_OFF->setLedOn(false);
}

void LinkControl::portItemClick(bool& own, bool other, const char* comName) {
  if (other) {
    showChecks();
    return;
  }
  if (own) {
    port_.Close();
    own = false;
    switchOffWithoutFrame();
  } else {
    port_.SetComName(QString::fromLatin1(comName));
    own = port_.Open() == 0;
  }
  showChecks();
}

void LinkControl::COM11Click() { portItemClick(checked1_, checked2_, "Com1"); }
void LinkControl::COM21Click() { portItemClick(checked2_, checked1_, "Com2"); }

void LinkControl::Com_ON_OFFDown() {
  if (checked1_ || checked2_) {
    c_.Com_ON_OFF->setLedOn(true);
    commands::sendFrame(port_, wire::encodeFrame(wire::LinkSwitch, wire::kLinkOn));
  } else {
    c_.Com_ON_OFF->setLedOn(false);
    c_.Com_ON_OFF->setDown(false);
  }
}

void LinkControl::Com_ON_OFFUp() {
  commands::sendFrame(port_, wire::encodeFrame(wire::LinkSwitch, wire::kLinkOff));
  c_.Com_ON_OFF->setLedOn(false);
  mode_ = wire::ModeIdle;
  for (instruments::TLedButton* b : {c_.LedButton_T, c_.LedButton_V, c_.LedButton_C}) {
    b->setDown(false);
    b->setLedOn(false);
  }
  for (instruments::TPotiSlide* s : {c_.Consigne_T, c_.Consigne_V, c_.Consigne_C}) s->setValue(0);
}

void LinkControl::onDeviceLost() {
  checked1_ = checked2_ = false;
  showChecks();
  switchOffWithoutFrame();
}

void connectHandlers(LinkControl& link, const LinkControls& c, const commands::HandlerGuard& guard) {
  auto on = [&guard, &link](auto* sender, auto signal, void (LinkControl::*handler)()) {
    LinkControl* self = &link;
    QObject::connect(sender, signal, self, [guard, self, handler] { guard([self, handler] { (self->*handler)(); }); });
  };
  on(c.COM11, &QAction::triggered, &LinkControl::COM11Click);
  on(c.COM21, &QAction::triggered, &LinkControl::COM21Click);
  on(c.Com_ON_OFF, &instruments::TLedButton::OnDown, &LinkControl::Com_ON_OFFDown);
  on(c.Com_ON_OFF, &instruments::TLedButton::OnUp, &LinkControl::Com_ON_OFFUp);
}

}  // namespace link_control

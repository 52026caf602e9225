#include "link_control.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QApplication>
#include <QKeyEvent>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace link_control {

namespace {
const QString kCom1 = QStringLiteral("Com1");
const QString kCom2 = QStringLiteral("Com2");
constexpr int kWatchIntervalMs = 500;  // at most two looks a second

// Linux's pseudo-terminal slaves (/dev/pts/N) have majors 136 to 143.
bool isPseudoTerminal(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }
}  // namespace

DeviceIdentity identify(const QString& path) {
  DeviceIdentity id;
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(p.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
    id.viaLink = true;
    id.linkInode = st.st_ino;
    id.linkChangedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  }
  if (::stat(p.constData(), &st) == 0 && S_ISCHR(st.st_mode)) {
    id.there = true;
    id.pseudoTerminal = isPseudoTerminal(st.st_rdev);
  }
  return id;
}

bool comesBack(const DeviceIdentity& lost, const DeviceIdentity& now) {
  if (!now.there) return false;
  if (!now.pseudoTerminal) return true;  // an adapter, back at its path
  if (!lost.viaLink || !now.viaLink) return false;
  return now.linkInode != lost.linkInode || now.linkChangedNs != lost.linkChangedNs;
}

std::vector<PortEntry> systemPorts() {
  std::vector<PortEntry> out;
  for (const QSerialPortInfo& i : QSerialPortInfo::availablePorts())
    out.push_back({i.systemLocation(), i.description(), i.manufacturer(), i.serialNumber()});
  return out;
}

QString portItemText(const PortEntry& p) {
  QStringList known;
  if (!p.description.isEmpty()) known << p.description;
  if (!p.manufacturer.isEmpty() && p.manufacturer != p.description) known << p.manufacturer;
  QString text = p.path;
  if (!known.isEmpty() || !p.serialNumber.isEmpty()) text += QStringLiteral(" \u2014 ") + known.join(QStringLiteral(", "));
  if (!p.serialNumber.isEmpty()) text += (known.isEmpty() ? QString() : QStringLiteral(" ")) + "(" + p.serialNumber + ")";
  return text;
}

LinkControl::LinkControl(SerialPort& port, commands::OperatingMode& mode,
                         const LinkControls& controls, QObject* parent)
    : QObject(parent), port_(port), mode_(mode), c_(controls) {
  c_.COM11->setData(kCom1);
  c_.COM21->setData(kCom2);
  watch_.setInterval(kWatchIntervalMs);
  connect(&watch_, &QTimer::timeout, this, &LinkControl::watchTick);
  if (c_.portMenu) {
    separator_ = c_.portMenu->addSeparator();
    connect(c_.portMenu, &QMenu::aboutToShow, this, &LinkControl::refreshPortList);
  }
  if (c_.Com_ON_OFF) c_.Com_ON_OFF->setToolTip(QStringLiteral("\u00c9chap : couper la communication"));
  showChecks();
  connect(&port_, &SerialPort::deviceLost, this, &LinkControl::onDeviceLost);
}

QAction* LinkControl::itemFor(const QString& name) const {
  if (name == kCom1) return c_.COM11;
  if (name == kCom2) return c_.COM21;
  for (QAction* a : listed_)
    if (a->data().toString() == name) return a;
  return nullptr;
}

void LinkControl::showChecks() {
  std::vector<QAction*> items{c_.COM11, c_.COM21};
  items.insert(items.end(), listed_.begin(), listed_.end());
  for (QAction* item : items) {
    const QString name = item->data().toString();
    const bool checked = !checked_.isEmpty() && name == checked_;
    // The checked state is ours, not the action's: undo the toggle that
    // triggering a checkable action makes by itself. Only the checked item is
    // checkable, so an unchecked one shows no mark at all (not an empty box).
    item->setCheckable(checked);
    item->setChecked(checked);
    // Each item names the device it opens, and says when it is open or awaited.
    const QString path = devicePathFor(name);
    QString tip = path;
    if (checked) tip += QStringLiteral(" \u2014 ouvert");
    else if (name == watched_) tip += QStringLiteral(" \u2014 perdu, r\u00e9ouverture d\u00e8s son retour");
    item->setStatusTip(tip);
    item->setToolTip(tip);
  }
}

void LinkControl::refreshPortList() {
  for (QAction* a : listed_) {
    if (c_.portMenu) c_.portMenu->removeAction(a);
    a->deleteLater();
  }
  listed_.clear();
  std::vector<PortEntry> ports = listPorts();
  // The open device stays listed (so that it can be closed) even when the
  // system does not report it, a pseudo-terminal for instance.
  const bool openListed = checked_.isEmpty() || checked_ == kCom1 || checked_ == kCom2 ||
                          std::any_of(ports.begin(), ports.end(), [this](const PortEntry& p) { return p.path == checked_; });
  if (!openListed) ports.push_back({checked_, {}, {}, {}});
  for (const PortEntry& p : ports) {
    auto* a = new QAction(portItemText(p), this);
    a->setData(p.path);
    const QString path = p.path;
    connect(a, &QAction::triggered, this, [this, path] { guard([this, path] { portClick(path); }); });
    if (c_.portMenu) c_.portMenu->addAction(a);
    listed_.push_back(a);
  }
  if (separator_) separator_->setVisible(!listed_.empty());
  showChecks();
}

void LinkControl::switchOffWithoutFrame() {
  c_.Com_ON_OFF->setDown(false);
  c_.Com_ON_OFF->setLedOn(false);
}

void LinkControl::portItemClick(const QString& name) {
  // The operator chose: whatever was awaited is not any more.
  if (!watched_.isEmpty()) {
    watched_.clear();
    watch_.stop();
  }
  lostWithLinkOn_ = false;  // opening from the menu sends nothing
  if (!checked_.isEmpty() && checked_ != name) {
    showChecks();
    return;
  }
  if (checked_ == name) {
    port_.Close();
    checked_.clear();
    switchOffWithoutFrame();
  } else {
    port_.SetComName(name);
    if (port_.Open() == 0) {
      checked_ = name;
      openIdentity_ = identify(devicePathFor(name));
    }
  }
  showChecks();
}

void LinkControl::COM11Click() { portItemClick(kCom1); }
void LinkControl::COM21Click() { portItemClick(kCom2); }
void LinkControl::portClick(const QString& path) { portItemClick(path); }

void LinkControl::Com_ON_OFFDown() {
  if (!checked_.isEmpty()) {
    c_.Com_ON_OFF->setLedOn(true);
    commands::sendFrame(port_, wire::encodeFrame(wire::LinkSwitch, wire::kLinkOn));
  } else {
    c_.Com_ON_OFF->setLedOn(false);
    c_.Com_ON_OFF->setDown(false);
  }
}

void LinkControl::Com_ON_OFFUp() {
  commands::sendSwitchOff(port_);
  c_.Com_ON_OFF->setLedOn(false);
  mode_ = wire::ModeIdle;
  for (instruments::TLedButton* b : {c_.LedButton_T, c_.LedButton_V, c_.LedButton_C}) {
    b->setDown(false);
    b->setLedOn(false);
  }
  for (instruments::TPotiSlide* s : {c_.Consigne_T, c_.Consigne_V, c_.Consigne_C}) s->setValue(0);
}

bool LinkControl::linkSwitchDown() const { return c_.Com_ON_OFF->Down(); }

bool LinkControl::stopKeyActs() const {
  return c_.Com_ON_OFF->Down() || (controllerTalking && controllerTalking());
}

void LinkControl::stopKey() {
  if (!stopKeyActs()) return;
  stopLink();
}

void LinkControl::stopLink() {
  c_.Com_ON_OFF->setDown(false);
  Com_ON_OFFUp();
}

void LinkControl::onDeviceLost() {
  const QString lost = checked_;
  lostWithLinkOn_ = c_.Com_ON_OFF->Down();
  checked_.clear();
  switchOffWithoutFrame();
  if (!lost.isEmpty()) {
    const DeviceIdentity& was = openIdentity_;
    if (was.pseudoTerminal && !was.viaLink) {
      // Its number will serve another program's terminal, never this one.
      emit statusMessage(QStringLiteral("Port %1 perdu").arg(devicePathFor(lost)), devicePathFor(lost));
    } else {
      watched_ = lost;
      watch_.start();
      emit statusMessage(QStringLiteral("Port %1 perdu : r\u00e9ouverture d\u00e8s son retour").arg(devicePathFor(lost)),
                         devicePathFor(lost));
    }
  }
  showChecks();
}

void LinkControl::watchTick() {
  if (watched_.isEmpty() || !checked_.isEmpty()) {
    watch_.stop();
    return;
  }
  const DeviceIdentity now = identify(devicePathFor(watched_));
  if (!comesBack(openIdentity_, now)) return;
  port_.SetComName(watched_);
  if (port_.Open() != 0) return;  // there but not yet free: look again
  openIdentity_ = now;
  checked_ = watched_;
  watched_.clear();
  watch_.stop();
  showChecks();
  // The link stays off: only the operator starts the motor. A controller
  // that kept running through the loss is stopped, and the controls agree.
  if (lostWithLinkOn_) {
    lostWithLinkOn_ = false;
    Com_ON_OFFUp();
    emit stoppedOnReopen(devicePathFor(checked_));
    emit statusMessage(QStringLiteral("Port %1 rouvert : arr\u00eat envoy\u00e9, commandes au repos").arg(devicePathFor(checked_)),
                       devicePathFor(checked_));
    return;
  }
  emit statusMessage(QStringLiteral("Port %1 rouvert (communication coup\u00e9e)").arg(devicePathFor(checked_)),
                     devicePathFor(checked_));
}

StopKeyFilter::StopKeyFilter(LinkControl* link, QObject* parent) : QObject(parent), link_(link) {}

bool StopKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !link_->stopKeyActs()) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Escape || key->isAutoRepeat()) return QObject::eventFilter(watched, event);
  // One press, one stop. With the link on the press is the switch's, and
  // goes no further.
  if (link_->linkSwitchDown()) {
    link_->guard([this] { link_->stopKey(); });
    return true;
  }
  // With it off (a controller found sending), the stop goes out and the key
  // keeps its usual meaning too (a dialog's Escape closes it). The press
  // reaches the widgets from the focus up to the window, each through this
  // filter: one stop for it, at the first.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  if (key == lastKey_ && key->timestamp() == lastKeyTime_ && lastWidget_ && widget->isAncestorOf(lastWidget_))
    return false;
  lastKey_ = key;
  lastKeyTime_ = key->timestamp();
  lastWidget_ = widget;
  link_->guard([this] { link_->stopKey(); });
  return false;
}

void connectHandlers(LinkControl& link, const LinkControls& c, const commands::HandlerGuard& guard) {
  link.guard = guard;
  auto on = [&guard, &link](auto* sender, auto signal, void (LinkControl::*handler)()) {
    LinkControl* self = &link;
    QObject::connect(sender, signal, self, [guard, self, handler] { guard([self, handler] { (self->*handler)(); }); });
  };
  on(c.COM11, &QAction::triggered, &LinkControl::COM11Click);
  on(c.COM21, &QAction::triggered, &LinkControl::COM21Click);
  on(c.Com_ON_OFF, &instruments::TLedButton::OnDown, &LinkControl::Com_ON_OFFDown);
  on(c.Com_ON_OFF, &instruments::TLedButton::OnUp, &LinkControl::Com_ON_OFFUp);
  if (c.window) {
    // Escape in any window of the console while the link is on; with the
    // link off the key goes on to the control that has the focus.
    auto* filter = new StopKeyFilter(&link, c.window);
    qApp->installEventFilter(filter);
  }
}

}  // namespace link_control

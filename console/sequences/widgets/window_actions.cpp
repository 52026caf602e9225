#include "window_actions.h"

#include <QApplication>
#include <QMouseEvent>
#include <chrono>

namespace sequences {

namespace {

// A left click as the operator makes it, through the control's own events.
void click(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

}  // namespace

SequenceActions windowActions(const SequenceControls& c) {
  SequenceActions a;
  a.link = [c](bool on) -> QString {
    if (c.Com_ON_OFF->Down() == on) return {};
    click(c.Com_ON_OFF);
    if (on && !c.Com_ON_OFF->Down()) return QStringLiteral("link(true): no port is open");
    return {};
  };
  a.mode = [c](const QString& name) -> QString {
    const commands::OperatingMode m = *c.mode;
    instruments::TLedButton* T = c.commands.LedButton_T;
    if (name == QLatin1String("voltage")) {
      if (!(m == wire::ModeVoltage && T->Down())) click(T);
    } else if (name == QLatin1String("speed")) {
      if (m != wire::ModeSpeed) click(c.commands.LedButton_V);
    } else if (name == QLatin1String("torque")) {
      if (m != wire::ModeTorque) click(c.commands.LedButton_C);
    } else if (name == QLatin1String("idle")) {
      if (m == wire::ModeVoltage || m == wire::ModeSpeed || m == wire::ModeTorque) {
        // Speed and torque buttons come back to idle only through the voltage button.
        if (!T->Down()) click(T);
        click(T);
      }
    } else {
      return QStringLiteral("mode(\"%1\"): the modes are voltage, speed, torque and idle").arg(name);
    }
    return {};
  };
  a.voltage = [c](double v) -> QString {
    if (*c.mode != wire::ModeVoltage) return QStringLiteral("voltage(%1): only in voltage mode").arg(v);
    c.commands.Consigne_T->setValue(v);
    c.operatorCommands->Consigne_TChanging();
    return {};
  };
  a.placeVoltage = [c](double v) -> QString {
    c.commands.Consigne_T->setValue(v);
    return {};
  };
  a.voltageNow = [c] { return c.commands.Consigne_T->Value(); };
  a.sent = [c] {
    SequenceActions::Sent s;
    if (!c.line) return s;
    // The setpoints the script asked for before are on the wire first (a
    // frame's time each, at most).
    if (c.port) c.port->waitWritten(std::chrono::milliseconds(200));
    const line::LineSide::WireSetpoints w = c.line->setpointsOnWire();
    s.mode = w.mode;
    s.volts = w.voltage;
    s.degrees = w.advance;
    return s;
  };
  // Called on the runner's thread: the slide's scale taken here, once, on the
  // window's thread (it never changes), never read from the widget there.
  a.voltageWord = [end = c.commands.Consigne_T->ValueEnd](double v) {
    return static_cast<int>(commands::OperatorCommands::voltageWord(v, end));
  };
  a.ranges.voltageLow = c.commands.Consigne_T->ValueStart;
  a.ranges.voltageHigh = c.commands.Consigne_T->ValueEnd;
  a.ranges.advanceLow = c.commands.Avance_Phase->ValueMin;
  a.ranges.advanceHigh = c.commands.Avance_Phase->ValueMax;
  a.voltageWrittenUs = [c] {
    if (!c.line) return std::vector<std::int64_t>{};
    if (c.port) c.port->waitWritten(std::chrono::milliseconds(200));
    return c.line->voltageSetpointTimesUs();
  };
  a.advance = [c](double deg) -> QString {
    c.commands.Avance_Phase->setValue(deg);
    c.operatorCommands->Avance_PhaseChanging();
    c.operatorCommands->Avance_PhaseChanged();
    return {};
  };
  a.addLimit = [c](const safety::Limit& l) { c.safety->addExtra(l); };
  a.clearLimits = [c] { c.safety->clearExtra(); };
  a.limitsInForce = [c] { return c.safety ? c.safety->limitsInForce() : std::vector<std::string>{}; };
  // A script's setpoints and modes may come faster than the line carries
  // them: the newest of each kind goes out next, never a backlog.
  if (c.port) {
    for (std::function<QString(double)>* f : {&a.voltage, &a.advance}) {
      *f = [c, inner = *f](double v) {
        SerialPort::CoalesceScope merge(*c.port);
        return inner(v);
      };
    }
    // Modes too: a script switching modes in a loop sends its last mode next.
    a.mode = [c, inner = a.mode](const QString& name) {
      SerialPort::CoalesceScope merge(*c.port);
      return inner(name);
    };
  }
  a.linkOn = [c] { return c.Com_ON_OFF->Down(); };
  // The switch-off frame on the wire (ahead of whatever was queued) before
  // the run's next row, its end; a stalled device is given a while more.
  a.stopLink = [c] {
    c.link->stopLink();
    if (c.port) c.port->waitWritten(std::chrono::milliseconds(500));
  };
  // Read on the line thread: the value the window handed the line side.
  a.wheelDiameter = [c] { return c.line ? c.line->wheelDiameter() : 70.0; };
  return a;
}

}  // namespace sequences

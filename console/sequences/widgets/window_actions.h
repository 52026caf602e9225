#pragma once
// What a run does to the console, done as the operator would do it: a click
// on the switch or a mode button, a slide moved and its handler called. The
// run's requests reach the window only through these actions, each called on
// the window's thread (the runner sees to that); the few values the runner
// reads on its own thread (the slide's scale and ranges, the wheel diameter,
// the frames written) are taken here once or read from the line side, never
// from a widget.

#include "link_control.h"
#include "operator_commands.h"
#include "recording_control.h"
#include "safety_control.h"
#include "sequence_runner.h"

namespace sequences {

// The controls a run acts on, as the operator would.
struct SequenceControls {
  commands::CommandControls commands;
  instruments::TLedButton* Com_ON_OFF = nullptr;
  instruments::TNumEdit* Diam_roue = nullptr;
  commands::OperatorCommands* operatorCommands = nullptr;
  commands::OperatingMode* mode = nullptr;
  link_control::LinkControl* link = nullptr;
  monitor::LineMonitor* monitor = nullptr;
  monitor::RecordingControl* recording = nullptr;
  safety::SafetyControl* safety = nullptr;
  SerialPort* port = nullptr;  // a script's setpoints are merged in its queue
  line::LineSide* line = nullptr;  // what the controller has been sent
};

// The actions a run takes on `c`, with the setpoints' ranges from the
// controls' own definitions.
SequenceActions windowActions(const SequenceControls& c);

}  // namespace sequences

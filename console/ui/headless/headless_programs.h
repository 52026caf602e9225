#pragma once
// The console's programs without a window or a display: a sequence run on a
// port (`--run`), a recorded run's picture (`--export-image`), its results
// rebuilt from the recording alone (`--view` with `--results`, `--junit`,
// `--points`, `--report`). Each prints what the command line promises and
// returns the process's exit status.

#include <QString>

#include "command_line.h"
#include "recording_control.h"
#include "tform1.h"

namespace headless {

// brenvik --open PORT --run FILE.js: the sequence on the console built
// hidden, `record` the recording asked for (else its own); one summary line
// on standard output; the record, JUnit, points and report asked for; into
// the library and to the broker.
int runSequence(ui::TForm1& form, const ui::ConsoleOptions& options, const QString& record);
// brenvik --view RUN.csv --export-image OUT: the run's charts written without
// a display, the window built at its first size and never shown on screen.
int exportRunImage(const ui::ConsoleOptions& options);
// brenvik --view RUN.csv --results/--junit/--points/--report: rebuilt from the recording alone.
int rebuildResults(const ui::ConsoleOptions& options);
// The recording as a run without a window says it: its path, or with what
// went wrong ("run.csv FAILED: File too large", "run.csv, 12 rows dropped"),
// also said on standard error.
QString recordingOutcome(const monitor::RecordingControl& rec, const QString& path);

}  // namespace headless

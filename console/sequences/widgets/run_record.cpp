#include "run_record.h"

#include <QFileInfo>

#include "run_results.h"

namespace sequences {

namespace {

// The recording's rows (its times, port, marks and trips) with what the run
// knows first-hand over them.
results::Record overRecording(results::Record r, const results::Record& known) {
  r.runId = known.runId;
  r.attempt = known.attempt;
  r.serial = known.serial;
  r.part = known.part;
  r.firmware = known.firmware;
  r.operatorName = known.operatorName;
  r.script = known.script;
  r.scriptSha256 = known.scriptSha256;
  r.bench = known.bench;
  r.outcome = known.outcome;
  r.endText = known.endText;
  // The trip as its row says it (the record rebuilt from the recording alone
  // says the same), else as the run saw it.
  if (r.tripText.empty()) r.tripText = known.tripText;
  r.measurements = known.measurements;
  r.points = known.points;
  r.limits = known.limits;
  return r;
}

}  // namespace

results::Record runKnowledge(const SequenceRunner& runner, const QString& tripText) {
  results::Record r;
  r.script = QFileInfo(runner.file()).fileName().toStdString();
  r.scriptSha256 = runner.scriptSha256().toStdString();
  const RunIdentity id = runner.identity();
  r.runId = runner.runId();
  r.attempt = id.attempt;
  r.serial = id.serial;
  r.part = id.part;
  r.firmware = id.firmware;
  r.operatorName = id.operatorName;
  r.bench = id.bench;
  r.outcome = runner.outcome();
  r.endText = runner.endDescription().toStdString();
  r.tripText = tripText.toStdString();
  r.measurements = runner.measurements();
  r.points = runner.points();
  r.limits = runner.limitsOfRun();
  return r;
}

results::Record runRecord(const std::string& recordingPath, const results::Record& known, const RecordingLoss& loss) {
  std::string unread;
  results::Record r = overRecording(runs::recordOf(recordingPath, &unread), known);
  results::recordingFailed(r, loss.why, loss.rows);
  return r;
}

}  // namespace sequences

#pragma once
// A run's test record: the rows of its recording (times, port, marks, trips)
// with what the run knows first-hand over them (who and what was tested, the
// outcome, the measurements, points and limits), and what was lost of the
// recording said in it. Nothing here touches a widget: the record is made on
// a thread of its own after a run, or on the window's for "Rapport…".

#include <QString>
#include <cstdint>
#include <string>

#include "results.h"
#include "sequence_runner.h"

namespace sequences {

// What happened to a run's recording: why it failed (empty: it did not) and
// the rows it lost. A record whose recording failed is never passed.
struct RecordingLoss {
  std::string why;
  std::uint64_t rows = 0;
};

// What the runner knows of its last run, with the trip that ended it, if one did.
results::Record runKnowledge(const SequenceRunner& runner, const QString& tripText);

// The recording at `recordingPath` read as a record, with `known` over it
// and `loss` said in it.
results::Record runRecord(const std::string& recordingPath, const results::Record& known, const RecordingLoss& loss);

}  // namespace sequences

#pragma once
// A run's results rebuilt from its recording alone: the measurements and
// points from their event rows, the script and its outcome from the
// sequence's first and last rows, the marks, trips and ports.

#include <string>

#include "results.h"

namespace runs {

// The record of the run in `path`; `error` gets the reading's error (the
// rows before it are used).
results::Record recordOf(const std::string& path, std::string* error);

}  // namespace runs

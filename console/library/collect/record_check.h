#pragma once
// What the collector takes from a broker: a bench's record, well formed, on
// its own bench's topic. A record refused is kept aside (the spool's
// `rejected` table) with the reason, never half taken.
//
// The cheap looks (size, duplicate keys, NUL characters) come before the
// record is parsed, so that a huge or hostile payload costs its intake thread
// little and never holds the others.

#include <QByteArray>
#include <cstddef>
#include <string>

#include "results.h"

namespace collect {

constexpr std::size_t kMaxRecordBytes = 8u << 20;  // 8 MiB
constexpr std::size_t kMaxMeasurements = 20000;

// Why `payload` cannot be a record, before it is parsed: too large, an
// object with a key twice (a reader would keep either), a text holding a NUL
// character. Empty when it may be one.
std::string payloadRefusal(const QByteArray& payload);
// Why the parsed `record` that came on `topic` (PREFIX/BENCH/results) is not
// taken: its bench is not the topic's, its run id is not a UUID, it holds
// more than kMaxMeasurements measurements, or a check's verdict contradicts
// its value and bounds. Empty when it is taken.
std::string recordRefusal(const QByteArray& topic, const results::Record& record);

}  // namespace collect

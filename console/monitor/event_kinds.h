#pragma once
// The kinds of event the line monitor records beside the frames, as they
// stand in a recording's `quantity` column: one name each, compared and
// written through these constants only.

#include <cstring>

namespace monitor::events {

inline constexpr char kMark[] = "mark";                   // a script's or the operator's mark
inline constexpr char kSafetyTrip[] = "safety_trip";      // a limit cut the link
inline constexpr char kPortOpened[] = "port_opened";      // the device's path in the note
inline constexpr char kPortLost[] = "port_lost";
inline constexpr char kLinkReset[] = "link_reset";        // the port opened again after a loss
inline constexpr char kMeasurement[] = "measurement";     // a sequence's measure, its statistics in the note
inline constexpr char kPoint[] = "point";                 // a sequence's steady-state point
inline constexpr char kSequenceStart[] = "sequence_start";
inline constexpr char kSequenceEnd[] = "sequence_end";

// True when an event's `quantity` is `kind`.
inline bool is(const char* quantity, const char* kind) { return quantity && std::strcmp(quantity, kind) == 0; }

}  // namespace monitor::events

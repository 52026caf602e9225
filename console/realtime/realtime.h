#pragma once
// A real-time priority for the threads that carry the line (the port's
// reader and its writer), so that a loaded machine or a flooding script
// never holds back a received frame or the switch-off frame. Asked of the
// kernel first (SCHED_FIFO: root, CAP_SYS_NICE or an RLIMIT_RTPRIO), else of
// the desktop's RealtimeKit service over the system bus, the way audio
// servers get theirs. Where neither grants it, the threads stay as they are.

#include <QString>
#include <sys/types.h>
#include <vector>

namespace realtime {

// The SCHED_FIFO priority asked for: above ordinary threads, below the
// kernel's own interrupt threads (50).
constexpr int kLinePriority = 20;

enum class Grant { Kernel, RealtimeKit, None };

struct Outcome {
  Grant grant = Grant::None;
  QString why;  // with None: what refused it
};

// The calling thread's kernel id.
pid_t thisThread();
// Asks a real-time priority for each thread (kernel ids of this process).
// All or none: if one is refused, the others are put back as they were.
Outcome raise(const std::vector<pid_t>& threads, int priority = kLinePriority);
// Whether a thread runs under SCHED_FIFO or SCHED_RR now.
bool isRealtime(pid_t thread);
// The words for the operator ("temps réel (noyau)", "priorité normale : …").
QString describe(const Outcome& o);

}  // namespace realtime

/*
 * Moves a set of threads to real-time scheduling as one unit and tells who granted it. raise()
 * records each thread's policy, tries the kernel, then RealtimeKit, and sets the recorded policies
 * again after a route that did not cover the whole set. A grant from RealtimeKit counts only once
 * each thread's policy has been read back.
 */
#include "realtime.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QVariant>
#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace realtime {

namespace {

int policyOf(pid_t tid, sched_param* param) {
  const int policy = ::sched_getscheduler(tid);
  if (param) ::sched_getparam(tid, param);
  return policy;
}

// RealtimeKit grants only to a process whose RLIMIT_RTTIME is bounded (a
// runaway real-time thread is then stopped by the kernel): 200 ms of
// processor without sleeping, which the line's threads never come near.
constexpr rlim_t kRealtimeBudgetUs = 200000;

// Returns an empty string when each request was accepted, else the reason. It stops at the first
// refusal and leaves earlier threads raised; raise() undoes that.
QString askRealtimeKit(const std::vector<pid_t>& threads, int priority) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return QStringLiteral("no system bus");
  rlimit rt{};
  // Applies to the whole process, and an unprivileged one cannot raise a hard limit again. A
  // tighter one stays: 150000 is kept, while infinity becomes 200000.
  if (::getrlimit(RLIMIT_RTTIME, &rt) == 0 && (rt.rlim_max == RLIM_INFINITY || rt.rlim_max > kRealtimeBudgetUs)) {
    rt.rlim_cur = rt.rlim_max = kRealtimeBudgetUs;
    ::setrlimit(RLIMIT_RTTIME, &rt);
  }
  QDBusInterface kit(QStringLiteral("org.freedesktop.RealtimeKit1"), QStringLiteral("/org/freedesktop/RealtimeKit1"),
                     QStringLiteral("org.freedesktop.RealtimeKit1"), bus);
  if (!kit.isValid()) return QStringLiteral("no RealtimeKit service");
  const QVariant most = kit.property("MaxRealtimePriority");
  // The service's ceiling wins: asking 20 where it allows 15 requests 15. Without the property, 20
  // is sent as is.
  const int allowed = most.isValid() ? std::min(priority, most.toInt()) : priority;
  for (pid_t tid : threads) {
    // D-Bus matches argument types exactly, hence the explicit 64-bit and 32-bit unsigned values.
    const QDBusMessage reply = kit.call(QStringLiteral("MakeThreadRealtime"), QVariant::fromValue<quint64>(static_cast<quint64>(tid)),
                                        QVariant::fromValue<quint32>(static_cast<quint32>(allowed)));
    if (reply.type() == QDBusMessage::ErrorMessage) return QStringLiteral("RealtimeKit: %1").arg(reply.errorMessage());
  }
  return {};
}

}  // namespace

pid_t thisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool isRealtime(pid_t thread) {
  const int p = policyOf(thread, nullptr);
  // The reset-on-fork flag comes back mixed into the policy and must be masked off before
  // comparing. A failed query gives -1, which matches neither.
  return (p & ~SCHED_RESET_ON_FORK) == SCHED_FIFO || (p & ~SCHED_RESET_ON_FORK) == SCHED_RR;
}

Outcome raise(const std::vector<pid_t>& threads, int priority) {
  Outcome o;
  // Without this, an empty list would pass the loop below unrefused and be reported as a kernel
  // grant.
  if (threads.empty()) {
    o.why = QStringLiteral("no thread");
    return o;
  }
  struct Was {
    pid_t tid;
    int policy;
    sched_param param;
  };
  std::vector<Was> was;
  for (pid_t tid : threads) {
    Was w{tid, 0, {}};
    w.policy = policyOf(tid, &w.param);
    was.push_back(w);
  }
  // The kernel first. Children (the script's worker) start at the ordinary
  // priority again.
  sched_param fifo{};
  fifo.sched_priority = priority;
  int refused = 0;
  for (pid_t tid : threads)
    if (::sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &fifo) != 0) {
      // Saved at once, before the restoring calls can overwrite errno.
      refused = errno;
      break;
    }
  if (refused == 0) {
    o.grant = Grant::Kernel;
    return o;
  }
  // If the second of two threads was refused, the first is already SCHED_FIFO; it goes back before
  // the other route is tried.
  for (const Was& w : was) ::sched_setscheduler(w.tid, w.policy, &w.param);
  const QString kernel = QString::fromLocal8Bit(std::strerror(refused));
  const QString kit = askRealtimeKit(threads, priority);
  if (kit.isEmpty()) {
    bool all = true;
    for (pid_t tid : threads) all = all && isRealtime(tid);
    if (all) {
      o.grant = Grant::RealtimeKit;
      return o;
    }
  }
  // RealtimeKit too may have raised some threads before refusing one.
  for (const Was& w : was) ::sched_setscheduler(w.tid, w.policy, &w.param);
  o.why = QStringLiteral("%1; %2").arg(kernel, kit.isEmpty() ? QStringLiteral("RealtimeKit: not granted") : kit);
  return o;
}

QString describe(const Outcome& o) {
  switch (o.grant) {
    case Grant::Kernel: return QStringLiteral("ligne en temps r\u00e9el");
    case Grant::RealtimeKit: return QStringLiteral("ligne en temps r\u00e9el (RealtimeKit)");
    case Grant::None: break;
  }
  return QStringLiteral("Priorit\u00e9 temps r\u00e9el refus\u00e9e : la ligne tourne en priorit\u00e9 normale");
}

}  // namespace realtime

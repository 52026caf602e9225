#pragma once
// Calls handed to another thread's event loop, queued or waited for. Qt
// orders a posted call after what came before it with locks of its own,
// which ThreadSanitizer cannot see in a Qt that is not built with it; a call
// handed over here is an event of ours, made and marked before Qt takes it
// and marked again where it runs, so that the order Qt keeps is the order
// ThreadSanitizer sees. In other builds the marks are nothing. A call whose
// receiver has gone by the time it would run is dropped, as Qt drops it.

#include <QObject>
#include <functional>

namespace realtime {

// What one thread wrote before handOver(token) is seen by another after
// takeOver(token), when something else orders the two (a QThread waited
// for): said to ThreadSanitizer, nothing in other builds.
void handOver(void* token);
void takeOver(void* token);

// Runs `fn` on `receiver`'s thread, later (from that thread too).
void post(QObject* receiver, std::function<void()> fn);
// Runs `fn` on `receiver`'s thread and waits for it (never from that thread).
// False when the receiver went before it ran.
bool call(QObject* receiver, std::function<void()> fn);

}  // namespace realtime

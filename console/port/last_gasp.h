#pragma once
// The console's last word to the motor controller when the process dies of a
// crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE) or an abort (SIGABRT, a failed
// allocation): with the link on, AA 50 00 00 AA is written to the open port,
// with async-signal-safe calls only, and the process then dies of the same
// signal as it would have. SIGKILL cannot be caught: the next console stops
// a controller still streaming (its limits and Escape watch with the link off).
//
// The port tells which descriptor is open; the line side tells whether the
// link is on. Both are lock-free atomics the handler may read.

namespace last_gasp {

// Installs the handlers for the whole process, on an alternate stack (a
// stack overflow still reaches the handler). Idempotent.
void install();
// An alternate signal stack for the calling thread; every thread that may
// crash deeply (a script's) calls it once.
void prepareThisThread();
// The open device's descriptor (-1: none).
void setPortFd(int fd);
// Whether the link is on (the last LinkSwitch frame written).
void setLinkOn(bool on);
bool linkOn();

}  // namespace last_gasp

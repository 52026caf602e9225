// Linked into the tests' programs in a ThreadSanitizer build only.
//
// QProcess starts a child the way vfork does: clone() with CLONE_VM, the
// child running in the test's own memory until it runs its program. This
// system's ThreadSanitizer takes every clone() for a fork: in the child it
// marks the calling thread as ignoring everything from then on and the
// process as forked, and with CLONE_VM that bookkeeping is the test's own.
// The test's main thread then has its locks ignored, and every access it
// makes afterwards reads as a race. Here a clone() that shares memory goes
// straight to the C library, a child that ThreadSanitizer never learns of
// (it only runs Qt's code, then its program); any other clone() goes
// through ThreadSanitizer as before.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

namespace {

using CloneFn = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFn libcClone() {
  static CloneFn fn = [] {
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    return libc ? reinterpret_cast<CloneFn>(dlsym(libc, "clone")) : nullptr;
  }();
  return fn;
}

CloneFn nextClone() {
  static CloneFn fn = reinterpret_cast<CloneFn>(dlsym(RTLD_NEXT, "clone"));
  return fn;
}

}  // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list more;
  va_start(more, arg);
  pid_t* parentTid = va_arg(more, pid_t*);
  void* tls = va_arg(more, void*);
  pid_t* childTid = va_arg(more, pid_t*);
  va_end(more);
  CloneFn real = (flags & CLONE_VM) ? libcClone() : nextClone();
  return real(fn, stack, flags, arg, parentTid, tls, childTid);
}

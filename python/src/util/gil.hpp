// Releasing the interpreter lock around a region of code. The lock is taken
// back when the guard goes out of scope, also while a panic unwinds through
// it; a thread that CPython ends there during finalization waits for the
// process to end instead (see wait_for_exit). No Python object may be
// touched while it is released.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <utility>

#include "util/py_error.hpp"

namespace qel::py {

class GilRelease {
 public:
  GilRelease();
  ~GilRelease();
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Runs `f` with the interpreter lock released.
template <typename F>
decltype(auto) allow_threads(F&& f) {
  GilRelease released;
  return std::forward<F>(f)();
}

// Whether the calling thread holds the interpreter lock: it does unless a
// GilRelease stands on it (and no check of signals took the lock back).
// Callable with or without the lock.
bool holds_lock();

// Whether the interpreter is finalizing on another thread. CPython then ends
// this thread (pthread_exit, a forced unwind through its C++ frames) as soon
// as it asks for the interpreter lock, also from inside Python code that qel
// called; so whatever holds_lock says, it must touch no Python object: the
// finalizing thread owns them all. Callable with or without the lock.
bool finalizing_elsewhere();

// Drops a reference (null allowed), as destructors do. A thread that the
// interpreter's finalization ends leaves it behind (see finalizing_elsewhere),
// and one that CPython ends inside the deallocation it starts (Python code
// run by a __del__, say) goes no further (see wait_for_exit).
void drop_reference(PyObject* obj) noexcept;

// Where CPython would end the calling thread during finalization, it waits
// here for the process to end instead, with every signal blocked, so that no
// destructor of the frames above runs without the interpreter lock. Whatever
// it holds stays held; the thread is recorded as parked (see thread_token).
[[noreturn]] void wait_for_exit() noexcept;

// Inside a catch (...): whether what unwinds is CPython ending the thread
// (pthread_exit's forced unwind, which carries no C++ exception object; a
// handler naming its type binds a reference to null).
inline bool thread_is_ending() { return std::current_exception() == nullptr; }

// Runs `f`, which may ask for the interpreter lock (taking it back, or Python
// code that gives it up and asks again). A thread that CPython ends there
// waits for the process to end instead of unwinding through the frames
// above; any other exception passes on.
template <typename F>
decltype(auto) or_wait_for_exit(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    if (thread_is_ending()) wait_for_exit();
    throw;
  }
}

// Drops a reference from any thread: at once when this thread holds the
// interpreter lock, otherwise the next time a thread takes it back through a
// GilRelease (or calls release_pending).
void release_later(PyObject* obj);

// Drops the references handed over by other threads (lock held).
void release_pending();

// Notes the thread that handles signals and Python's own C signal handler
// (lock held, once at import). A child forked by another thread takes its
// forking thread, its main thread, as the signal thread.
void note_signal_thread();
// Whether the calling thread is the one that handles signals; callable with
// or without the lock.
bool handles_signals();

// A read in progress on the signal thread, for as long as it lives (reads
// nest); on other threads it does nothing. While one stands, signal_raised
// learns that a signal came without waiting for the interpreter lock, which
// a busy Python thread holds most of the time: from the first check of the
// read on, every signal whose C handler is Python's passes first through a
// handler that notes it and hands it on (a read shorter than a check period
// changes nothing). The outermost one gives Python its handlers back, also
// when a panic unwinds through it.
class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  bool active_;
};

// Runs the pending signal handlers, taking the interpreter lock for just that
// when this thread does not hold it; during a SignalWatch without the lock,
// only when a signal came since the last call (and once at the first call,
// for a signal that came before). True when one raised (Ctrl-C's
// KeyboardInterrupt, say); the exception is kept for take_signal_exception.
// Called on the signal thread only.
bool signal_raised();
// The exception signal_raised kept (a KeyboardInterrupt when none is).
// Touches nothing of the interpreter.
PyError take_signal_exception();

}  // namespace qel::py

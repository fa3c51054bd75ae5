// Releasing the interpreter lock around a region of code. The lock is taken
// back when the guard goes out of scope, also while a panic unwinds through
// it. No Python object may be touched while it is released.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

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

// Drops a reference from any thread: at once when this thread holds the
// interpreter lock, otherwise the next time a thread takes it back through a
// GilRelease (or calls release_pending).
void release_later(PyObject* obj);

// Drops the references handed over by other threads (lock held).
void release_pending();

// Notes the thread that handles signals (lock held, once at import).
void note_signal_thread();
// Whether the calling thread is the one that handles signals; callable with
// or without the lock.
bool handles_signals();
// Runs the pending signal handlers, taking the interpreter lock for just that
// when this thread does not hold it. True when one raised (Ctrl-C's
// KeyboardInterrupt, say); the exception is kept for take_signal_exception.
bool signal_raised();
// The exception signal_raised kept (a KeyboardInterrupt when none is).
// Touches nothing of the interpreter.
PyError take_signal_exception();

}  // namespace qel::py

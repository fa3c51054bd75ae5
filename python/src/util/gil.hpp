// Releasing the interpreter lock around a region of code. The lock is taken
// back when the guard goes out of scope, also while a panic unwinds through
// it. No Python object may be touched while it is released.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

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

}  // namespace qel::py

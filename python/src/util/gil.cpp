#include "util/gil.hpp"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace qel::py {

namespace {

std::mutex pending_mutex;
std::vector<PyObject*> pending;
// Read without the mutex as a cheap hint; the list itself is read under it.
std::atomic<bool> has_pending{false};

// Only the signal thread writes and reads these.
std::atomic<unsigned long> signal_thread{0};
PyObject* raised_type = nullptr;
PyObject* raised_value = nullptr;
PyObject* raised_traceback = nullptr;

// ---- signals noted without the interpreter lock ---------------------------
//
// Python's C handler only records a signal; its handlers run when the signal
// thread asks with the lock held. While a watch stands, the signals whose C
// handler is Python's go through forward_and_note instead, which hands each
// to Python and then raises `signal_came`: a check asks Python only when
// that is set. Set after Python's handler has run, so a check that sees it
// also finds the signal recorded. While SIGINT has a handler of its own (one
// that may hand signals to Python unseen) or none, every check asks Python.

using Handler = void (*)(int);
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<Handler>::is_always_lock_free);

// Set once at import, before any handler refers to it; null when SIGINT had
// another handler then, and every check asks Python.
std::atomic<Handler> python_handler{nullptr};
std::atomic<bool> signal_came{false};

void forward_and_note(int sig) {
  python_handler.load(std::memory_order_acquire)(sig);
  signal_came.store(true, std::memory_order_release);
}

// Only the signal thread reads and writes these.
int watch_depth = 0;
bool chained_now = false;  // every signal with Python's handler goes through forward_and_note
bool sigint_chained = false;
bool chained[NSIG] = {};
struct sigaction python_action[NSIG];  // what forward_and_note stands in for

bool is_plain(const struct sigaction& action, Handler handler) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == handler;
}

// Puts forward_and_note in front of every signal whose handler is Python's,
// with the same mask and flags. Whether SIGINT goes through it now.
bool chain_python_handlers() {
  const Handler python = python_handler.load(std::memory_order_relaxed);
  if (python == nullptr) return false;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) != 0 || !is_plain(action, python)) continue;
    python_action[sig] = action;
    action.sa_handler = &forward_and_note;
    if (sigaction(sig, &action, nullptr) == 0) chained[sig] = true;
  }
  struct sigaction action;
  return sigaction(SIGINT, nullptr, &action) == 0 && is_plain(action, &forward_and_note);
}

// Gives Python its handler back wherever forward_and_note still stands; a
// handler that Python code set meanwhile stays.
void unchain_python_handlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!std::exchange(chained[sig], false)) continue;
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) == 0 && is_plain(action, &forward_and_note)) {
      sigaction(sig, &python_action[sig], nullptr);
    }
  }
}

// The check with the lock held (taken for it when this thread lacks it).
bool ask_python() {
  const PyGILState_STATE state = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() < 0;
  if (raised) {
    // One not taken by an earlier read is stale now.
    Py_CLEAR(raised_type);
    Py_CLEAR(raised_value);
    Py_CLEAR(raised_traceback);
    PyErr_Fetch(&raised_type, &raised_value, &raised_traceback);
  }
  PyGILState_Release(state);
  return raised;
}

}  // namespace

GilRelease::GilRelease() : state_(PyEval_SaveThread()) {}

GilRelease::~GilRelease() {
  PyEval_RestoreThread(state_);
  release_pending();
}

void release_later(PyObject* obj) {
  if (obj == nullptr) return;
  if (PyGILState_Check()) {
    Py_DECREF(obj);
    return;
  }
  std::lock_guard lock(pending_mutex);
  pending.push_back(obj);
  has_pending.store(true, std::memory_order_release);
}

void release_pending() {
  if (!has_pending.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> batch;
  {
    std::lock_guard lock(pending_mutex);
    batch.swap(pending);
    has_pending.store(false, std::memory_order_release);
  }
  // Outside the mutex: a destructor may run Python code that releases more.
  for (PyObject* obj : batch) Py_DECREF(obj);
}

void note_signal_thread() {
  // The threading module knows the main thread even when it is imported
  // elsewhere; without it, the importing thread stands in.
  unsigned long ident = PyThread_get_thread_ident();
  if (PyObject* threading = PyImport_ImportModule("threading")) {
    PyObject* main = PyObject_CallMethod(threading, "main_thread", nullptr);
    PyObject* id = main != nullptr ? PyObject_GetAttrString(main, "ident") : nullptr;
    if (id != nullptr && PyLong_Check(id)) ident = PyLong_AsUnsignedLong(id);
    Py_XDECREF(id);
    Py_XDECREF(main);
    Py_DECREF(threading);
  }
  PyErr_Clear();
  signal_thread.store(ident, std::memory_order_relaxed);

  // Python handles SIGINT unless something else did before it started; its
  // C handler is then the one in place.
  if (PyObject* signal = PyImport_ImportModule("signal")) {
    PyObject* handler = PyObject_CallMethod(signal, "getsignal", "i", SIGINT);
    struct sigaction action;
    if (handler != nullptr && PyCallable_Check(handler) && sigaction(SIGINT, nullptr, &action) == 0 &&
        (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
      python_handler.store(action.sa_handler, std::memory_order_release);
    }
    Py_XDECREF(handler);
    Py_DECREF(signal);
  }
  PyErr_Clear();
}

bool handles_signals() { return PyThread_get_thread_ident() == signal_thread.load(std::memory_order_relaxed); }

SignalWatch::SignalWatch() : active_(handles_signals()) {
  if (active_ && watch_depth++ == 0) {
    chained_now = false;
    // The first check asks Python, for a signal that came before the chain.
    signal_came.store(true, std::memory_order_relaxed);
  }
}

SignalWatch::~SignalWatch() {
  if (active_ && --watch_depth == 0) {
    unchain_python_handlers();
    chained_now = false;
  }
}

bool signal_raised() {
  // With the lock held, asking costs no wait; and Python code run meanwhile
  // may have handled signals or set handlers itself.
  if (watch_depth > 0 && !PyGILState_Check()) {
    if (!chained_now) {
      sigint_chained = chain_python_handlers();
      chained_now = true;
    }
    if (sigint_chained && !signal_came.exchange(false, std::memory_order_acquire)) return false;
  }
  const bool raised = ask_python();
  // The handlers that ran may have set others.
  chained_now = false;
  return raised;
}

PyError take_signal_exception() {
  if (raised_type == nullptr) return PyError(PyExc_KeyboardInterrupt, "");
  return PyError::adopt(std::exchange(raised_type, nullptr), std::exchange(raised_value, nullptr),
                        std::exchange(raised_traceback, nullptr));
}

}  // namespace qel::py

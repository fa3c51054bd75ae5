#include "util/gil.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "util/thread_token.hpp"

namespace qel::py {

namespace {

// Whether this thread gave the interpreter lock up through a GilRelease and
// has not taken it back. Every thread that runs this module's code came from
// Python holding the lock, and the module starts no threads, so this is
// exact; CPython's PyGILState_Check is not once a subinterpreter exists (it
// then answers yes on every thread).
thread_local bool lock_released = false;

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
bool chained_in_read = false;  // since the outermost watch began
bool chained[NSIG] = {};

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
    action.sa_handler = &forward_and_note;
    if (sigaction(sig, &action, nullptr) == 0) chained[sig] = true;
  }
  struct sigaction action;
  return sigaction(SIGINT, nullptr, &action) == 0 && is_plain(action, &forward_and_note);
}

// Gives Python its handler back wherever forward_and_note still stands, of
// the signals chained (all of them with `every`), keeping the mask and flags
// in place: Python code may have changed them meanwhile
// (signal.siginterrupt edits the action in place). A handler that Python
// code set meanwhile stays. Only async-signal-safe calls.
void unchain_python_handlers(bool every = false) {
  const Handler python = python_handler.load(std::memory_order_relaxed);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!std::exchange(chained[sig], false) && !every) continue;
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) == 0 && is_plain(action, &forward_and_note)) {
      action.sa_handler = python;
      sigaction(sig, &action, nullptr);
    }
  }
}

// In a child forked by a thread other than the signal thread, that thread is
// the main thread now, and none of the parent's reads came along: the watch
// starts from nothing, with Python's own handlers. (A child forked by the
// signal thread keeps its reads, and their watch, on its stack.) Runs in the
// child before it returns from fork, so only async-signal-safe calls.
void after_fork_in_child() {
  const unsigned long self = PyThread_get_thread_ident();
  if (signal_thread.load(std::memory_order_relaxed) == self) return;
  signal_thread.store(self, std::memory_order_relaxed);
  watch_depth = 0;
  // A thread that was chaining may have put a handler in front unrecorded.
  unchain_python_handlers(true);
}

// The check with the lock held (taken for it when this thread lacks it).
bool ask_python() {
  const bool released = std::exchange(lock_released, false);
  const bool raised = or_wait_for_exit([] {
    const PyGILState_STATE state = PyGILState_Ensure();
    const bool raising = PyErr_CheckSignals() < 0;
    if (raising) {
      // One not taken by an earlier read is stale now.
      Py_CLEAR(raised_type);
      Py_CLEAR(raised_value);
      Py_CLEAR(raised_traceback);
      PyErr_Fetch(&raised_type, &raised_value, &raised_traceback);
    }
    PyGILState_Release(state);
    return raising;
  });
  lock_released = released;
  return raised;
}

}  // namespace

GilRelease::GilRelease() : state_(PyEval_SaveThread()) { lock_released = true; }

GilRelease::~GilRelease() {
  or_wait_for_exit([this] {
    PyEval_RestoreThread(state_);
    lock_released = false;
    release_pending();
  });
}

bool holds_lock() { return !lock_released; }

bool finalizing_elsewhere() {
  if (!_Py_IsFinalizing()) return false;
  // The finalizing thread holds the lock; a thread state that is not the
  // lock's holder (or none, once the interpreter is gone) is another's.
  PyThreadState* mine = PyGILState_GetThisThreadState();
  return mine == nullptr || mine != _PyThreadState_UncheckedGet();
}

void wait_for_exit() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // What this thread holds it holds for good: a lock that knows its holder
  // by token tells its waiters so instead of keeping them waiting.
  util::ParkedThread self{util::own_thread_token(), nullptr};
  if (self.token != 0) util::note_parked(self);
  for (;;) pause();
}

void drop_reference(PyObject* obj) noexcept {
  if (obj == nullptr || finalizing_elsewhere()) return;
  or_wait_for_exit([obj] { Py_DECREF(obj); });
}

void release_later(PyObject* obj) {
  if (obj == nullptr) return;
  if (holds_lock()) {
    drop_reference(obj);
    return;
  }
  // A thread that ends with the interpreter leaves the reference behind.
  if (finalizing_elsewhere()) return;
  std::lock_guard lock(pending_mutex);
  try {
    pending.push_back(obj);
  } catch (const std::bad_alloc&) {
    // Called from destructors: without room to note it, the reference is
    // left behind rather than the process ended.
    return;
  }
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
  static const bool fork_noted [[maybe_unused]] = pthread_atfork(nullptr, nullptr, &after_fork_in_child) == 0;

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
  if (!active_) return;
  ++watch_depth;
  // Python code may have set handlers since the last check, also for a read
  // nested in another (in a signal handler or a stream's write()): the first
  // check of every read looks at them again, and asks Python, for a signal
  // that came before the chain.
  chained_now = false;
  signal_came.store(true, std::memory_order_relaxed);
}

SignalWatch::~SignalWatch() {
  // A read that chained gives Python its handler back on every signal, also
  // where forward_and_note came back unrecorded (Python code that took a
  // signal over during a read puts back what it found, as faulthandler
  // does); one that never chained has nothing to give back.
  if (active_ && --watch_depth == 0) unchain_python_handlers(std::exchange(chained_in_read, false));
}

bool signal_raised() {
  // With the lock held, asking costs no wait; and Python code run meanwhile
  // may have handled signals or set handlers itself.
  if (watch_depth > 0 && !holds_lock()) {
    if (!chained_now) {
      sigint_chained = chain_python_handlers();
      chained_now = chained_in_read = true;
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

#include "util/gil.hpp"

#include <atomic>
#include <mutex>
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
}

bool handles_signals() { return PyThread_get_thread_ident() == signal_thread.load(std::memory_order_relaxed); }

bool signal_raised() {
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

PyError take_signal_exception() {
  if (raised_type == nullptr) return PyError(PyExc_KeyboardInterrupt, "");
  return PyError::adopt(std::exchange(raised_type, nullptr), std::exchange(raised_value, nullptr),
                        std::exchange(raised_traceback, nullptr));
}

}  // namespace qel::py

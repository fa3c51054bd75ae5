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

}  // namespace qel::py

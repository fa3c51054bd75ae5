// The Python class ReadContext: decoder state kept between reads, behind a
// mutex so that threads sharing one context take turns.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <mutex>
#include <optional>

#include "codec/read_context.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

struct ContextCell {
  std::mutex mutex;
  bool poisoned = false;  // set when a panic unwound while the mutex was held
  codec::ReadContext ctx;
};

// The class object, built once per process (lock held); borrowed.
PyResult<PyObject*> read_context_type();

bool is_read_context(PyObject* obj);

// The `context` argument of a reading entry point: null for absent or None,
// a TypeError naming the parameter for anything but a ReadContext.
PyResult<ContextCell*> context_argument(PyObject* obj, const char* param = "context");

// A new ReadContext object around a decoder state.
PyResult<Ref> wrap_read_context(codec::ReadContext ctx);

// The read context of one call, held with the interpreter lock released:
// the caller's context, locked (waiting while another thread holds it), or a
// fresh one. A context left poisoned by an earlier panic stops the call; a
// panic unwinding through this guard poisons the caller's context.
class ContextUse {
 public:
  explicit ContextUse(ContextCell* cell);
  ~ContextUse();
  ContextUse(const ContextUse&) = delete;
  ContextUse& operator=(const ContextUse&) = delete;

  codec::ReadContext& get() { return cell_ != nullptr ? cell_->ctx : *fresh_; }

 private:
  ContextCell* cell_;
  int uncaught_at_start_;
  std::optional<codec::ReadContext> fresh_;
};

// A fresh decoder state; a failure to make one is a broken invariant.
codec::ReadContext fresh_read_context();

}  // namespace qel::py

// The Python class ReadContext: decoder state kept between reads, behind a
// lock so that threads sharing one context take turns.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <optional>
#include <utility>

#include "codec/read_context.hpp"
#include "error.hpp"
#include "util/gil.hpp"
#include "util/owner_lock.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

struct ContextCell {
  explicit ContextCell(codec::ReadContext c) : ctx(std::move(c)) {}

  // Knows its holder, also in a forked child and at the interpreter's exit.
  util::OwnerLock lock;
  bool poisoned = false;  // set when a panic unwound while the context was held
  codec::ReadContext ctx;
};

// A RuntimeError when the calling thread already holds `cell` (a stream's
// write or a signal handler called during a read with it reads with it
// again): waiting for it would never end.
PyStatus check_not_held(const ContextCell* cell);

// The class object, built once per process (lock held); borrowed.
PyResult<PyObject*> read_context_type();

bool is_read_context(PyObject* obj);

// The `context` argument of a reading entry point: null for absent or None,
// a TypeError naming the parameter for anything but a ReadContext.
PyResult<ContextCell*> context_argument(PyObject* obj, const char* param = "context");

// A new ReadContext object around a decoder state.
PyResult<Ref> wrap_read_context(codec::ReadContext ctx);

// The read context of one call: the caller's context, locked (waiting while
// another thread holds it, never with the interpreter lock held), or a fresh
// one. A context left poisoned by an earlier panic stops the call; a
// panic unwinding through this guard poisons the caller's context. On the
// thread that handles signals, a read stops when a signal handler raises,
// and so does the wait for the caller's context (see failure). A context
// whose holder is gone for good stops the call at once: another thread of
// the parent that held it when the process forked, or a thread that the
// interpreter's exit ended in the middle of a call with it (the context may
// be half changed). Call check_not_held first: a thread waiting for a
// context it holds would wait forever.

class ContextUse {
 public:
  explicit ContextUse(ContextCell* cell);
  ~ContextUse();
  ContextUse(const ContextUse&) = delete;
  ContextUse& operator=(const ContextUse&) = delete;

  // What ended the wait for the caller's context without it, if anything
  // did: what a signal handler raised, or a RuntimeError for a holder gone
  // for good. The call then stops with it.
  std::optional<PyError>& failure() { return failure_; }

  codec::ReadContext& get() { return cell_ != nullptr ? cell_->ctx : *fresh_; }

  // Gives the caller's context back now, unpoisoned, whatever is unwinding.
  void release_clean();
  // The same, once the context has dropped every buffer it keeps: after a
  // failed allocation, which may have stopped a read anywhere, that leaves
  // it as good as new and frees memory for the caller's next try.
  void release_emptied() noexcept;

 private:
  SignalWatch watch_;  // first: the wait for the context is watched too
  ContextCell* cell_;
  int uncaught_at_start_;
  std::optional<PyError> failure_;
  std::optional<codec::ReadContext> fresh_;
};

// Runs `f` with the context `use` holds. A data error that stops a read
// (integer division by zero or with overflow) leaves the decoder state
// intact, and a failed allocation leaves none once the context is emptied,
// so neither poisons the caller's context; any other panic does.
template <typename F>
auto use_read_context(ContextUse& use, F&& f) -> decltype(f(use.get())) {
  try {
    return f(use.get());
  } catch (const error::DataPanic&) {
    use.release_clean();
    throw;
  } catch (const std::bad_alloc&) {
    use.release_emptied();
    throw;
  }
}

// Runs `f` with the call's read context (see ContextUse and
// use_read_context). A context this thread already holds is a RuntimeError.
template <typename F>
auto with_read_context(ContextCell* cell, F&& f) -> decltype(f(std::declval<codec::ReadContext&>())) {
  QEL_PY_TRY(check_not_held(cell));
  ContextUse use(cell);
  if (use.failure()) return std::unexpected(std::move(*use.failure()));
  return use_read_context(use, std::forward<F>(f));
}

// A fresh decoder state; memory that zstd cannot have for it is a failed
// allocation (std::bad_alloc), as everywhere.
codec::ReadContext fresh_read_context();

}  // namespace qel::py

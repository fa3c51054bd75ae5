/*
 * Implements the `ReadContext` class and the `ContextUse` guard around it. The type object is
 * built once from `context_spec`. Each instance owns a heap `ContextCell`, and dealloc deletes it.
 * A reading call gets the cell through `context_argument`. `ContextUse` then either locks that
 * cell for the call or makes a fresh decoder state. While waiting it releases the interpreter
 * lock, and it poisons the cell when an exception unwinds through it.
 */
#include "read_context.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "util/args.hpp"
#include "util/boundary.hpp"
#include "util/gil.hpp"
#include "util/heap_type.hpp"
#include "util/thread_token.hpp"

namespace qel::py {

namespace {

constexpr const char* CREATE_FAILED = "failed to create read context";
constexpr const char* POISONED = "ReadContext is poisoned: an earlier call stopped through a panic while using it";
constexpr const char* HELD_BY_THIS_THREAD =
    "ReadContext is in use by this thread: Python code called during a read with it must use another context";
constexpr const char* HELD_AT_FORK =
    "ReadContext was in use by another thread when the process forked, and that thread is not in this process: "
    "use another context";
constexpr const char* HELD_AT_EXIT =
    "ReadContext was in use by a thread that the interpreter's exit ended in the middle of a call: "
    "use another context";

constexpr const char* READ_CONTEXT_DOC = R"doc(ReadContext()
--

A context that holds reusable decompressor state across multiple array reads.

Decoding a block needs a Zstd decompression context and scratch buffers.
Setting these up for every read is costly when many small reads follow one
another; a `ReadContext` keeps both alive between calls.

Reading functions make a context internally when none is given, so one is
worth passing when an array is read many times in a row, for example one row
at a time.

One instance may serve many calls and many arrays.

Note:
    A context is meant for one thread. Concurrent use of one context is
    serialised internally and loses the benefit; use one context per thread.

Examples:
    ```python
    import numpy as np
    import qel

    a = qel.compact(np.arange(1000, dtype=np.int32).reshape(100, 10))
    ctx = qel.ReadContext()
    rows = [a.numpy(i, context=ctx) for i in range(a.shape[0])]
    ```
)doc";

// `cell` is set by `alloc_context` right after allocation and is owned by the object.
struct ReadContextObject {
  PyObject_HEAD
  ContextCell* cell;
};

// This stays null until `read_context_type` succeeds; before that, `is_read_context` returns false
// for every object.
PyTypeObject* context_type = nullptr;

// The error for a context whose holder is gone for good.
const char* gone_holder_message(util::OwnerLock::Wait end) {
  // In `ContextUse`, `Taken` and `Interrupted` are handled before this is called, so any other
  // wait result gets the message for a holder ended at exit.
  return end == util::OwnerLock::Wait::LeftAtFork ? HELD_AT_FORK : HELD_AT_EXIT;
}

PyResult<Ref> alloc_context(PyTypeObject* type, codec::ReadContext ctx) {
  // `tp_alloc` returns a new reference, or null with an exception set, which `fetched()` reports.
  Ref obj = Ref::steal(type->tp_alloc(type, 0));
  if (!obj) return fetched();
  auto* self = reinterpret_cast<ReadContextObject*>(obj.get());
  self->cell = new ContextCell(std::move(ctx));
  return obj;
}

PyObject* context_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig("__new__()", "ReadContext");
    // Refuse any argument with the binder's messages.
    std::vector<PyObject*> stack;
    // Builds a vectorcall-style stack: the positional arguments first, then the keyword values in
    // the order of `kwnames`. This lets the binder for the empty `__new__()` signature reject any
    // argument with its usual messages.
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < nargs; ++i) stack.push_back(PyTuple_GET_ITEM(args, i));
    Ref kwnames;
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
      kwnames = Ref::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
      if (!kwnames) return fetched();
      Py_ssize_t pos = 0, k = 0;
      PyObject *key, *value;
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        Py_INCREF(key);
        PyTuple_SET_ITEM(kwnames.get(), k++, key);
        stack.push_back(value);
      }
    }
    // The empty `{}` means there are no output slots, since nothing may be bound.
    QEL_PY_TRY(sig.bind(stack.data(), nargs, kwnames.get(), {}));
    return alloc_context(type, codec::ReadContext());
  });
}

void context_dealloc(PyObject* obj) {
  auto* self = reinterpret_cast<ReadContextObject*>(obj);
  // The cell is deleted before the instance memory is freed.
  delete self->cell;
  free_instance(obj);
}

// Only the doc, new and dealloc slots are defined, so an instance has no methods or attributes of
// its own.
PyType_Slot context_slots[] = {
    {Py_tp_doc, const_cast<char*>(READ_CONTEXT_DOC)},
    {Py_tp_new, reinterpret_cast<void*>(context_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(context_dealloc)},
    {0, nullptr},
};

// Only `Py_TPFLAGS_DEFAULT` is set; without `Py_TPFLAGS_BASETYPE`, the class cannot be subclassed
// from Python.
PyType_Spec context_spec = {
    "qel.ReadContext",
    sizeof(ReadContextObject),
    0,
    Py_TPFLAGS_DEFAULT,
    context_slots,
};

}  // namespace

PyResult<PyObject*> read_context_type() {
  // These setup calls run whenever the type does not exist yet, which includes the first call.
  if (context_type == nullptr) {
    note_signal_thread();
    util::watch_forks();
  }
  return heap_type_once(context_type, context_spec);
}

bool is_read_context(PyObject* obj) {
  return context_type != nullptr && PyObject_TypeCheck(obj, context_type);
}

PyResult<ContextCell*> context_argument(PyObject* obj, const char* param) {
  if (obj == nullptr || obj == Py_None) return nullptr;
  // For None or absence this returns null, and `ContextUse` then makes a fresh decoder state for
  // the call.
  if (!is_read_context(obj)) return std::unexpected(argument_type_error(param, obj, "ReadContext"));
  return reinterpret_cast<ReadContextObject*>(obj)->cell;
}

PyResult<Ref> wrap_read_context(codec::ReadContext ctx) {
  PyObject* type = QEL_PY_TRY(read_context_type());
  return alloc_context(reinterpret_cast<PyTypeObject*>(type), std::move(ctx));
}

codec::ReadContext fresh_read_context() {
  auto ctx = codec::ReadContext::create();
  // A failed `create` becomes a panic carrying `CREATE_FAILED`.
  if (!ctx) panic(CREATE_FAILED);
  return std::move(*ctx);
}

PyStatus check_not_held(const ContextCell* cell) {
  // A thread already holding `cell` would otherwise wait on itself inside `ContextUse`; this check
  // turns that into a RuntimeError instead.
  if (cell != nullptr && cell->lock.held_by_this_thread()) return runtime_error(HELD_BY_THIS_THREAD);
  return {};
}

// Recording the count of uncaught exceptions lets the destructor tell apart an exception raised
// while the guard lives from one that was already unwinding when it was built.
ContextUse::ContextUse(ContextCell* cell) : cell_(cell), uncaught_at_start_(std::uncaught_exceptions()) {
  // Only the thread that handles signals gets an interrupt check; reads and waits on other threads
  // are not interrupted.
  const codec::ReadContext::InterruptCheck check = handles_signals() ? &signal_raised : nullptr;
  if (cell_ == nullptr) {
    // Without a caller context there is nothing to lock; the fresh state lives in `fresh_`, and
    // `failure_` stays empty.
    fresh_.emplace(fresh_read_context());
    fresh_->set_interrupt_check(check);
    return;
  }
  // A caller that still holds the interpreter lock (a write to a Python
  // file-like object) must not wait with it: the holder may need it.
  if (!cell_->lock.try_lock()) {
    std::optional<GilRelease> released;
    // The interpreter lock is given up only if this thread holds it. `released` restores it when
    // the block ends, after the wait is over.
    if (holds_lock()) released.emplace();
    // The wait polls `check` every `INTERRUPT_PERIOD` and returns once the lock is taken or the
    // wait has ended some other way.
    if (util::OwnerLock::Wait end = cell_->lock.lock(check, codec::ReadContext::INTERRUPT_PERIOD);
        end != util::OwnerLock::Wait::Taken) {
      // Clearing `cell_` keeps the destructor and `release_clean` from unlocking a lock that was
      // never taken.
      cell_ = nullptr;
      failure_.emplace(end == util::OwnerLock::Wait::Interrupted
                           ? take_signal_exception()
                           : PyError(PyExc_RuntimeError, gone_holder_message(end)));
      return;
    }
  }
  if (cell_->poisoned) {
    // A constructor that throws does not run its own destructor, so the lock must be released here
    // before the panic.
    cell_->lock.unlock();
    panic(POISONED);
  }
  // The check is set on every use, because the same cell may be used in turn from threads with and
  // without signal handling.
  cell_->ctx.set_interrupt_check(check);
}

void ContextUse::release_clean() {
  if (cell_ == nullptr) return;
  // `std::exchange` clears `cell_`, so the destructor then neither unlocks a second time nor
  // poisons the context.
  std::exchange(cell_, nullptr)->lock.unlock();
}

void ContextUse::release_emptied() noexcept {
  get().release_memory();
  release_clean();
}

ContextUse::~ContextUse() {
  if (cell_ == nullptr) return;
  // For example, if the count was 0 at construction and a panic is unwinding now, it is 1. The
  // cell is then marked poisoned, and the next `ContextUse` on it panics with `POISONED`.
  if (std::uncaught_exceptions() > uncaught_at_start_) cell_->poisoned = true;
  cell_->lock.unlock();
}

}  // namespace qel::py

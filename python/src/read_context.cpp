#include "read_context.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <exception>
#include <optional>
#include <utility>

#include "util/args.hpp"
#include "util/boundary.hpp"
#include "util/gil.hpp"
#include "util/heap_type.hpp"

namespace qel::py {

namespace {

constexpr const char* CREATE_FAILED = "failed to create read context";
constexpr const char* POISONED = "ReadContext is poisoned: an earlier call stopped through a panic while using it";
constexpr const char* HELD_BY_THIS_THREAD =
    "ReadContext is in use by this thread: Python code called during a read with it must use another context";
constexpr const char* HELD_AT_FORK =
    "ReadContext was in use by another thread when the process forked, and that thread is not in this process: "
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

struct ReadContextObject {
  PyObject_HEAD
  ContextCell* cell;
};

PyTypeObject* context_type = nullptr;

// ---- the context's lock ----------------------------------------------------
//
// Threads are told apart by tokens, issued from a process-wide count when a
// thread first takes a context; unlike thread ids, they are never issued
// again, also not in a forked child (where the ids of the parent's other
// threads may come back). A thread that waits for a context sleeps on the
// count of its give-backs, a futex, never longer than one period.

std::atomic<std::uint64_t> tokens_issued{0};
thread_local std::uint64_t own_token = 0;

// In a child forked by a thread of a process that had others: every token
// issued up to the fork but the forking thread's belongs to a thread that
// the child does not have. 0 in a process that never forked.
std::atomic<std::uint64_t> issued_at_fork{0};
std::atomic<std::uint64_t> forking_thread{0};

// Runs in the child before it returns from fork: only atomics and this
// thread's own token.
void after_fork_in_child() {
  issued_at_fork.store(tokens_issued.load(std::memory_order_relaxed), std::memory_order_relaxed);
  forking_thread.store(own_token, std::memory_order_relaxed);
}

// Whether the thread of `token` is not in this process: it held a context
// when the process forked and will never give it back.
bool left_at_fork(std::uint64_t token) {
  return token != 0 && token <= issued_at_fork.load(std::memory_order_relaxed) &&
         token != forking_thread.load(std::memory_order_relaxed);
}

bool try_take(ContextCell& cell) {
  if (own_token == 0) own_token = tokens_issued.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t free = 0;
  return cell.owner.compare_exchange_strong(free, own_token, std::memory_order_acquire,
                                            std::memory_order_relaxed);
}

void give_back(ContextCell& cell) noexcept {
  cell.owner.store(0, std::memory_order_release);
  cell.given_back.fetch_add(1, std::memory_order_seq_cst);
  if (cell.waiters.load(std::memory_order_seq_cst) > 0) {
    syscall(SYS_futex, &cell.given_back, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

enum class Wait { Taken, Interrupted, LeftAtFork };

// Waits for the cell and takes it. With a check (on the signal thread) the
// wait asks it once per period and gives up when it says to stop; a holder
// that the process lost at a fork ends the wait at once.
Wait wait_and_take(ContextCell& cell, codec::ReadContext::InterruptCheck check) {
  constexpr auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(codec::ReadContext::INTERRUPT_PERIOD);
  const timespec timeout{0, static_cast<long>(period.count())};
  for (;;) {
    // Read before the owner: a give-back after this read changes the count,
    // so the futex does not sleep on it.
    const std::uint32_t seen = cell.given_back.load(std::memory_order_seq_cst);
    const std::uint64_t owner = cell.owner.load(std::memory_order_relaxed);
    if (owner == 0) {
      if (try_take(cell)) return Wait::Taken;
      continue;
    }
    if (left_at_fork(owner)) return Wait::LeftAtFork;
    cell.waiters.fetch_add(1, std::memory_order_seq_cst);
    syscall(SYS_futex, &cell.given_back, FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
    cell.waiters.fetch_sub(1, std::memory_order_relaxed);
    if (check != nullptr && check()) return Wait::Interrupted;
  }
}

PyResult<Ref> alloc_context(PyTypeObject* type, codec::ReadContext ctx) {
  Ref obj = Ref::steal(type->tp_alloc(type, 0));
  if (!obj) return fetched();
  auto* self = reinterpret_cast<ReadContextObject*>(obj.get());
  self->cell = new ContextCell{};
  self->cell->ctx = std::move(ctx);
  return obj;
}

PyObject* context_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig("__new__()", "ReadContext");
    // Refuse any argument with the binder's messages.
    std::vector<PyObject*> stack;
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
    QEL_PY_TRY(sig.bind(stack.data(), nargs, kwnames.get(), {}));
    return alloc_context(type, codec::ReadContext());
  });
}

void context_dealloc(PyObject* obj) {
  auto* self = reinterpret_cast<ReadContextObject*>(obj);
  delete self->cell;
  free_instance(obj);
}

PyType_Slot context_slots[] = {
    {Py_tp_doc, const_cast<char*>(READ_CONTEXT_DOC)},
    {Py_tp_new, reinterpret_cast<void*>(context_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(context_dealloc)},
    {0, nullptr},
};

PyType_Spec context_spec = {
    "qel.ReadContext",
    sizeof(ReadContextObject),
    0,
    Py_TPFLAGS_DEFAULT,
    context_slots,
};

}  // namespace

PyResult<PyObject*> read_context_type() {
  if (context_type == nullptr) {
    note_signal_thread();
    static const bool fork_noted [[maybe_unused]] = pthread_atfork(nullptr, nullptr, &after_fork_in_child) == 0;
  }
  return heap_type_once(context_type, context_spec);
}

bool is_read_context(PyObject* obj) {
  return context_type != nullptr && PyObject_TypeCheck(obj, context_type);
}

PyResult<ContextCell*> context_argument(PyObject* obj, const char* param) {
  if (obj == nullptr || obj == Py_None) return nullptr;
  if (!is_read_context(obj)) return std::unexpected(argument_type_error(param, obj, "ReadContext"));
  return reinterpret_cast<ReadContextObject*>(obj)->cell;
}

PyResult<Ref> wrap_read_context(codec::ReadContext ctx) {
  PyObject* type = QEL_PY_TRY(read_context_type());
  return alloc_context(reinterpret_cast<PyTypeObject*>(type), std::move(ctx));
}

codec::ReadContext fresh_read_context() {
  auto ctx = codec::ReadContext::create();
  if (!ctx) panic(CREATE_FAILED);
  return std::move(*ctx);
}

PyStatus check_not_held(const ContextCell* cell) {
  // Only this thread ever stores its own token, so a relaxed load sees it.
  if (cell != nullptr && own_token != 0 && cell->owner.load(std::memory_order_relaxed) == own_token) {
    return runtime_error(HELD_BY_THIS_THREAD);
  }
  return {};
}

ContextUse::ContextUse(ContextCell* cell) : cell_(cell), uncaught_at_start_(std::uncaught_exceptions()) {
  const codec::ReadContext::InterruptCheck check = handles_signals() ? &signal_raised : nullptr;
  if (cell_ == nullptr) {
    fresh_.emplace(fresh_read_context());
    fresh_->set_interrupt_check(check);
    return;
  }
  // A caller that still holds the interpreter lock (a write to a Python
  // file-like object) must not wait with it: the holder may need it.
  if (!try_take(*cell_)) {
    std::optional<GilRelease> released;
    if (holds_lock()) released.emplace();
    if (Wait end = wait_and_take(*cell_, check); end != Wait::Taken) {
      cell_ = nullptr;
      failure_.emplace(end == Wait::Interrupted ? take_signal_exception()
                                                : PyError(PyExc_RuntimeError, HELD_AT_FORK));
      return;
    }
  }
  if (cell_->poisoned) {
    give_back(*cell_);
    panic(POISONED);
  }
  cell_->ctx.set_interrupt_check(check);
}

void ContextUse::release_clean() {
  if (cell_ == nullptr) return;
  give_back(*std::exchange(cell_, nullptr));
}

void ContextUse::release_emptied() noexcept {
  get().release_memory();
  release_clean();
}

ContextUse::~ContextUse() {
  if (cell_ == nullptr) return;
  if (std::uncaught_exceptions() > uncaught_at_start_) cell_->poisoned = true;
  give_back(*cell_);
}

}  // namespace qel::py

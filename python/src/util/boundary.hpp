// The one place where library results meet the interpreter: library errors
// become Python exceptions by their kind (map_error), panics become the panic
// exception, allocation failures MemoryError, and no C++ exception ever
// crosses into CPython.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "util/gil.hpp"
#include "util/panic.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

// An error value of the library as a Python error, its class chosen by the
// error's kind and its text the message alone: a refused cast or an argument
// of a type the operation does not take is a TypeError, a refused argument
// value a ValueError, an expression nested too deep to read a RecursionError
// (a subclass of RuntimeError), anything else a RuntimeError; a read stopped
// by a signal raises what the signal handler raised. Touches nothing of the
// interpreter, so it may run while the lock is released.
inline PyError map_error(Error&& error) {
  PyObject* type = PyExc_RuntimeError;
  switch (error.kind()) {
    case ErrorKind::Interrupted: return take_signal_exception();
    case ErrorKind::ExpressionTooDeep: type = PyExc_RecursionError; break;
    case ErrorKind::CastRefused:
    case ErrorKind::InvalidType: type = PyExc_TypeError; break;
    case ErrorKind::InvalidValue: type = PyExc_ValueError; break;
    default: break;
  }
  return PyError(type, error.message());
}

// A library result as a Python result, the value passed through unchanged.
template <typename T>
PyResult<T> into_py_result(Result<T>&& result) {
  if (!result) return std::unexpected<PyError>(map_error(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

namespace detail {

// Raises the panic exception; MemoryError when even its text cannot be had
// (this runs in the boundary's handlers, where nothing may escape).
inline void raise_panic(std::string_view message) noexcept {
  try {
    panic_error(std::string(message)).restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
}

// Converts whatever escapes `f` into a raised Python exception. A thread
// that CPython ends during finalization, inside Python code that `f` called,
// goes no further (see wait_for_exit).
template <typename F>
bool run_guarded(F&& f) noexcept {
  try {
    return std::forward<F>(f)();
  } catch (const error::Panic& p) {
    raise_panic(p.message());
  } catch (const error::AllocationFailure& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    if (thread_is_ending()) wait_for_exit();
    raise_panic("unknown internal error");
  }
  return false;
}

}  // namespace detail

// Entry of a slot that returns a plain value (a length, a status): `failure`
// is returned with the error raised.
template <typename T, typename F>
T boundary_value(T failure, F&& f) noexcept {
  T out = failure;
  detail::run_guarded([&]() -> bool {
    release_pending();
    PyResult<T> r = std::forward<F>(f)();
    if (!r) {
      std::move(r.error()).restore();
      return false;
    }
    out = std::move(*r);
    return true;
  });
  return out;
}

// Entry of a function or slot that returns an object: the result's reference
// is handed to the interpreter, or its error raised (null returned).
template <typename F>
PyObject* boundary(F&& f) noexcept {
  return boundary_value<PyObject*>(nullptr, [&]() -> PyResult<PyObject*> {
    PyResult<Ref> r = std::forward<F>(f)();
    if (!r) return std::unexpected(std::move(r).error());
    return r->release();
  });
}

}  // namespace qel::py

// Python exceptions as values. A lazy error is an exception class and a text:
// nothing of the interpreter is touched until it is raised, so one can be made
// while the interpreter lock is released. A fetched error holds an exception
// the interpreter had already set; it must be released with the lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace qel::py {

class PyError {
 public:
  // `type` must live as long as the process: a built-in exception class or
  // the panic exception.
  PyError(PyObject* type, std::string message) : type_(type), message_(std::move(message)) {}
  PyError(PyError&& other) noexcept;
  PyError& operator=(PyError&& other) noexcept;
  PyError(const PyError&) = delete;
  PyError& operator=(const PyError&) = delete;
  ~PyError();

  // Takes the exception the interpreter has set (lock held). With none set,
  // a SystemError stands in, so a missing exception is never silent.
  static PyError fetch();
  // Takes over an exception fetched earlier (the references are handed
  // over); touches nothing of the interpreter.
  static PyError adopt(PyObject* type, PyObject* value, PyObject* traceback);

  // Adds a note that `add_note` attaches to the exception when it is raised.
  PyError&& with_note(std::string note) &&;

  // Hands the exception to the interpreter (lock held).
  void restore() &&;

  PyObject* type() const { return type_; }
  // The text of a lazy error.
  const std::string& message() const { return message_; }
  // Whether the exception is an instance of `cls` (a class or tuple).
  bool matches(PyObject* cls) const;
  // "TypeError: text": the class name, a colon and a blank, then the text
  // (lock held for a fetched error).
  std::string display() const;

 private:
  PyObject* type_ = nullptr;  // borrowed when lazy, owned when fetched
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
  bool owned_ = false;
  std::string message_;
  std::vector<std::string> notes_;
};

template <typename T>
using PyResult = std::expected<T, PyError>;
using PyStatus = PyResult<void>;

inline std::unexpected<PyError> raise(PyObject* type, std::string message) {
  return std::unexpected<PyError>(std::in_place, type, std::move(message));
}
inline std::unexpected<PyError> fetched() { return std::unexpected<PyError>(PyError::fetch()); }
inline std::unexpected<PyError> type_error(std::string m) { return raise(PyExc_TypeError, std::move(m)); }
inline std::unexpected<PyError> value_error(std::string m) { return raise(PyExc_ValueError, std::move(m)); }
inline std::unexpected<PyError> index_error(std::string m) { return raise(PyExc_IndexError, std::move(m)); }
inline std::unexpected<PyError> overflow_error(std::string m) { return raise(PyExc_OverflowError, std::move(m)); }
inline std::unexpected<PyError> runtime_error(std::string m) { return raise(PyExc_RuntimeError, std::move(m)); }

// Name of an object's type, for messages ("list", "int").
std::string type_name(PyObject* obj);

}  // namespace qel::py

// Evaluates a PyResult expression; returns its error from the enclosing
// function, otherwise yields its value.
#define QEL_PY_TRY(expr)                                                       \
  ({                                                                           \
    auto qel_py_try_result_ = (expr);                                          \
    if (!qel_py_try_result_)                                                   \
      return std::unexpected<::qel::py::PyError>(std::move(qel_py_try_result_).error()); \
    ::qel::py::detail::take_value(std::move(qel_py_try_result_));              \
  })

namespace qel::py::detail {
template <typename T>
T take_value(std::expected<T, PyError>&& r) {
  return std::move(*r);
}
inline void take_value(std::expected<void, PyError>&&) {}
}  // namespace qel::py::detail

#include "util/panic.hpp"

namespace qel::py {

namespace {
constexpr const char* PANIC_DOC =
    "Raised when qel meets a broken internal invariant.\n\n"
    "The call stops and no result is returned. This is a bug in qel, not in\n"
    "the calling code.";
}

PyObject* panic_exception_type() {
  // Made once under the interpreter lock; the class lives for the process.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc("qel.PanicException", PANIC_DOC, PyExc_BaseException, nullptr);
  }
  return type;
}

PyError panic_error(std::string message) {
  PyObject* type = panic_exception_type();
  if (type == nullptr) return PyError::fetch();
  return PyError(type, std::move(message));
}

}  // namespace qel::py

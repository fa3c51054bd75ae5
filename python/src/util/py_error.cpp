/*
 * Implements PyError, which holds an exception either lazily (a borrowed class and a text) or as
 * owned type, value and traceback taken from the interpreter. A lazy error becomes a real
 * exception only in restore, and notes gathered by with_note are attached through add_note at that
 * point. Owned references are released in the destructor through drop_reference. Moving an error
 * leaves the source unowned with null pointers, so only one copy ever releases them.
 */
#include "util/py_error.hpp"

#include <cstring>

#include "util/gil.hpp"
#include "util/ref.hpp"

namespace qel::py {

namespace {

// The "replace" handler turns invalid UTF-8 bytes into replacement characters instead of failing.
Ref text_object(const std::string& text) {
  return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// Attaches the notes to an exception instance; a failure replaces nothing,
// the original exception is what the user needs to see.
void add_notes(PyObject* exc, const std::vector<std::string>& notes) {
  for (const auto& note : notes) {
    Ref text = text_object(note);
    if (!text) {
      PyErr_Clear();
      return;
    }
    Ref r = Ref::steal(PyObject_CallMethod(exc, "add_note", "O", text.get()));
    if (!r) PyErr_Clear();
  }
}

}  // namespace

PyError::PyError(PyError&& other) noexcept
    : type_(std::exchange(other.type_, nullptr)),
      value_(std::exchange(other.value_, nullptr)),
      traceback_(std::exchange(other.traceback_, nullptr)),
      owned_(std::exchange(other.owned_, false)),
      message_(std::move(other.message_)),
      notes_(std::move(other.notes_)) {}

PyError& PyError::operator=(PyError&& other) noexcept {
  if (this != &other) {
    // Destroying first releases whatever this error owned before it takes over the other's
    // references.
    this->~PyError();
    new (this) PyError(std::move(other));
  }
  return *this;
}

PyError::~PyError() {
  if (owned_) {
    drop_reference(type_);
    drop_reference(value_);
    drop_reference(traceback_);
  }
}

PyError PyError::fetch() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // PyErr_Fetch leaves all three null when no exception is set.
  if (type == nullptr) {
    return PyError(PyExc_SystemError, "error return without exception set");
  }
  return adopt(type, value, traceback);
}

PyError PyError::adopt(PyObject* type, PyObject* value, PyObject* traceback) {
  // Built as a lazy error with an empty text, then marked as owning, so the fetched type reference
  // is dropped later.
  PyError e(type, {});
  e.owned_ = true;
  e.value_ = value;
  e.traceback_ = traceback;
  return e;
}

PyError&& PyError::with_note(std::string note) && {
  notes_.push_back(std::move(note));
  return std::move(*this);
}

bool PyError::matches(PyObject* cls) const { return PyErr_GivenExceptionMatches(type_, cls) != 0; }

std::string PyError::display() const {
  // A class named "qel.PanicException" shows as "PanicException: ".
  std::string out = reinterpret_cast<PyTypeObject*>(type_)->tp_name;
  if (auto dot = out.rfind('.'); dot != std::string::npos) out.erase(0, dot + 1);
  out += ": ";
  if (!owned_) return out + message_;
  if (value_ == nullptr) return out;
  Ref text = Ref::steal(PyObject_Str(value_));
  if (!text) {
    PyErr_Clear();
    return out;
  }
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &n);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return out;
  }
  return out + std::string(utf8, static_cast<size_t>(n));
}

void PyError::restore() && {
  if (!owned_) {
    if (message_.empty() && notes_.empty()) {
      PyErr_SetNone(type_);  // an exception without a message, args == ()
      return;
    }
    Ref text = text_object(message_);
    if (!text) return;  // the decoding error is set instead
    if (notes_.empty()) {
      PyErr_SetObject(type_, text.get());
      return;
    }
    // Notes need an instance, so the class is called here rather than left to PyErr_SetObject.
    Ref exc = Ref::steal(PyObject_CallOneArg(type_, text.get()));
    if (!exc) return;
    add_notes(exc.get(), notes_);
    PyErr_SetObject(type_, exc.get());
    return;
  }
  // Emptying the fields means the destructor drops nothing already handed to the interpreter.
  PyObject* type = std::exchange(type_, nullptr);
  PyObject* value = std::exchange(value_, nullptr);
  PyObject* traceback = std::exchange(traceback_, nullptr);
  owned_ = false;
  if (!notes_.empty()) {
    // Normalizing makes the value an instance that add_note can be called on.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) add_notes(value, notes_);
  }
  PyErr_Restore(type, value, traceback);
}

std::string type_name(PyObject* obj) {
  const char* name = Py_TYPE(obj)->tp_name;
  if (const char* dot = std::strrchr(name, '.')) return dot + 1;
  return name;
}

}  // namespace qel::py

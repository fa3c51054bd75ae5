/*
 * Adapts Python file-like objects to the archive stream interfaces. PyReader calls read, seek and
 * tell, and PyWriter calls write, seek, tell and an optional flush. Every call runs through
 * in_python, which fails at once while finalizing_elsewhere reports the interpreter finalizing. A
 * Python exception raised by a stream method becomes an IoError with "Type: message" text, and the
 * exception object is kept in the shared StreamFault. After the archive code fails, raise_for
 * either re-raises that object as is or sets it as the cause of the archive error.
 */
#include "archive/py_stream.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "util/fmt.hpp"
#include "util/gil.hpp"

namespace qel::py::archive {

namespace io = qel::archive::io;

namespace {

constexpr const char* FINALIZING = "the interpreter is finalizing";

// Runs a call of the stream's methods, which are Python code. A thread that
// the interpreter's finalization ends calls none (a writer's destructor may
// flush while one unwinds), and one that CPython ends inside such a call
// goes no further (see wait_for_exit).
template <typename F>
auto in_python(F&& f) -> decltype(f()) {
  if (finalizing_elsewhere()) return io::io_fail(io::IoError::other(FINALIZING));
  return or_wait_for_exit(std::forward<F>(f));
}

// Returns the fallback when text is null or cannot be encoded, clearing the pending error so the
// caller's error state is untouched.
std::string utf8_or(PyObject* text, const char* fallback) {
  if (text == nullptr) {
    PyErr_Clear();
    return fallback;
  }
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(text, &n);
  if (p == nullptr) {
    PyErr_Clear();
    return fallback;
  }
  return std::string(p, static_cast<std::size_t>(n));
}

io::IoResult<std::uint64_t> seek_impl(PyObject* seek, PyObject* tell, io::SeekOrigin origin,
                                      std::int64_t distance, StreamFault* fault) {
  Ref result = Ref::steal(PyObject_CallFunction(seek, "Li", static_cast<long long>(distance),
                                                static_cast<int>(origin)));
  if (!result) return io::io_fail(py_to_io_err(fault));
  // Some streams' seek returns None; the position is then asked of tell.
  if (result.get() == Py_None) {
    result = Ref::steal(PyObject_CallNoArgs(tell));
    if (!result) return io::io_fail(py_to_io_err(fault));
  }
  // The position must be a non-negative int; a negative or non-int result fails with the
  // conversion error.
  unsigned long long pos = PyLong_AsUnsignedLongLong(result.get());
  if (pos == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return io::io_fail(py_to_io_err(fault));
  return static_cast<std::uint64_t>(pos);
}

}  // namespace

io::IoError py_to_io_err(StreamFault* fault) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // A failure was reported with no exception set.
  if (type == nullptr) return io::IoError::other("SystemError: error return without exception set");
  // Normalized so value is an exception instance, for str() and to keep it.
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref t = Ref::steal(type), v = Ref::steal(value), tb = Ref::steal(traceback);
  // Uses the type's __qualname__, falling back to tp_name. For example, "ValueError: bad offset".
  std::string name = utf8_or(Ref::steal(PyObject_GetAttrString(t.get(), "__qualname__")).get(),
                             reinterpret_cast<PyTypeObject*>(t.get())->tp_name);
  Ref str = Ref::steal(v ? PyObject_Str(v.get()) : PyUnicode_FromString(""));
  std::string text = utf8_or(str.get(), "<exception str() failed>");
  if (fault != nullptr && v) {
    // The traceback is attached to the instance, since only the instance is kept.
    if (tb) PyException_SetTraceback(v.get(), tb.get());
    fault->keep(v.get());
  }
  return io::IoError::other(name + ": " + text);
}

void StreamFault::keep(PyObject* exc) {
  // Only the first exception is kept; later ones do not replace it.
  if (!exc_) exc_ = Ref::borrow(exc);
}

PyError StreamFault::raise_for(PyError&& error) {
  if (!exc_) return std::move(error);
  PyObject* exc = exc_.get();
  // A BaseException outside Exception is re-raised in place of the archive error.
  if (!PyObject_TypeCheck(exc, reinterpret_cast<PyTypeObject*>(PyExc_Exception))) {
    // Ctrl-C, SystemExit and their kind are the user's, not an I/O failure.
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc))), Py_NewRef(exc),
                  PyException_GetTraceback(exc));
    return PyError::fetch();
  }
  // The archive error is restored and normalized to an instance so the stream exception can be set
  // as its __cause__. SetCause takes a reference, hence Py_NewRef.
  std::move(error).restore();
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) PyException_SetCause(value, Py_NewRef(exc));
  PyErr_Restore(type, value, traceback);
  return PyError::fetch();
}

io::IoResult<std::size_t> PyReader::read(std::span<std::uint8_t> dst) {
  return in_python([&]() -> io::IoResult<std::size_t> {
    // Asks for exactly the destination's size.
    Ref result = Ref::steal(PyObject_CallFunction(read_.get(), "n", static_cast<Py_ssize_t>(dst.size())));
    if (!result) return io::io_fail(py_to_io_err(fault_.get()));
    // A None result counts as zero bytes read.
    if (result.get() == Py_None) return 0;
    // A str is refused with a TypeError, kept in the fault like an exception raised by read
    // itself.
    if (PyUnicode_Check(result.get())) {
      PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
      return io::io_fail(py_to_io_err(fault_.get()));
    }
    Py_buffer view;
    // PyBUF_SIMPLE accepts any contiguous bytes-like result, such as bytes, bytearray or
    // memoryview.
    if (PyObject_GetBuffer(result.get(), &view, PyBUF_SIMPLE) != 0) return io::io_fail(py_to_io_err(fault_.get()));
    auto n = static_cast<std::size_t>(view.len);
    // The destination cannot take more than it asked for.
    if (n > dst.size()) {
      PyBuffer_Release(&view);
      return io::io_fail(io::IoError::other(
          util::fmt::format("read() returned {} bytes, more than the {} requested", n, dst.size())));
    }
    // Short reads are allowed; only n bytes are copied.
    std::memcpy(dst.data(), view.buf, n);
    PyBuffer_Release(&view);
    return n;
  });
}

io::IoResult<std::uint64_t> PyReader::seek(io::SeekOrigin origin, std::int64_t distance) {
  return in_python([&]() -> io::IoResult<std::uint64_t> {
    return seek_impl(seek_.get(), tell_.get(), origin, distance, fault_.get());
  });
}

io::IoResult<std::size_t> PyWriter::write(std::span<const std::uint8_t> src) {
  return in_python([&]() -> io::IoResult<std::size_t> {
    // The object gets a view of a copy: it may keep the view past the call,
    // while our buffer is reused as soon as we return.
    Ref copy = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(src.data()),
                                                    static_cast<Py_ssize_t>(src.size())));
    if (!copy) return io::io_fail(py_to_io_err(fault_.get()));
    Ref view = Ref::steal(PyMemoryView_FromObject(copy.get()));
    if (!view) return io::io_fail(py_to_io_err(fault_.get()));
    Ref result = Ref::steal(PyObject_CallOneArg(write_.get(), view.get()));
    if (!result) return io::io_fail(py_to_io_err(fault_.get()));
    // A failed release is ignored, since the write has already completed.
    Ref released = Ref::steal(PyObject_CallMethod(view.get(), "release", nullptr));
    if (!released) PyErr_Clear();
    // A write returning None is taken as having written everything.
    if (result.get() == Py_None) return src.size();
    unsigned long long n = PyLong_AsUnsignedLongLong(result.get());
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return io::io_fail(py_to_io_err(fault_.get()));
    // A count below src.size() is returned as a partial write; a count above it is refused.
    if (n > src.size())
      return io::io_fail(io::IoError::other(
          util::fmt::format("write() reported {} bytes written, more than the {} given", n, src.size())));
    return static_cast<std::size_t>(n);
  });
}

io::IoResult<std::uint64_t> PyWriter::seek(io::SeekOrigin origin, std::int64_t distance) {
  return in_python([&]() -> io::IoResult<std::uint64_t> {
    return seek_impl(seek_.get(), tell_.get(), origin, distance, fault_.get());
  });
}

io::IoStatus PyWriter::flush() {
  return in_python([&]() -> io::IoStatus {
    // Without a flush attribute, flushing succeeds without calling anything.
    if (!flush_) return {};
    Ref result = Ref::steal(PyObject_CallNoArgs(flush_.get()));
    if (!result) return io::io_fail(py_to_io_err(fault_.get()));
    return {};
  });
}

}  // namespace qel::py::archive

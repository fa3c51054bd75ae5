#include "archive/py_stream.hpp"

#include <cstring>
#include <string>

#include "util/fmt.hpp"

namespace qel::py::archive {

namespace io = qel::archive::io;

namespace {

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
                                      std::int64_t distance) {
  Ref result = Ref::steal(PyObject_CallFunction(seek, "Li", static_cast<long long>(distance),
                                                static_cast<int>(origin)));
  if (!result) return io::io_fail(py_to_io_err());
  if (result.get() == Py_None) {
    result = Ref::steal(PyObject_CallNoArgs(tell));
    if (!result) return io::io_fail(py_to_io_err());
  }
  unsigned long long pos = PyLong_AsUnsignedLongLong(result.get());
  if (pos == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return io::io_fail(py_to_io_err());
  return static_cast<std::uint64_t>(pos);
}

}  // namespace

io::IoError py_to_io_err() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return io::IoError::other("SystemError: error return without exception set");
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref t = Ref::steal(type), v = Ref::steal(value), tb = Ref::steal(traceback);
  std::string name = utf8_or(Ref::steal(PyObject_GetAttrString(t.get(), "__qualname__")).get(),
                             reinterpret_cast<PyTypeObject*>(t.get())->tp_name);
  Ref str = Ref::steal(v ? PyObject_Str(v.get()) : PyUnicode_FromString(""));
  std::string text = utf8_or(str.get(), "<exception str() failed>");
  return io::IoError::other(name + ": " + text);
}

io::IoResult<std::size_t> PyReader::read(std::span<std::uint8_t> dst) {
  Ref result = Ref::steal(PyObject_CallFunction(read_.get(), "n", static_cast<Py_ssize_t>(dst.size())));
  if (!result) return io::io_fail(py_to_io_err());
  if (result.get() == Py_None) return 0;
  if (PyUnicode_Check(result.get())) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return io::io_fail(py_to_io_err());
  }
  Py_buffer view;
  if (PyObject_GetBuffer(result.get(), &view, PyBUF_SIMPLE) != 0) return io::io_fail(py_to_io_err());
  auto n = static_cast<std::size_t>(view.len);
  // The destination cannot take more than it asked for.
  if (n > dst.size()) {
    PyBuffer_Release(&view);
    return io::io_fail(io::IoError::other(
        util::fmt::format("read() returned {} bytes, more than the {} requested", n, dst.size())));
  }
  std::memcpy(dst.data(), view.buf, n);
  PyBuffer_Release(&view);
  return n;
}

io::IoResult<std::uint64_t> PyReader::seek(io::SeekOrigin origin, std::int64_t distance) {
  return seek_impl(seek_.get(), tell_.get(), origin, distance);
}

io::IoResult<std::size_t> PyWriter::write(std::span<const std::uint8_t> src) {
  // The object gets a view of a copy: it may keep the view past the call,
  // while our buffer is reused as soon as we return.
  Ref copy = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(src.data()),
                                                  static_cast<Py_ssize_t>(src.size())));
  if (!copy) return io::io_fail(py_to_io_err());
  Ref view = Ref::steal(PyMemoryView_FromObject(copy.get()));
  if (!view) return io::io_fail(py_to_io_err());
  Ref result = Ref::steal(PyObject_CallOneArg(write_.get(), view.get()));
  if (!result) return io::io_fail(py_to_io_err());
  Ref released = Ref::steal(PyObject_CallMethod(view.get(), "release", nullptr));
  if (!released) PyErr_Clear();
  if (result.get() == Py_None) return src.size();
  unsigned long long n = PyLong_AsUnsignedLongLong(result.get());
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return io::io_fail(py_to_io_err());
  if (n > src.size())
    return io::io_fail(io::IoError::other(
        util::fmt::format("write() reported {} bytes written, more than the {} given", n, src.size())));
  return static_cast<std::size_t>(n);
}

io::IoResult<std::uint64_t> PyWriter::seek(io::SeekOrigin origin, std::int64_t distance) {
  return seek_impl(seek_.get(), tell_.get(), origin, distance);
}

io::IoStatus PyWriter::flush() {
  if (!flush_) return {};
  Ref result = Ref::steal(PyObject_CallNoArgs(flush_.get()));
  if (!result) return io::io_fail(py_to_io_err());
  return {};
}

}  // namespace qel::py::archive

/*
 * Converts Python objects into C++ integers, flags, strings and item vectors, and builds Python
 * int lists and tuples from uint64 arrays. Integer readers first go through __index__, then narrow
 * with explicit range checks. The 32-bit versions are built on the 64-bit ones, so a too-large
 * value fails either in the interpreter's conversion or in the check here.
 */
#include "util/convert.hpp"

#include <limits>
#include <string_view>

namespace qel::py {

namespace {

constexpr const char* OUT_OF_RANGE = "out of range integral type conversion attempted";

PyResult<Ref> as_index(PyObject* obj) {
  // Any object with __index__ passes; others get the interpreter's TypeError.
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) return fetched();
  return index;
}

}  // namespace

PyResult<int64_t> to_i64(PyObject* obj) {
  Ref index = QEL_PY_TRY(as_index(obj));
  long long v = PyLong_AsLongLong(index.get());
  // -1 is a valid result, so only a pending error means failure.
  if (v == -1 && PyErr_Occurred()) return fetched();
  return static_cast<int64_t>(v);
}

PyResult<uint64_t> to_u64(PyObject* obj) {
  Ref index = QEL_PY_TRY(as_index(obj));
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fetched();
  return static_cast<uint64_t>(v);
}

PyResult<int32_t> to_i32(PyObject* obj) {
  int64_t v = QEL_PY_TRY(to_i64(obj));
  // 2147483648 passes `to_i64` but fails here with OverflowError.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return overflow_error(OUT_OF_RANGE);
  }
  return static_cast<int32_t>(v);
}

PyResult<uint32_t> to_u32(PyObject* obj) {
  uint64_t v = QEL_PY_TRY(to_u64(obj));
  if (v > std::numeric_limits<uint32_t>::max()) return overflow_error(OUT_OF_RANGE);
  return static_cast<uint32_t>(v);
}

PyResult<bool> to_bool_flag(PyObject* obj) {
  if (PyBool_Check(obj)) return obj == Py_True;
  // A NumPy bool scalar counts as a flag too; it is recognised by name so that
  // no NumPy import is needed for plain Python flags.
  PyTypeObject* t = Py_TYPE(obj);
  if (std::string_view(t->tp_name) == "numpy.bool" || std::string_view(t->tp_name) == "numpy.bool_") {
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) return fetched();
    return truth == 1;
  }
  return type_error("'" + type_name(obj) + "' object cannot be converted to 'PyBool'");
}

PyResult<std::string> to_string(PyObject* obj) {
  if (!PyUnicode_Check(obj)) return type_error("'" + type_name(obj) + "' object cannot be converted to 'PyString'");
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &n);
  if (utf8 == nullptr) return fetched();
  return std::string(utf8, static_cast<size_t>(n));
}

PyResult<std::vector<Ref>> sequence_items(PyObject* obj) {
  // A str is a sequence of str, so it is refused explicitly before the sequence check.
  if (PyUnicode_Check(obj)) return type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(obj)) return type_error("'" + type_name(obj) + "' object cannot be converted to 'Sequence'");
  Ref iter = Ref::steal(PyObject_GetIter(obj));
  if (!iter) return fetched();
  std::vector<Ref> items;
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) items.push_back(std::move(item));
  if (PyErr_Occurred()) return fetched();
  return items;
}

PyResult<Ref> int_list(const uint64_t* values, size_t n) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return fetched();
  for (size_t i = 0; i < n; ++i) {
    PyObject* v = PyLong_FromUnsignedLongLong(values[i]);
    if (v == nullptr) return fetched();
    // SET_ITEM steals `v`. On an earlier failure, slots never set are still null, which list
    // deallocation tolerates.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v);
  }
  return list;
}

PyResult<Ref> int_tuple(const uint64_t* values, size_t n) {
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
  if (!tuple) return fetched();
  for (size_t i = 0; i < n; ++i) {
    PyObject* v = PyLong_FromUnsignedLongLong(values[i]);
    if (v == nullptr) return fetched();
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), v);
  }
  return tuple;
}

}  // namespace qel::py

// Conversions of Python values to C++ values, lock held. Failures are the
// interpreter's own exceptions where it has one (TypeError for a value that
// is not an integer, OverflowError for one out of range).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

PyResult<int64_t> to_i64(PyObject* obj);
PyResult<uint64_t> to_u64(PyObject* obj);
PyResult<int32_t> to_i32(PyObject* obj);
PyResult<uint32_t> to_u32(PyObject* obj);
PyResult<bool> to_bool_flag(PyObject* obj);
// A Python str as UTF-8.
PyResult<std::string> to_string(PyObject* obj);

// The items of a sequence (a str refused), by iteration.
PyResult<std::vector<Ref>> sequence_items(PyObject* obj);

template <typename T, typename F>
PyResult<std::vector<T>> to_vector(PyObject* obj, F&& convert) {
  std::vector<Ref> items = QEL_PY_TRY(sequence_items(obj));
  std::vector<T> out;
  out.reserve(items.size());
  for (const Ref& item : items) out.push_back(QEL_PY_TRY(convert(item.get())));
  return out;
}

// A list of Python ints.
PyResult<Ref> int_list(const uint64_t* values, size_t n);
PyResult<Ref> int_tuple(const uint64_t* values, size_t n);

}  // namespace qel::py

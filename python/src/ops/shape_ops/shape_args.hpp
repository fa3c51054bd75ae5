// What the shape functions share: the argument that is one integer or a
// sequence of them, and the last step of every front-end, a new Array around
// a freshly built node.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "array.hpp"
#include "array_class.hpp"
#include "util/boundary.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

// One integer or a sequence of integers (a str refused); one integer is the
// one-entry list. A value that is neither raises TypeError naming `param`
// and why each form failed.
PyResult<std::vector<int32_t>> axes_argument(PyObject* obj, std::string_view param);
PyResult<std::vector<int64_t>> shape_argument(PyObject* obj, std::string_view param);

// As axes_argument, with None (or a missing argument) as absent.
PyResult<std::optional<std::vector<int32_t>>> optional_axes_argument(PyObject* obj, std::string_view param);

// One integer of a fixed width; a failure carries the parameter as a note.
PyResult<int32_t> i32_argument(PyObject* obj, std::string_view param);
PyResult<int64_t> i64_argument(PyObject* obj, std::string_view param);
PyResult<uint64_t> u64_argument(PyObject* obj, std::string_view param);
// None (or missing) as absent.
PyResult<std::optional<int32_t>> optional_i32_argument(PyObject* obj, std::string_view param);

// The node as a new Array; a construction error is a RuntimeError with its
// message.
template <typename Node>
PyResult<Ref> node_array(Result<Node>&& node) {
  Node built = QEL_PY_TRY(into_py_result(std::move(node)));
  return wrap_array(std::move(array::Array<Node>(std::move(built))).into_any());
}

// The handle of an Array object produced by asarray.
inline array::ArrayAny handle_of(const Ref& array) { return array_of(array.get()); }

}  // namespace qel::py

// Dispatch tables of the Python operations: the library's dispatcher with
// Python errors. A missing match or a constant that cannot be made is a
// RuntimeError with the error's message; a refused cast is a TypeError.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "ops/common/dispatch.hpp"
#include "util/boundary.hpp"
#include "util/py_error.hpp"

namespace qel::ops::common::dispatch {

template <>
struct DispatchErrors<py::PyError> {
  static py::PyError no_match(Error e) { return py::map_error(std::move(e)); }
  static py::PyError into_array(Error e) { return py::map_error(std::move(e)); }
  static py::PyError cast_refused(Error e) { return py::PyError(PyExc_TypeError, e.message()); }
};

}  // namespace qel::ops::common::dispatch

namespace qel::py {

template <std::size_t N, typename Extra = ops::common::dispatch::NoArgs>
using PyOpDescriptor = ops::common::dispatch::OpDescriptor<N, Extra, PyError>;

template <std::size_t N, typename Extra = ops::common::dispatch::NoArgs>
using PyOpFnDescriptor = ops::common::dispatch::OpFnDescriptor<N, Extra, PyError>;

}  // namespace qel::py

// asarray: any array-like value as an Array, without compressing anything.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "array.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

extern PyMethodDef ASARRAY_DEF;

// An Array passes through as the same object; anything else becomes a view
// of its NumPy buffer or a constant array of its value.
PyResult<Ref> asarray(PyObject* value);

// The same, as a storage handle.
PyResult<array::ArrayAny> any_to_core_array(PyObject* value);

}  // namespace qel::py

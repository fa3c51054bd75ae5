// compact and Array.compact: any array-like value into new compressed blocks.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

extern PyMethodDef COMPACT_DEF;

// The shared steps: `dtype`, `params` and `context` as given (null when
// absent); the array argument converted with asarray first.
PyResult<Ref> compact_array(PyObject* array, PyObject* dtype, PyObject* params, PyObject* context);

}  // namespace qel::py

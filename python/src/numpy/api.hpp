// NumPy's C API, located at first use. Every file that uses NumPy includes
// this header instead of NumPy's own; `ensure_api` must have succeeded before
// any NumPy function or type of the table is touched.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL qel_numpy_array_api
#define NO_IMPORT_ARRAY
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include "util/py_error.hpp"

namespace qel::py::numpy {

// Loads the API table from the `_ARRAY_API` capsule of NumPy's multiarray
// module (lock held). Refuses a NumPy of a newer ABI, an older C API or a
// runtime that is not little-endian. Quick once it has succeeded; a failure
// leaves it unloaded, so the next call tries again.
PyStatus ensure_api();

// NumPy's `asarray` (after ensure_api); borrowed, lives for the process.
PyObject* asarray_function();

// NumPy's scalar base class `generic` (after ensure_api).
inline PyObject* generic_type() { return reinterpret_cast<PyObject*>(&PyGenericArrType_Type); }

}  // namespace qel::py::numpy

// The Python class Array: an immutable handle on a storage graph, with a
// cache of its NumPy dtype object.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "array.hpp"
#include "read_context.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

// The class object, built once per process (lock held); borrowed.
PyResult<PyObject*> array_type();

bool is_array(PyObject* obj);

// The storage handle of an Array object (is_array must hold).
const array::ArrayAny& array_of(PyObject* obj);

// A new Array object around a handle, with an empty dtype cache.
PyResult<Ref> wrap_array(array::ArrayAny arr);

// The array's NumPy dtype, built once and shared by every read.
PyResult<Ref> array_dtype(PyObject* self);

// Reads the region selected by `index` (null: the whole array) into a new
// NumPy array.
PyResult<Ref> array_numpy(PyObject* self, PyObject* index, ContextCell* context);

}  // namespace qel::py

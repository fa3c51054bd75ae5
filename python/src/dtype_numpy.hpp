// Element types to and from NumPy dtype descriptors (lock held).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "dtype.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

// A NumPy descriptor (borrowed) as a dtype; ValueError for what cannot be
// represented: unsupported kinds and sizes, non-native byte order, item size
// 0, sizes beyond 16 bits.
PyResult<dtype::Dtype> dtype_from_numpy(PyObject* descr);

// A new reference to the NumPy descriptor of a dtype.
PyResult<Ref> dtype_to_numpy(const dtype::Dtype& dt);

}  // namespace qel::py

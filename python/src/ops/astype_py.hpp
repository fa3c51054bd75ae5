// astype: the lazy cast of any array-like value to a dtype NumPy accepts.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "array.hpp"
#include "dtype.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

extern PyMethodDef ASTYPE_DEF;
// The method form, Array.astype(dtype).
extern PyMethodDef ASTYPE_METHOD_DEF;

// `ops::astype`; its refusal is a TypeError "Unsupported cast from {} to {}".
PyResult<array::ArrayAny> astype_array(array::ArrayAny array, const dtype::Dtype& dtype);

// `ops::astype`: `array` through asarray, `dtype` through NumPy's dtype
// converter; a new Array even when nothing is cast.
PyResult<Ref> astype(PyObject* array, PyObject* dtype);

}  // namespace qel::py

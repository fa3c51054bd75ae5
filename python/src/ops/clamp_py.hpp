// clamp (alias clip) and its method form Array.clamp.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

extern PyMethodDef CLAMP_DEF;
extern PyMethodDef CLAMP_METHOD_DEF;

// `ops::cmp::clamp`: `array` limited to [min, max]; a null or None bound is
// absent, and with neither present `array` comes back through asarray.
PyResult<Ref> clamp(PyObject* array, PyObject* min, PyObject* max);

}  // namespace qel::py

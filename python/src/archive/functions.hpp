// The module functions read_array and write_array, and Array.write_to.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py::archive {

extern PyMethodDef READ_ARRAY_DEF;
extern PyMethodDef WRITE_ARRAY_DEF;
extern PyMethodDef WRITE_TO_METHOD_DEF;

// write_array with the arguments as given (null when absent).
PyResult<Ref> write_array(PyObject* array, PyObject* dest, PyObject* append, PyObject* params,
                          PyObject* context);

}  // namespace qel::py::archive

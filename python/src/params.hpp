// The `params` dict of compact, write_array and read_array.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "storage/params.hpp"
#include "util/py_error.hpp"

namespace qel::py {

// The `params` argument as it arrives: null for absent or None, a TypeError
// naming the parameter for anything but a dict.
PyResult<PyObject*> params_argument(PyObject* obj, const char* param = "params");

// Turns the dict (null: absent) into array parameters. The dict is not
// modified.
PyResult<storage::params::ArrayParams> resolve_array_params(PyObject* params);

}  // namespace qel::py

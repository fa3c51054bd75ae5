// Calling Python methods by name.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <initializer_list>

#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

// obj.name(*args), lock held.
PyResult<Ref> call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args = {});

// Imports a module by its dotted name.
PyResult<Ref> import_module(const char* name);

// getattr(obj, name).
PyResult<Ref> get_attr(PyObject* obj, const char* name);

}  // namespace qel::py

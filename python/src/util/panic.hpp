// The panic exception: what a broken internal invariant looks like from
// Python. Derived from BaseException so that `except Exception` does not
// swallow it; created the first time it is raised.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "util/py_error.hpp"

namespace qel::py {

// The class "qel.PanicException" (lock held); null with an error set when it
// cannot be made.
PyObject* panic_exception_type();

// A panic as a Python error value (lock held: the class may be made here).
PyError panic_error(std::string message);

}  // namespace qel::py

// The comparisons, maximum, minimum and isclose from Python, and the Array's
// rich comparison slot.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace qel::py {

extern PyMethodDef EQUAL_DEF;
extern PyMethodDef NOT_EQUAL_DEF;
extern PyMethodDef LESS_DEF;
extern PyMethodDef LESS_EQUAL_DEF;
extern PyMethodDef GREATER_DEF;
extern PyMethodDef GREATER_EQUAL_DEF;
extern PyMethodDef MAXIMUM_DEF;
extern PyMethodDef MINIMUM_DEF;
extern PyMethodDef ISCLOSE_DEF;

// `a < b`, `a == b`, ... on an Array `self`: the comparison of (self, other),
// a lazy bool Array; never NotImplemented.
PyObject* array_richcompare(PyObject* self, PyObject* other, int op);

}  // namespace qel::py

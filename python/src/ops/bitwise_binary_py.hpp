// The two-operand bitwise, logical, shift and rotation functions, and the
// Array operator slots & | ^ << (reflected forms included; there is no >>).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace qel::py {

extern PyMethodDef BITWISE_AND_DEF;
extern PyMethodDef BITWISE_OR_DEF;
extern PyMethodDef BITWISE_XOR_DEF;
extern PyMethodDef LOGICAL_AND_DEF;
extern PyMethodDef LOGICAL_OR_DEF;
extern PyMethodDef LOGICAL_XOR_DEF;
extern PyMethodDef LEFT_SHIFT_DEF;
extern PyMethodDef RIGHT_SHIFT_DEF;
extern PyMethodDef ROTATE_LEFT_DEF;
extern PyMethodDef ROTATE_RIGHT_DEF;

PyObject* array_and(PyObject* x, PyObject* y);
PyObject* array_or(PyObject* x, PyObject* y);
PyObject* array_xor(PyObject* x, PyObject* y);
PyObject* array_lshift(PyObject* x, PyObject* y);

}  // namespace qel::py

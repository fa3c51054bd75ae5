// The binary arithmetic functions (add, subtract, multiply, divide,
// floor_divide, power), their Array methods and operator slots.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace qel::py {

extern PyMethodDef ADD_DEF;
extern PyMethodDef SUBTRACT_DEF;
extern PyMethodDef MULTIPLY_DEF;
extern PyMethodDef DIVIDE_DEF;
extern PyMethodDef FLOOR_DIVIDE_DEF;
extern PyMethodDef POWER_DEF;

// Array.add, .subtract, .multiply, .divide and .pow.
extern PyMethodDef ADD_METHOD_DEF;
extern PyMethodDef SUBTRACT_METHOD_DEF;
extern PyMethodDef MULTIPLY_METHOD_DEF;
extern PyMethodDef DIVIDE_METHOD_DEF;
extern PyMethodDef POW_METHOD_DEF;

// The number slots + - * / // ** (reflected forms included).
PyObject* array_add(PyObject* x, PyObject* y);
PyObject* array_subtract(PyObject* x, PyObject* y);
PyObject* array_multiply(PyObject* x, PyObject* y);
PyObject* array_true_divide(PyObject* x, PyObject* y);
PyObject* array_floor_divide(PyObject* x, PyObject* y);
PyObject* array_power(PyObject* x, PyObject* y, PyObject* modulo);

}  // namespace qel::py

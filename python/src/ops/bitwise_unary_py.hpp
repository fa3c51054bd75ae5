// The one-operand bitwise functions: bitwise_not, logical_not, the four bit
// counts, reverse_bits and swap_bytes, and the Array inversion slot ~a.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

extern PyMethodDef BITWISE_NOT_DEF;
extern PyMethodDef LOGICAL_NOT_DEF;
extern PyMethodDef REVERSE_BITS_DEF;
extern PyMethodDef SWAP_BYTES_DEF;
extern PyMethodDef COUNT_ONES_DEF;
extern PyMethodDef COUNT_ZEROS_DEF;
extern PyMethodDef LEADING_ZEROS_DEF;
extern PyMethodDef TRAILING_ZEROS_DEF;

// The inversion slot ~a.
PyObject* array_invert(PyObject* self);

}  // namespace qel::py

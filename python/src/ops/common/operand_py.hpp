// Python arguments as operands: an array storage, or a scalar that remembers
// its kind rank and precision. NumPy arrays are viewed in place, never copied.
// The operand type itself, its classification and its conversion into a
// storage live in the library (ops/common/operand.hpp).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "array.hpp"
#include "ops/common/operand.hpp"
#include "util/py_error.hpp"

namespace qel::py {

using ops::common::operand::Operand;
using ops::common::operand::Scalar;

// `Operand::from_any_impl`: any Python object as an operand; with
// `scalar_only`, arrays and array-likes are refused with TypeError
// "expected a scalar value".
PyResult<Operand> operand_from_any(PyObject* obj, bool scalar_only);

// A scalar argument (tolerances, limits): the conversion above restricted to
// scalars; precision and shape are dropped.
PyResult<Scalar> scalar_from_any(PyObject* obj);

// The operand as an array storage: its own, or a constant storage of the
// scalar's own kind and precision over its shape (RuntimeError when the
// constant cannot be made).
PyResult<array::ArrayAny> operand_into_array(Operand operand);

}  // namespace qel::py

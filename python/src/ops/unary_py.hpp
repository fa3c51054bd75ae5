// The one-operand functions of the module (the sixteen unary math
// functions, the complex parts and the float class tests) and their forms on
// Array: methods, the real/imag properties and the -a / abs(a) slots.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "ops/common/dispatch.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

// Converts `argument` to an operand, dispatches it through `table` and wraps
// the new node; the no-entry error is a RuntimeError with its message.
PyResult<Ref> dispatch_unary(const ops::common::dispatch::OpDescriptor<1>& table, PyObject* argument);

// The module function "name(array)" over a one-operand table; DOC begins
// with that text signature.
template <const auto& TABLE, const char* DOC>
PyObject* unary_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(DOC);
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    return dispatch_unary(*TABLE, a[0]);
  });
}

template <const auto& TABLE, const char* DOC>
PyMethodDef unary_def(const char* name) {
  return {name, fastcall_entry(unary_function<TABLE, DOC>), METH_FASTCALL | METH_KEYWORDS, DOC};
}

// The table applied to the array itself: the body of a method without
// arguments, a property getter and a one-operand slot.
template <const auto& TABLE>
PyObject* unary_of_self(PyObject* self) {
  return boundary([&]() -> PyResult<Ref> { return dispatch_unary(*TABLE, self); });
}

// Module functions.
extern PyMethodDef SQRT_DEF, EXP_DEF, LOG_DEF, SIN_DEF, COS_DEF, TAN_DEF, ASIN_DEF, ACOS_DEF,
    ATAN_DEF, FLOOR_DEF, CEIL_DEF, ROUND_DEF, SIGN_DEF, SQUARE_DEF, ABSOLUTE_DEF, NEGATIVE_DEF,
    REAL_DEF, IMAG_DEF, IS_NAN_DEF, IS_FINITE_DEF, IS_INFINITE_DEF;

// Method forms on Array.
extern PyMethodDef NEGATIVE_METHOD_DEF, ABS_METHOD_DEF, EXP_METHOD_DEF, SQRT_METHOD_DEF,
    SQUARE_METHOD_DEF, CEIL_METHOD_DEF, FLOOR_METHOD_DEF, ROUND_METHOD_DEF, SIN_METHOD_DEF,
    COS_METHOD_DEF, TAN_METHOD_DEF, ASIN_METHOD_DEF, ACOS_METHOD_DEF, ATAN_METHOD_DEF,
    LOG_METHOD_DEF, SIGN_METHOD_DEF, IS_FINITE_METHOD_DEF, IS_INFINITE_METHOD_DEF,
    IS_NAN_METHOD_DEF;

// The real and imag properties (a new lazy array on every access).
extern PyGetSetDef REAL_GETSET_DEF, IMAG_GETSET_DEF;

// The negation and absolute-value slots.
PyObject* array_negative(PyObject* self);
PyObject* array_absolute(PyObject* self);

}  // namespace qel::py

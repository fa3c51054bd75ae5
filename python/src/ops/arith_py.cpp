/*
 * Binds the arithmetic dispatch tables to Python in three forms: module functions, Array methods
 * and number-protocol slots. Each form comes from an op2 template that takes a dispatch table,
 * and, for the functions and methods, a docstring fixed at compile time. The function and method
 * definitions share one table per operation, so qel.add(a, b), a.add(b) and a + b all reach the
 * same table. The docstrings begin with a signature line followed by "--", the marker from which
 * CPython derives __text_signature__. Only power has a slot written out by hand, because the
 * ternary slot carries a modulo argument that the others do not.
 */
#include "ops/arith_py.hpp"

#include "ops/arith/arith.hpp"
#include "ops/op2_py.hpp"

namespace qel::py {

namespace {

namespace arith = ops::arith;

// Raised as NotImplementedError when three-argument pow passes a modulo.
constexpr const char* MODULO_NOT_SUPPORTED = "modulo argument to pow() is not supported";

// The documented promotions and supported types describe the add dispatch table; they have to be
// kept in step with that table by hand.
constexpr char ADD_DOC[] = R"doc(add(a, b)
--

Adds two arrays element-wise, lazily.

Args:
    a: An `Array`, a NumPy array, a scalar or anything `qel.asarray` accepts.
    b: Likewise.

Returns:
    A lazy `qel.Array` of the broadcast shape, whose dtype follows the type
    promotion of the operands. Integers wrap on overflow; f16 is computed in
    f32 and rounded once.

Supported dtypes: u8, i8, u16, i16, u32, i32, u64, i64, f16, f32, f64,
complex64, complex128 (bool operands promote to these).

Raises:
    RuntimeError: "operands could not be broadcast together", or "Op add does
        not support operands with dtypes [...]".)doc";

constexpr char SUBTRACT_DOC[] = R"doc(subtract(a, b)
--

Subtracts `b` from `a` element-wise, lazily.

Args:
    a: An `Array`, a NumPy array, a scalar or anything `qel.asarray` accepts.
    b: Likewise.

Returns:
    A lazy `qel.Array` of the broadcast shape, whose dtype follows the type
    promotion of the operands. Integers wrap on overflow.

Supported dtypes: u8, i8, u16, i16, u32, i32, u64, i64, f16, f32, f64,
complex64, complex128 (bool operands promote to these).

Raises:
    RuntimeError: "operands could not be broadcast together", or "Op subtract
        does not support operands with dtypes [...]".)doc";

constexpr char MULTIPLY_DOC[] = R"doc(multiply(a, b)
--

Multiplies two arrays element-wise, lazily.

Args:
    a: An `Array`, a NumPy array, a scalar or anything `qel.asarray` accepts.
    b: Likewise.

Returns:
    A lazy `qel.Array` of the broadcast shape, whose dtype follows the type
    promotion of the operands. Integers wrap on overflow; complex products
    use the plain formula without scaling.

Supported dtypes: u8, i8, u16, i16, u32, i32, u64, i64, f16, f32, f64,
complex64, complex128 (bool operands promote to these).

Raises:
    RuntimeError: "operands could not be broadcast together", or "Op multiply
        does not support operands with dtypes [...]".)doc";

// Unlike the other docs, this lists only floating and complex types: per the text, integer
// operands are divided in a float type (f16, f32 or f64 by width).
constexpr char DIVIDE_DOC[] = R"doc(divide(a, b)
--

Divides `a` by `b` element-wise (true division), lazily.

Args:
    a: An `Array`, a NumPy array, a scalar or anything `qel.asarray` accepts.
    b: Likewise.

Returns:
    A lazy `qel.Array` of the broadcast shape with a floating-point or complex
    dtype: integers are divided in the narrowest float type that holds them
    (f16 for 8-bit, f32 for 16-bit, f64 for wider). A zero divisor gives an
    infinity or NaN.

Supported dtypes: f16, f32, f64, complex64, complex128.

Raises:
    RuntimeError: "operands could not be broadcast together", or "Op divide
        does not support operands with dtypes [...]".)doc";

// The text states truncation toward zero, so NumPy users see -3, not -4, for -7 // 2. It also
// states that division faults surface only when the lazy result is read.
constexpr char FLOOR_DIVIDE_DOC[] = R"doc(floor_divide(a, b)
--

Divides integer arrays element-wise, the quotient truncated toward zero, lazily.

Unlike NumPy's floor division, the quotient is truncated toward zero: -7 // 2
gives -3. A zero divisor, or the smallest signed value divided by -1, stops
the read of the result (not this call) with "attempt to divide by zero" or
"attempt to divide with overflow".

Args:
    a: An `Array`, a NumPy array, a scalar or anything `qel.asarray` accepts.
    b: Likewise.

Returns:
    A lazy `qel.Array` of the broadcast shape with the promoted integer dtype.

Supported dtypes: u8, i8, u16, i16, u32, i32, u64, i64.

Raises:
    RuntimeError: "operands could not be broadcast together", or "Op
        floor_divide does not support operands with dtypes [...]" (floats,
        complex values, u64 with a signed type).)doc";

// The pairs listed are (base, exponent) dtypes; for example, (i32, u32) keeps the i32 base dtype.
constexpr char POWER_DOC[] = R"doc(power(a, b)
--

Raises `a` to the power `b` element-wise, lazily.

Integer bases take an unsigned exponent and wrap; a signed exponent makes
the result a float (f32 for 8- and 16-bit bases, f64 otherwise). Floats with
an integer exponent are computed by repeated squaring, with the reciprocal
taken last for a negative exponent; with a float exponent by the C library's
pow. Any base to the power 0 gives 1.

Args:
    a: The base: an `Array`, a NumPy array, a scalar or anything
        `qel.asarray` accepts.
    b: The exponent, likewise.

Returns:
    A lazy `qel.Array` of the broadcast shape with the base's promoted dtype.

Supported dtypes: (u8, u8), (i8, u8), (u16, u16), (i16, u16), (u32, u32),
(i32, u32), (u64, u32), (i64, u32), (f32, i32), (f32, f32), (f64, i32),
(f64, f64).

Raises:
    RuntimeError: "operands could not be broadcast together", or "Op power
        does not support operands with dtypes [...]" (complex operands).)doc";

// $self marks the bound parameter, so the method signature reads add(other).
constexpr char ADD_METHOD_DOC[] = R"doc(add($self, other)
--

Element-wise addition of two arrays. See [`qel.add()`][qel.add].)doc";

constexpr char SUBTRACT_METHOD_DOC[] = R"doc(subtract($self, other)
--

Element-wise subtraction of two arrays. See [`qel.subtract()`][qel.subtract].)doc";

constexpr char MULTIPLY_METHOD_DOC[] = R"doc(multiply($self, other)
--

Element-wise multiplication of two arrays. See [`qel.multiply()`][qel.multiply].)doc";

constexpr char DIVIDE_METHOD_DOC[] = R"doc(divide($self, other)
--

Element-wise division of two arrays. See [`qel.divide()`][qel.divide].)doc";

constexpr char POW_METHOD_DOC[] = R"doc(pow($self, exponent)
--

Element-wise exponentiation (`a ** b`). See [`qel.power()`][qel.power].)doc";

}  // namespace

// ADD_DEF through POWER_DEF are the entries that module.cpp lists in FUNCTIONS and registers under
// each ml_name.
PyMethodDef ADD_DEF = op2::function_def<arith::add::DISPATCH_TABLE, ADD_DOC>("add");
PyMethodDef SUBTRACT_DEF = op2::function_def<arith::subtract::DISPATCH_TABLE, SUBTRACT_DOC>("subtract");
PyMethodDef MULTIPLY_DEF = op2::function_def<arith::multiply::DISPATCH_TABLE, MULTIPLY_DOC>("multiply");
PyMethodDef DIVIDE_DEF = op2::function_def<arith::divide::DISPATCH_TABLE, DIVIDE_DOC>("divide");
PyMethodDef FLOOR_DIVIDE_DEF = op2::function_def<arith::floor_divide::DISPATCH_TABLE, FLOOR_DIVIDE_DOC>("floor_divide");
PyMethodDef POWER_DEF = op2::function_def<arith::power::DISPATCH_TABLE, POWER_DOC>("power");

// Method forms of the same tables; pow is named after the Python operator, while the module
// function is named power.
PyMethodDef ADD_METHOD_DEF = op2::method_def<arith::add::DISPATCH_TABLE, ADD_METHOD_DOC>("add");
PyMethodDef SUBTRACT_METHOD_DEF = op2::method_def<arith::subtract::DISPATCH_TABLE, SUBTRACT_METHOD_DOC>("subtract");
PyMethodDef MULTIPLY_METHOD_DEF = op2::method_def<arith::multiply::DISPATCH_TABLE, MULTIPLY_METHOD_DOC>("multiply");
PyMethodDef DIVIDE_METHOD_DEF = op2::method_def<arith::divide::DISPATCH_TABLE, DIVIDE_METHOD_DOC>("divide");
PyMethodDef POW_METHOD_DEF = op2::method_def<arith::power::DISPATCH_TABLE, POW_METHOD_DOC>("pow");

// Binary number slots: each operand may be the Array, so x is not always self.
PyObject* array_add(PyObject* x, PyObject* y) { return op2::number_slot<arith::add::DISPATCH_TABLE>(x, y); }
PyObject* array_subtract(PyObject* x, PyObject* y) {
  return op2::number_slot<arith::subtract::DISPATCH_TABLE>(x, y);
}
PyObject* array_multiply(PyObject* x, PyObject* y) {
  return op2::number_slot<arith::multiply::DISPATCH_TABLE>(x, y);
}
PyObject* array_true_divide(PyObject* x, PyObject* y) {
  return op2::number_slot<arith::divide::DISPATCH_TABLE>(x, y);
}
PyObject* array_floor_divide(PyObject* x, PyObject* y) {
  return op2::number_slot<arith::floor_divide::DISPATCH_TABLE>(x, y);
}

// Python's ternary power slot. Returning NotImplemented when neither operand is an Array lets
// Python try the other operand's implementation.
PyObject* array_power(PyObject* x, PyObject* y, PyObject* modulo) {
  if (!is_array(x) && !is_array(y)) Py_RETURN_NOTIMPLEMENTED;
  return boundary([&]() -> PyResult<Ref> {
    // Checked inside boundary, so the NotImplementedError reaches Python as a raised exception. A
    // two-argument ** passes Py_None as modulo.
    if (modulo != Py_None) return raise(PyExc_NotImplementedError, MODULO_NOT_SUPPORTED);
    return op2::call(arith::power::DISPATCH_TABLE, x, y);
  });
}

}  // namespace qel::py

/*
 * Defines the one-operand math functions for Python: module functions, `Array` methods, the
 * `real`/`imag` properties and the negation and absolute-value slots. Each one routes its operand
 * through `dispatch_with` to an op's dispatch table and wraps the node that comes back. Two macros
 * stamp out the module functions and the method forms. A method form may reuse its function's
 * `name##_SUMMARY`, so its function macro must be expanded earlier in the file. `log` is written
 * by hand because it also takes a `base`, which is turned into `LogArgs` before dispatch.
 */
#include "ops/unary_py.hpp"

#include <optional>

#include "array_class.hpp"
#include "ops/common/operand_py.hpp"
#include "ops/complex.hpp"
#include "ops/float_class.hpp"
#include "ops/unary/unary.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"
#include "util/doc_text.hpp"

namespace qel::py {

namespace unary = ops::unary;

namespace {

// The operand is converted once and passed as the table's single operand, together with the
// op-specific `extra` arguments. Any dispatch failure, such as a dtype the table has no entry for,
// goes through `map_error` into a Python error.
template <typename Table, typename Extra>
PyResult<Ref> dispatch_with(const Table& table, PyObject* argument, Extra extra) {
  Operand operand = QEL_PY_TRY(operand_from_any(argument, false));
  auto handle = table.dispatch_args({std::move(operand)}, std::move(extra));
  if (!handle) return std::unexpected(map_error(std::move(handle).error()));
  return wrap_array(array::ArrayAny(std::move(*handle)));
}

// `base` by the float protocol; None (or absent) is the natural logarithm.
PyResult<unary::log::LogArgs> log_args(PyObject* base) {
  // Both an omitted argument (null) and an explicit None select the default `LogArgs`, which is
  // the natural logarithm.
  if (base == nullptr || base == Py_None) return unary::log::LogArgs{};
  const double b = PyFloat_AsDouble(base);
  // `-1.0` is also a valid conversion result, so it counts as a failure only when an exception is
  // pending. The error is then labelled with the parameter name `base`.
  if (b == -1.0 && PyErr_Occurred()) return std::unexpected(while_processing(PyError::fetch(), "base"));
  // By the docstring, the factor is 1 / ln(base) rounded to the element type. For base 2 that is
  // about 1.4427, and log(8) = 2.0794… times it gives 2.9999999999999996.
  return unary::log::LogArgs{unary::log::factor_of_base(b)};
}

// The base is converted first, before the array is looked at.
PyResult<Ref> log_impl(PyObject* array, PyObject* base) {
  unary::log::LogArgs args = QEL_PY_TRY(log_args(base));
  return dispatch_with(*unary::log::DISPATCH_TABLE, array, std::move(args));
}

}  // namespace

// Tables without extra arguments get `NoArgs`, so one template serves them and `log` alike.
PyResult<Ref> dispatch_unary(const ops::common::dispatch::OpDescriptor<1>& table, PyObject* argument) {
  return dispatch_with(table, argument, ops::common::dispatch::NoArgs{});
}

// ---- module functions ------------------------------------------------------

// A module function of one argument, `array`, over its table. Its docstring
// is the summary, then the details if any; the method form may link to it
// with the same summary (name##_SUMMARY).
#define QEL_UNARY_FUNCTION(name, TABLE, DEF, summary, ...)                                      \
  namespace {                                                                                   \
  constexpr char name##_SUMMARY[] = summary;                                                    \
  constexpr char name##_DOC[] = #name "(array)\n--\n\n" summary __VA_OPT__("\n\n" __VA_ARGS__); \
  }                                                                                             \
  PyMethodDef DEF = unary_def<TABLE, name##_DOC>(#name);

// As an example of the expansion, the sqrt line defines `sqrt_SUMMARY` as the first string. It
// defines `sqrt_DOC` as "sqrt(array)\n--\n\n", then the summary, then "\n\n" and the details. It
// also sets `SQRT_DEF = unary_def<…, sqrt_DOC>("sqrt")`. When no details are given, `__VA_OPT__`
// drops the blank line, so exp's docstring ends at its summary. The "name(args)\n--\n\n" head is
// the form CPython reads as `__text_signature__`.
QEL_UNARY_FUNCTION(sqrt, unary::sqrt::DISPATCH_TABLE, SQRT_DEF,
                   "Computes the square root of each element (the IEEE square root).",
                   "Integers and bool are promoted to the smallest float type that holds them.")
QEL_UNARY_FUNCTION(exp, unary::exp::DISPATCH_TABLE, EXP_DEF,
                   "Computes the natural exponential (`e^x`) of each element.")
QEL_UNARY_FUNCTION(sin, unary::sin::DISPATCH_TABLE, SIN_DEF,
                   "Computes the sine of each element (input in radians).")
QEL_UNARY_FUNCTION(cos, unary::cos::DISPATCH_TABLE, COS_DEF,
                   "Computes the cosine of each element (input in radians).")
QEL_UNARY_FUNCTION(tan, unary::tan::DISPATCH_TABLE, TAN_DEF,
                   "Computes the tangent of each element (input in radians).")
QEL_UNARY_FUNCTION(asin, unary::asin::DISPATCH_TABLE, ASIN_DEF,
                   "Computes the arcsine of each element; output is in radians in `[-pi/2, pi/2]`.")
QEL_UNARY_FUNCTION(acos, unary::acos::DISPATCH_TABLE, ACOS_DEF,
                   "Computes the arccosine of each element; output is in radians in `[0, pi]`.")
QEL_UNARY_FUNCTION(atan, unary::atan::DISPATCH_TABLE, ATAN_DEF,
                   "Computes the arctangent of each element; output is in radians in `(-pi/2, pi/2)`.")
QEL_UNARY_FUNCTION(floor, unary::floor::DISPATCH_TABLE, FLOOR_DEF,
                   "Rounds each element down to the nearest integer (towards -inf).",
                   "Only float arrays are accepted.")
QEL_UNARY_FUNCTION(ceil, unary::ceil::DISPATCH_TABLE, CEIL_DEF,
                   "Rounds each element up to the nearest integer (towards +inf).",
                   "Only float arrays are accepted.")
QEL_UNARY_FUNCTION(round, unary::round::DISPATCH_TABLE, ROUND_DEF,
                   "Rounds each element to the nearest integer, halfway cases away from zero.",
                   "Only float arrays are accepted.")
QEL_UNARY_FUNCTION(sign, unary::sign::DISPATCH_TABLE, SIGN_DEF,
                   "Returns the sign of each element in its own type.",
                   "Floats give copysign(1, x), so -0.0 gives -1.0; NaN gives NaN.")
QEL_UNARY_FUNCTION(square, unary::square::DISPATCH_TABLE, SQUARE_DEF,
                   "Squares each element (`x * x`); integers wrap.")
QEL_UNARY_FUNCTION(absolute, unary::absolute::DISPATCH_TABLE, ABSOLUTE_DEF,
                   "Computes the absolute value of each element.",
                   "Integers wrap (the minimum value stays itself); complex numbers give their\n"
                   "modulus in the component type.")
QEL_UNARY_FUNCTION(negative, unary::negative::DISPATCH_TABLE, NEGATIVE_DEF,
                   "Arithmetic negation applied element-wise.",
                   "Integers wrap; unsigned integers are promoted to the next wider signed type.")
QEL_UNARY_FUNCTION(real, ops::complex::real::DISPATCH_TABLE, REAL_DEF,
                   "Extracts the real part of each complex element.")
QEL_UNARY_FUNCTION(imag, ops::complex::imag::DISPATCH_TABLE, IMAG_DEF,
                   "Extracts the imaginary part of each complex element.")
QEL_UNARY_FUNCTION(is_nan, ops::float_class::is_nan::DISPATCH_TABLE, IS_NAN_DEF,
                   "Tests whether each element is `NaN`.")
QEL_UNARY_FUNCTION(is_finite, ops::float_class::is_finite::DISPATCH_TABLE, IS_FINITE_DEF,
                   "Tests whether each element is finite.")
QEL_UNARY_FUNCTION(is_infinite, ops::float_class::is_infinite::DISPATCH_TABLE, IS_INFINITE_DEF,
                   "Tests whether each element is infinite.")

#undef QEL_UNARY_FUNCTION

namespace {

// This text is both the docstring and the source of the binder's `Signature`. Its first line names
// the two parameters, `array` and `base=None`.
constexpr const char* LOG_DOC = R"doc(log(array, base=None)
--

Computes the logarithm of each element; defaults to the natural logarithm.

With a base, the natural logarithm is multiplied by 1 / ln(base) rounded to
the element type, so log([8.0], 2) reads 2.9999999999999996. The base is not
checked: base 1 gives the factor +inf, base 0 gives -0.0.)doc";

// When `base` is omitted, `a[1]` is null; `log_args` treats that the same as None.
PyObject* log_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(LOG_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    return log_impl(a[0], a[1]);
  });
}

}  // namespace

// This is a fastcall entry with keywords, so `base` may be passed by position or by name.
PyMethodDef LOG_DEF = {"log", fastcall_entry(log_entry), METH_FASTCALL | METH_KEYWORDS, LOG_DOC};

// ---- method forms ----------------------------------------------------------

// The method form of a one-operand function `fn`: its summary, the
// function's own (fn##_SUMMARY) or a shorter one, and a link to the function.
#define QEL_UNARY_METHOD(method, TABLE, DEF, summary, fn)                                        \
  namespace {                                                                                    \
  PyObject* method_##method(PyObject* self, PyObject*) { return unary_of_self<TABLE>(self); }    \
  constexpr auto method##_METHOD_DOC =                                                           \
      doc_concat(#method "($self)\n--\n\n", summary, " See [`qel." #fn "()`][qel." #fn "].");      \
  }                                                                                              \
  PyMethodDef DEF = {#method, method_##method, METH_NOARGS, method##_METHOD_DOC.chars};

// As an example, this line expands to `method_negative`, which applies the negative table to
// `self`. Its docstring is built at compile time by `doc_concat`: "negative($self)\n--\n\n", then
// `negative_SUMMARY`, then " See [`qel.negative()`][qel.negative].". `.chars` points the
// `PyMethodDef` at that text. Under `METH_NOARGS`, the second parameter is always null and is
// ignored. The abs method uses the absolute table and summary under the shorter name.
QEL_UNARY_METHOD(negative, unary::negative::DISPATCH_TABLE, NEGATIVE_METHOD_DEF, negative_SUMMARY, negative)
QEL_UNARY_METHOD(abs, unary::absolute::DISPATCH_TABLE, ABS_METHOD_DEF, absolute_SUMMARY, absolute)
QEL_UNARY_METHOD(exp, unary::exp::DISPATCH_TABLE, EXP_METHOD_DEF, exp_SUMMARY, exp)
QEL_UNARY_METHOD(sqrt, unary::sqrt::DISPATCH_TABLE, SQRT_METHOD_DEF,
                 "Computes the square root of each element.", sqrt)
QEL_UNARY_METHOD(square, unary::square::DISPATCH_TABLE, SQUARE_METHOD_DEF,
                 "Squares each element (`x * x`).", square)
QEL_UNARY_METHOD(ceil, unary::ceil::DISPATCH_TABLE, CEIL_METHOD_DEF, ceil_SUMMARY, ceil)
QEL_UNARY_METHOD(floor, unary::floor::DISPATCH_TABLE, FLOOR_METHOD_DEF, floor_SUMMARY, floor)
QEL_UNARY_METHOD(round, unary::round::DISPATCH_TABLE, ROUND_METHOD_DEF,
                 "Rounds each element to the nearest integer.", round)
QEL_UNARY_METHOD(sin, unary::sin::DISPATCH_TABLE, SIN_METHOD_DEF, sin_SUMMARY, sin)
QEL_UNARY_METHOD(cos, unary::cos::DISPATCH_TABLE, COS_METHOD_DEF, cos_SUMMARY, cos)
QEL_UNARY_METHOD(tan, unary::tan::DISPATCH_TABLE, TAN_METHOD_DEF, tan_SUMMARY, tan)
QEL_UNARY_METHOD(asin, unary::asin::DISPATCH_TABLE, ASIN_METHOD_DEF, asin_SUMMARY, asin)
QEL_UNARY_METHOD(acos, unary::acos::DISPATCH_TABLE, ACOS_METHOD_DEF, acos_SUMMARY, acos)
QEL_UNARY_METHOD(atan, unary::atan::DISPATCH_TABLE, ATAN_METHOD_DEF, atan_SUMMARY, atan)
QEL_UNARY_METHOD(sign, unary::sign::DISPATCH_TABLE, SIGN_METHOD_DEF,
                 "Returns the sign of each element as a floating-point value.", sign)
QEL_UNARY_METHOD(is_finite, ops::float_class::is_finite::DISPATCH_TABLE, IS_FINITE_METHOD_DEF,
                 is_finite_SUMMARY, is_finite)
QEL_UNARY_METHOD(is_infinite, ops::float_class::is_infinite::DISPATCH_TABLE, IS_INFINITE_METHOD_DEF,
                 is_infinite_SUMMARY, is_infinite)
QEL_UNARY_METHOD(is_nan, ops::float_class::is_nan::DISPATCH_TABLE, IS_NAN_METHOD_DEF, is_nan_SUMMARY, is_nan)

#undef QEL_UNARY_METHOD

namespace {

// In CPython's text-signature form, `$self` marks the bound instance, so `inspect` shows only
// `base`.
constexpr const char* LOG_METHOD_DOC = R"doc(log($self, base=None)
--

Computes the logarithm of each element; defaults to the natural logarithm. See [`qel.log()`][qel.log].)doc";

PyObject* method_log(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(LOG_METHOD_DOC, "Array");
    // Only one argument, `base`, is bound; the array is `self` and is not part of the argument
    // vector.
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    // The method shares `log_impl` with the function, so `base` is converted before `self` is
    // dispatched here too.
    return log_impl(self, a[0]);
  });
}

}  // namespace

PyMethodDef LOG_METHOD_DEF = {"log", fastcall_entry(method_log), METH_FASTCALL | METH_KEYWORDS,
                              LOG_METHOD_DOC};

namespace {

// The `void*` closure is unused, and each access builds a new lazy node instead of caching one.
PyObject* get_real(PyObject* self, void*) { return unary_of_self<ops::complex::real::DISPATCH_TABLE>(self); }
PyObject* get_imag(PyObject* self, void*) { return unary_of_self<ops::complex::imag::DISPATCH_TABLE>(self); }

// Property docs carry no signature line, since a getset attribute is not called.
constexpr auto REAL_PROPERTY_DOC = doc_concat(real_SUMMARY, " See [`qel.real()`][qel.real].");
constexpr auto IMAG_PROPERTY_DOC = doc_concat(imag_SUMMARY, " See [`qel.imag()`][qel.imag].");

}  // namespace

// With a null setter the attribute is read-only, so assigning to `a.real` raises `AttributeError`.
PyGetSetDef REAL_GETSET_DEF = {"real", get_real, nullptr, REAL_PROPERTY_DOC.chars, nullptr};
PyGetSetDef IMAG_GETSET_DEF = {"imag", get_imag, nullptr, IMAG_PROPERTY_DOC.chars, nullptr};

// These are the bodies of `-a` and `abs(a)`. They use the same tables as the `negative` and
// `absolute` functions.
PyObject* array_negative(PyObject* self) { return unary_of_self<unary::negative::DISPATCH_TABLE>(self); }
PyObject* array_absolute(PyObject* self) { return unary_of_self<unary::absolute::DISPATCH_TABLE>(self); }

}  // namespace qel::py

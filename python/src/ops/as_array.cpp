/*
 * Exposes asarray to Python and to C++ callers. An existing Array passes through as the same
 * object. Any other value becomes an Operand (built with false as its second argument), is turned
 * into core array storage and is wrapped as a new Array. any_to_core_array runs the same path and
 * then reads the storage handle out of the resulting object.
 */
#include "ops/as_array.hpp"

#include "array_class.hpp"
#include "ops/common/operand.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"

namespace qel::py {

namespace {

// The text up to the "--" line is the signature CPython shows for the function; the same text is
// given to the Signature that binds arguments below.
constexpr const char* ASARRAY_DOC = R"doc(asarray(value)
--

Converts any array-like value to a [`qel.Array`][qel.Array] without compressing it.

An `Array` is returned unchanged (the same object). A NumPy array is viewed in
place: no data is copied, and later writes into the NumPy array are seen by
later reads. Python and NumPy scalars become zero-dimensional arrays holding
the value; lists, tuples and other objects go through `numpy.asarray` first.

Args:
    value: An `Array`, a NumPy array, a scalar, or anything `numpy.asarray`
        accepts.

Returns:
    A `qel.Array`.

Raises:
    ValueError: for dtypes that cannot be represented and for more than 8
        dimensions.
    OverflowError: for NumPy arrays with negative strides and integers beyond
        64 bits.)doc";

// The static Signature is built once, on the first call, and reused by every later call; exactly
// one argument, positional or keyword, is bound into a.
PyObject* asarray_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(ASARRAY_DOC);
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    return asarray(a[0]);
  });
}

}  // namespace

PyMethodDef ASARRAY_DEF = {"asarray", fastcall_entry(asarray_entry),
                           METH_FASTCALL | METH_KEYWORDS, ASARRAY_DOC};

// For an Array, a borrowed Ref to the argument itself is returned, so the caller gets back the
// very object it passed in.
PyResult<Ref> asarray(PyObject* value) {
  if (is_array(value)) return Ref::borrow(value);
  Operand op = QEL_PY_TRY(Operand::from_any_impl(value, false));
  array::ArrayAny arr = QEL_PY_TRY(std::move(op).into_array());
  return wrap_array(std::move(arr));
}

// The Ref from asarray keeps the Array object alive while its storage handle is read out of it.
PyResult<array::ArrayAny> any_to_core_array(PyObject* value) {
  Ref obj = QEL_PY_TRY(asarray(value));
  return array_of(obj.get());
}

}  // namespace qel::py

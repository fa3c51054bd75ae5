/*
 * Implements the lazy astype cast for Python, both as the module function and as the Array method.
 * Either form sends its source through asarray, so any array-like value is accepted. The target
 * dtype is resolved through NumPy's own descriptor converter. The source's storage handle is then
 * handed to ops::astype, and the result is wrapped as a new Array. astype_array is the
 * storage-level step on its own; it turns a refused cast into a Python error.
 */
#include "ops/astype_py.hpp"

#include "array_class.hpp"
#include "dtype_numpy.hpp"
#include "numpy/api.hpp"
#include "ops/as_array.hpp"
#include "ops/astype.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"

namespace qel::py {

namespace {

// The first line before "--" is the text signature CPython reads from the docstring; Signature is
// built from the same string.
constexpr const char* ASTYPE_DOC = R"doc(astype(array, dtype)
--

Casts each element of an array to a new dtype, lazily.

Nothing is converted until the result is read. Casting to the array's own
dtype adds no work: the result shares the input's storage. Integers wrap when
narrowed, floats are truncated toward zero and saturated when cast to
integers (NaN gives 0), and a cast to bool tests for non-zero. Complex values
cast only to complex types and bool.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    dtype: Anything `numpy.dtype` accepts.

Returns:
    A lazy `qel.Array` with the new dtype and the input's shape.

Raises:
    TypeError: "Unsupported cast from {} to {}" for a pair that cannot be
        cast (complex to a real type, struct or sub-array dtypes).
    ValueError: for NumPy dtypes that cannot be represented.)doc";

// Raised as a TypeError when the converter yields no descriptor without setting an error, which is
// the None case.
constexpr const char* NO_DTYPE = "astype() needs a dtype, got None";

// In a CPython text signature, $self marks the bound receiver, so only dtype appears as a
// parameter.
constexpr const char* ASTYPE_METHOD_DOC = R"doc(astype($self, dtype)
--

Casts each element of the array to a new dtype. See [`qel.astype()`][qel.astype].)doc";

// Binds two arguments, the array-like value and the dtype, in that order.
PyObject* astype_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(ASTYPE_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    return astype(a[0], a[1]);
  });
}

// Anything numpy.dtype() accepts, through NumPy's own converter.
PyResult<dtype::Dtype> dtype_argument(PyObject* obj) {
  // The NumPy C API has to be loaded before PyArray_DescrConverter2 can be called.
  QEL_PY_TRY(numpy::ensure_api());
  PyArray_Descr* descr = nullptr;
  // A zero return with an error set means the converter itself failed, and that error is passed on
  // unchanged.
  if (!PyArray_DescrConverter2(obj, &descr) || descr == nullptr) {
    if (PyErr_Occurred()) return fetched();
    // None converts to no descriptor without raising anything; numpy.dtype
    // would take it for float64, a cast nobody asked for.
    return type_error(NO_DTYPE);
  }
  // The converter returns a new reference; stealing it releases the descriptor once
  // dtype_from_numpy has read it.
  Ref owned = Ref::steal(reinterpret_cast<PyObject*>(descr));
  return dtype_from_numpy(owned.get());
}

// self goes through asarray like any other source, and asarray returns an Array unchanged.
PyObject* method_astype(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(ASTYPE_METHOD_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    return astype(self, a[0]);
  });
}

}  // namespace

PyMethodDef ASTYPE_DEF = {"astype", fastcall_entry(astype_entry), METH_FASTCALL | METH_KEYWORDS,
                          ASTYPE_DOC};
PyMethodDef ASTYPE_METHOD_DEF = {"astype", fastcall_entry(method_astype),
                                 METH_FASTCALL | METH_KEYWORDS, ASTYPE_METHOD_DOC};

PyResult<array::ArrayAny> astype_array(array::ArrayAny array, const dtype::Dtype& dtype) {
  // into_py_result turns the core refusal of an unsupported dtype pair into the Python error.
  return array::ArrayAny(QEL_PY_TRY(into_py_result(ops::astype(array.storage(), dtype))));
}

PyResult<Ref> astype(PyObject* array, PyObject* dtype) {
  // The source is converted before the dtype is checked. A bad dtype therefore fails only after
  // the source has already been accepted.
  Ref source = QEL_PY_TRY(asarray(array));
  dtype::Dtype target = QEL_PY_TRY(dtype_argument(dtype));
  array::ArrayAny handle = array_of(source.get());
  // array_of returns the handle by value, so dropping the Ref here releases the temporary Array
  // object; the handle alone carries the storage into the cast.
  source = Ref();
  return wrap_array(QEL_PY_TRY(astype_array(std::move(handle), target)));
}

}  // namespace qel::py

/*
 * Converts Python arguments into the library's Operand type for dispatch. An Array contributes its
 * storage, and Python bool, int, float and complex become weak scalars. Anything else goes through
 * numpy.asarray: a 0-d array of a plain dtype yields a scalar with the dtype's precision, and any
 * other array yields a plain storage viewing the NumPy buffer in place. operand_into_array hands
 * the later scalar-to-storage step to the library and turns its error into a Python one.
 */
#include "ops/common/operand_py.hpp"

#include <memory>
#include <vector>

#include "array_class.hpp"
#include "dtype_numpy.hpp"
#include "numpy/api.hpp"
#include "storage/plain.hpp"
#include "util/axis.hpp"
#include "util/boundary.hpp"
#include "util/call.hpp"
#include "util/gil.hpp"

namespace qel::py {

using dtype::DtypeScalarKind;
using namespace ops::common::dtype_promote;

namespace {

constexpr const char* INT_TOO_LARGE = "Integer value is too large to fit in 64 bits";
constexpr const char* EXPECTED_SCALAR = "expected a scalar value";
constexpr const char* NEGATIVE_STRIDES = "Negative strides are not supported";

PyResult<double> read_double(PyObject* obj) {
  double v = PyFloat_AsDouble(obj);
  // A result of -1.0 is a failure only when a Python error is pending.
  if (v == -1.0 && PyErr_Occurred()) return fetched();
  return v;
}

PyResult<double> read_float32(PyObject* obj) {
  return static_cast<double>(static_cast<float>(QEL_PY_TRY(read_double(obj))));
}

PyResult<Operand> python_int(PyObject* obj) {
  int overflow = 0;
  // Negative overflow never retries. Positive overflow retries as uint64, so values in [2**63,
  // 2**64) become unsigned weak scalars.
  long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (v == -1 && PyErr_Occurred()) return fetched();
  if (overflow == 0) return Operand::scalar(Scalar::Int(static_cast<int64_t>(v)), PRECISION_WEAK);
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(obj);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      return Operand::scalar(Scalar::UInt(static_cast<uint64_t>(u)), PRECISION_WEAK);
    }
    // Clears the unsigned conversion's OverflowError before the INT_TOO_LARGE error takes its
    // place.
    PyErr_Clear();
  }
  return overflow_error(INT_TOO_LARGE);
}

// The single value of a 0-d array of a plain scalar dtype, with the dtype's
// own precision (bool stays weak).
PyResult<Operand> numpy_scalar(PyObject* array, DtypeScalarKind kind) {
  Ref item = QEL_PY_TRY(call_method(array, "item"));
  PyObject* v = item.get();
  // Only the rank chooses the reader; the precision from the dtype is then attached to the scalar.
  auto [rank, precision] = kind_rank_precision(kind);
  switch (rank) {
    case RANK_BOOL: {
      int truth = PyObject_IsTrue(v);
      if (truth < 0) return fetched();
      return Operand::scalar(Scalar::Bool(truth == 1), PRECISION_WEAK);
    }
    case RANK_UINT: {
      unsigned long long u = PyLong_AsUnsignedLongLong(v);
      if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fetched();
      return Operand::scalar(Scalar::UInt(static_cast<uint64_t>(u)), precision);
    }
    case RANK_INT: {
      long long i = PyLong_AsLongLong(v);
      if (i == -1 && PyErr_Occurred()) return fetched();
      return Operand::scalar(Scalar::Int(static_cast<int64_t>(i)), precision);
    }
    case RANK_FLOAT: {
      double f = precision == PRECISION_64 ? QEL_PY_TRY(read_double(v)) : QEL_PY_TRY(read_float32(v));
      return Operand::scalar(Scalar::Float(f), precision);
    }
    default: {
      Ref re = QEL_PY_TRY(get_attr(v, "real"));
      Ref im = QEL_PY_TRY(get_attr(v, "imag"));
      // complex64 parts are each rounded through float, while complex128 parts are read as double.
      auto read = precision == PRECISION_64 ? read_double : read_float32;
      double r = QEL_PY_TRY(read(re.get()));
      double i = QEL_PY_TRY(read(im.get()));
      return Operand::scalar(Scalar::ComplexValue(r, i), precision);
    }
  }
}

// A NumPy array viewed in place by a plain storage that holds a reference to
// it; the reference is dropped with the storage, from whatever thread.
PyResult<array::ArrayAny> view_numpy(PyObject* obj, dtype::Dtype dt) {
  auto* arr = reinterpret_cast<PyArrayObject*>(obj);
  const int ndim = PyArray_NDIM(arr);
  QEL_PY_TRY(check_ndim(static_cast<size_t>(ndim)));
  std::vector<uint64_t> shape(static_cast<size_t>(ndim));
  std::vector<int64_t> strides(static_cast<size_t>(ndim));
  for (int k = 0; k < ndim; ++k) {
    // Negative strides are refused before Py_INCREF, so nothing needs undoing on this return.
    if (PyArray_STRIDES(arr)[k] < 0) return overflow_error(NEGATIVE_STRIDES);
    shape[k] = static_cast<uint64_t>(PyArray_DIMS(arr)[k]);
    strides[k] = static_cast<int64_t>(PyArray_STRIDES(arr)[k]);
  }
  Py_INCREF(obj);
  // The deleter returns the reference through release_later rather than decrementing it directly.
  std::shared_ptr<const void> owner(obj, [](const void* p) { release_later(static_cast<PyObject*>(const_cast<void*>(p))); });
  const auto* data = static_cast<const uint8_t*>(PyArray_DATA(arr));
  auto plain = QEL_PY_TRY(into_py_result(storage::plain::Plain::make(std::move(owner), data, shape, strides, std::move(dt))));
  return array::Array<storage::plain::Plain>(std::move(plain)).into_any();
}

PyResult<Operand> from_numpy_path(PyObject* obj) {
  Ref arr = Ref::steal(PyObject_CallOneArg(numpy::asarray_function(), obj));
  if (!arr) return fetched();
  // If asarray returns an object that fails PyArray_Check, the result is a TypeError naming that
  // object's type.
  if (!PyArray_Check(arr.get())) return type_error("'" + type_name(arr.get()) + "' object is not a NumPy array");
  PyObject* descr = reinterpret_cast<PyObject*>(PyArray_DESCR(reinterpret_cast<PyArrayObject*>(arr.get())));
  dtype::Dtype dt = QEL_PY_TRY(dtype_from_numpy(descr));
  if (PyArray_NDIM(reinterpret_cast<PyArrayObject*>(arr.get())) == 0 && dt.is_default_scalar()) {
    return numpy_scalar(arr.get(), *dt.scalar_kind());
  }
  // The view is built as an ArrayAny, and its storage is taken out for Operand::array.
  return Operand::array(QEL_PY_TRY(view_numpy(arr.get(), std::move(dt))).storage());
}

}  // namespace

PyResult<Operand> operand_from_any(PyObject* obj, bool scalar_only) {
  // An Array contributes its storage directly, without going through NumPy; with scalar_only set,
  // this shortcut is skipped.
  if (!scalar_only && ::qel::py::is_array(obj)) return Operand::array(array_of(obj).storage());
  QEL_PY_TRY(numpy::ensure_api());
  // The generic check comes first so that NumPy scalars which subclass Python types, such as
  // numpy.float64, keep their dtype's precision.
  int is_numpy_scalar = PyObject_IsInstance(obj, numpy::generic_type());
  if (is_numpy_scalar < 0) return fetched();
  if (is_numpy_scalar == 0) {
    // bool is checked before int, since Python's bool is an int subclass and would otherwise read
    // as 1 or 0.
    if (PyBool_Check(obj)) return Operand::scalar(Scalar::Bool(obj == Py_True), PRECISION_WEAK);
    if (PyLong_Check(obj)) return python_int(obj);
    if (PyFloat_Check(obj)) return Operand::scalar(Scalar::Float(QEL_PY_TRY(read_double(obj))), PRECISION_WEAK);
    if (PyComplex_Check(obj)) {
      Py_complex c = PyComplex_AsCComplex(obj);
      // PyComplex_AsCComplex reports failure through a real part of -1.0 plus a pending error.
      if (c.real == -1.0 && PyErr_Occurred()) return fetched();
      return Operand::scalar(Scalar::ComplexValue(c.real, c.imag), PRECISION_WEAK);
    }
    if (scalar_only) return type_error(EXPECTED_SCALAR);
  }
  Operand out = QEL_PY_TRY(from_numpy_path(obj));
  // A NumPy scalar arrives here as a 0-d scalar and passes; anything that is still an array is
  // refused.
  if (scalar_only && out.is_array()) return type_error(EXPECTED_SCALAR);
  return out;
}

PyResult<Scalar> scalar_from_any(PyObject* obj) {
  Operand op = QEL_PY_TRY(operand_from_any(obj, true));
  // np.uint8(200) yields an unsigned 200 and the Python int 200 a signed one, so the kind still
  // follows the source.
  return op.as_scalar().value;
}

PyResult<array::ArrayAny> operand_into_array(Operand operand) {
  // The library conversion's error goes through into_py_result, and a success is rewrapped as
  // ArrayAny.
  return array::ArrayAny(QEL_PY_TRY(into_py_result(ops::common::operand::into_array(std::move(operand)))));
}

}  // namespace qel::py

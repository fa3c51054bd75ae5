/*
 * Turns any Python object into an Operand for dispatch. Array instances are taken as they stand,
 * and Python bool, int, float and complex become weak scalars. Everything else goes through
 * numpy.asarray: a 0-d array of a plain dtype becomes a scalar carrying that dtype's precision,
 * and any other array is viewed in place by a plain storage. rank_precision gives the (kind rank,
 * precision) pair the dispatcher matches on. into_array later turns a scalar, once broadcasting
 * has set its shape, into a constant storage of its own kind and width.
 */
#include "ops/common/operand.hpp"

#include <memory>
#include <vector>

#include "array_class.hpp"
#include "dtype_numpy.hpp"
#include "numpy/api.hpp"
#include "storage/plain.hpp"
#include "storage/scalar.hpp"
#include "util/axis.hpp"
#include "util/boundary.hpp"
#include "util/call.hpp"
#include "util/gil.hpp"

namespace qel::py {

using dtype::DtypeScalarKind;

namespace {

constexpr const char* INT_TOO_LARGE = "Integer value is too large to fit in 64 bits";
constexpr const char* EXPECTED_SCALAR = "expected a scalar value";
constexpr const char* NEGATIVE_STRIDES = "Negative strides are not supported";

// PyFloat_AsDouble signals failure with -1.0, which is also an ordinary value, so only a pending
// Python error marks the failure.
PyResult<double> read_double(PyObject* obj) {
  double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) return fetched();
  return v;
}

// Rounds through single precision, so 0.1 becomes 0.100000001490116119384765625. It is used for
// float16 and float32 values and for complex64 parts.
PyResult<double> read_float32(PyObject* obj) {
  return static_cast<double>(static_cast<float>(QEL_PY_TRY(read_double(obj))));
}

// Tries int64 first, and only on positive overflow tries uint64. So 2**63 becomes the uint64
// 9223372036854775808, while 2**64 and -2**63 - 1 both end in OverflowError with INT_TOO_LARGE.
PyResult<ScalarOperand> python_int(PyObject* obj) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (v == -1 && PyErr_Occurred()) return fetched();
  if (overflow == 0) return ScalarOperand{Scalar(static_cast<int64_t>(v)), {}, PRECISION_WEAK};
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(obj);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      return ScalarOperand{Scalar(static_cast<uint64_t>(u)), {}, PRECISION_WEAK};
    }
    // Drops the unsigned conversion's pending error, so the only error left is the one built from
    // INT_TOO_LARGE.
    PyErr_Clear();
  }
  return overflow_error(INT_TOO_LARGE);
}

// The single value of a 0-d array of a plain scalar dtype, with the dtype's
// own precision (bool stays weak).
PyResult<ScalarOperand> numpy_scalar(PyObject* array, DtypeScalarKind kind) {
  Ref item = QEL_PY_TRY(call_method(array, "item"));
  PyObject* v = item.get();
  auto [rank, precision] = kind_rank_precision(kind);
  switch (rank) {
    case RANK_BOOL: {
      int truth = PyObject_IsTrue(v);
      if (truth < 0) return fetched();
      return ScalarOperand{Scalar(truth == 1), {}, PRECISION_WEAK};
    }
    case RANK_UINT: {
      unsigned long long u = PyLong_AsUnsignedLongLong(v);
      if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fetched();
      return ScalarOperand{Scalar(static_cast<uint64_t>(u)), {}, precision};
    }
    case RANK_INT: {
      long long i = PyLong_AsLongLong(v);
      if (i == -1 && PyErr_Occurred()) return fetched();
      return ScalarOperand{Scalar(static_cast<int64_t>(i)), {}, precision};
    }
    case RANK_FLOAT: {
      // Only float64 keeps the full double; float16 and float32 values go through read_float32.
      double f = precision == PRECISION_64 ? QEL_PY_TRY(read_double(v)) : QEL_PY_TRY(read_float32(v));
      return ScalarOperand{Scalar(f), {}, precision};
    }
    default: {
      Ref re = QEL_PY_TRY(get_attr(v, "real"));
      Ref im = QEL_PY_TRY(get_attr(v, "imag"));
      // For complex64 both parts are rounded to single precision; for complex128 neither is.
      auto read = precision == PRECISION_64 ? read_double : read_float32;
      double r = QEL_PY_TRY(read(re.get()));
      double i = QEL_PY_TRY(read(im.get()));
      return ScalarOperand{Scalar(std::complex<double>(r, i)), {}, precision};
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
    // Checked axis by axis before the reference below is taken, so this early return leaves the
    // refcount untouched.
    if (PyArray_STRIDES(arr)[k] < 0) return overflow_error(NEGATIVE_STRIDES);
    shape[k] = static_cast<uint64_t>(PyArray_DIMS(arr)[k]);
    strides[k] = static_cast<int64_t>(PyArray_STRIDES(arr)[k]);
  }
  // The owner's deleter gives this new reference back through release_later, and the storage keeps
  // the NumPy buffer alive through it.
  Py_INCREF(obj);
  std::shared_ptr<const void> owner(obj, [](const void* p) { release_later(static_cast<PyObject*>(const_cast<void*>(p))); });
  const auto* data = static_cast<const uint8_t*>(PyArray_DATA(arr));
  auto plain = QEL_PY_TRY(into_py_result(storage::plain::Plain::make(std::move(owner), data, shape, strides, std::move(dt))));
  return array::Array<storage::plain::Plain>(std::move(plain)).into_any();
}

PyResult<Operand> from_numpy_path(PyObject* obj) {
  // asarray returns a new reference, which Ref::steal adopts without another increment.
  Ref arr = Ref::steal(PyObject_CallOneArg(numpy::asarray_function(), obj));
  if (!arr) return fetched();
  if (!PyArray_Check(arr.get())) return type_error("'" + type_name(arr.get()) + "' object is not a NumPy array");
  PyObject* descr = reinterpret_cast<PyObject*>(PyArray_DESCR(reinterpret_cast<PyArrayObject*>(arr.get())));
  dtype::Dtype dt = QEL_PY_TRY(dtype_from_numpy(descr));
  // Only a 0-d array of a plain scalar dtype becomes a scalar; a 0-d array of any other dtype is
  // still viewed as an array.
  if (PyArray_NDIM(reinterpret_cast<PyArrayObject*>(arr.get())) == 0 && dt.is_default_scalar()) {
    return Operand(QEL_PY_TRY(numpy_scalar(arr.get(), *dt.scalar_kind())));
  }
  return Operand(QEL_PY_TRY(view_numpy(arr.get(), std::move(dt))));
}

template <typename T>
PyResult<array::ArrayAny> scalar_array(T value, const dimension::DimDyn& shape) {
  // T picks the storage's element kind, so the caller's cast sets the constant's width.
  auto s = QEL_PY_TRY(into_py_result(storage::scalar::Scalar::make(value, shape.span())));
  return array::Array<storage::scalar::Scalar>(std::move(s)).into_any();
}

PyResult<array::ArrayAny> f16_array(double value, const dimension::DimDyn& shape) {
  // Rounded to single precision first, then to half (ties to even).
  _Float16 h = static_cast<_Float16>(static_cast<float>(value));
  uint8_t bytes[2];
  std::memcpy(bytes, &h, 2);
  auto s = QEL_PY_TRY(into_py_result(storage::scalar::Scalar::make(DtypeScalarKind::F16, bytes, shape.span())));
  return array::Array<storage::scalar::Scalar>(std::move(s)).into_any();
}

}  // namespace

// Every DtypeScalarKind has a case. Bool gets PRECISION_8 here, though the scalar paths that read
// a bool replace it with weak.
std::pair<uint8_t, uint8_t> kind_rank_precision(DtypeScalarKind kind) {
  switch (kind) {
    case DtypeScalarKind::I8: return {RANK_INT, PRECISION_8};
    case DtypeScalarKind::I16: return {RANK_INT, PRECISION_16};
    case DtypeScalarKind::I32: return {RANK_INT, PRECISION_32};
    case DtypeScalarKind::I64: return {RANK_INT, PRECISION_64};
    case DtypeScalarKind::U8: return {RANK_UINT, PRECISION_8};
    case DtypeScalarKind::U16: return {RANK_UINT, PRECISION_16};
    case DtypeScalarKind::U32: return {RANK_UINT, PRECISION_32};
    case DtypeScalarKind::U64: return {RANK_UINT, PRECISION_64};
    case DtypeScalarKind::F16: return {RANK_FLOAT, PRECISION_16};
    case DtypeScalarKind::F32: return {RANK_FLOAT, PRECISION_32};
    case DtypeScalarKind::F64: return {RANK_FLOAT, PRECISION_64};
    case DtypeScalarKind::ComplexF32: return {RANK_COMPLEX, PRECISION_32};
    case DtypeScalarKind::ComplexF64: return {RANK_COMPLEX, PRECISION_64};
    case DtypeScalarKind::Bool: return {RANK_BOOL, PRECISION_8};
  }
  QEL_UNREACHABLE();
}

PyResult<Operand> Operand::from_any_impl(PyObject* obj, bool scalar_only) {
  // This shortcut is skipped when scalar_only is set, so an Array argument then goes through the
  // NumPy path and is refused below if the result is an array.
  if (!scalar_only && ::qel::py::is_array(obj)) return Operand(array_of(obj));
  QEL_PY_TRY(numpy::ensure_api());
  // NumPy scalars are tested first because some of them subclass Python types (numpy.float64 is a
  // float), and they must keep their dtype's precision rather than become weak.
  int is_numpy_scalar = PyObject_IsInstance(obj, numpy::generic_type());
  if (is_numpy_scalar < 0) return fetched();
  if (is_numpy_scalar == 0) {
    // bool is tested before int, since Python's bool subclasses int.
    if (PyBool_Check(obj)) return Operand(ScalarOperand{Scalar(obj == Py_True), {}, PRECISION_WEAK});
    if (PyLong_Check(obj)) return Operand(QEL_PY_TRY(python_int(obj)));
    if (PyFloat_Check(obj)) return Operand(ScalarOperand{Scalar(QEL_PY_TRY(read_double(obj))), {}, PRECISION_WEAK});
    if (PyComplex_Check(obj)) {
      Py_complex c = PyComplex_AsCComplex(obj);
      // PyComplex_AsCComplex flags failure with a real part of -1.0, so the pending error is
      // checked as well.
      if (c.real == -1.0 && PyErr_Occurred()) return fetched();
      return Operand(ScalarOperand{Scalar(std::complex<double>(c.real, c.imag)), {}, PRECISION_WEAK});
    }
    // Lists and other array-likes are refused here, without calling asarray.
    if (scalar_only) return type_error(EXPECTED_SCALAR);
  }
  Operand out = QEL_PY_TRY(from_numpy_path(obj));
  // A NumPy scalar passes, since it becomes a 0-d array read as a scalar. An array of one or more
  // dimensions, or a 0-d one of a non-plain dtype, is refused.
  if (scalar_only && out.is_array()) return type_error(EXPECTED_SCALAR);
  return out;
}

PyResult<Scalar> scalar_from_any(PyObject* obj) {
  Operand op = QEL_PY_TRY(Operand::from_any_impl(obj, true));
  // Only the value survives: np.float32(0.1) yields the double 0.100000001490116119384765625 and
  // loses its precision tag.
  return op.scalar().value;
}

std::pair<uint8_t, uint8_t> Operand::rank_precision() const {
  if (!is_array()) {
    const ScalarOperand& s = scalar();
    // The variant index serves as the rank, which holds only while the Scalar alternatives stay in
    // the RANK_BOOL to RANK_COMPLEX order.
    return {static_cast<uint8_t>(s.value.index()), s.precision};
  }
  const dtype::Dtype& dt = array().storage().dtype();
  if (!dt.is_default_scalar()) return {RANK_NOT_DISPATCHABLE, PRECISION_WEAK};
  return kind_rank_precision(*dt.scalar_kind());
}

PyResult<array::ArrayAny> Operand::into_array() && {
  if (is_array()) return std::get<array::ArrayAny>(std::move(value_));
  const ScalarOperand& s = scalar();
  const auto& shape = s.shape;
  const uint8_t p = s.precision;
  // Weak precision falls through to the 64-bit branch of each rank. A Python int 3 becomes an
  // int64 constant, and a Python float becomes a float64 one.
  switch (s.value.index()) {
    case RANK_BOOL:
      return scalar_array(std::get<bool>(s.value), shape);
    case RANK_UINT: {
      uint64_t v = std::get<uint64_t>(s.value);
      if (p == PRECISION_8) return scalar_array(static_cast<uint8_t>(v), shape);
      if (p == PRECISION_16) return scalar_array(static_cast<uint16_t>(v), shape);
      if (p == PRECISION_32) return scalar_array(static_cast<uint32_t>(v), shape);
      return scalar_array(v, shape);
    }
    case RANK_INT: {
      int64_t v = std::get<int64_t>(s.value);
      if (p == PRECISION_8) return scalar_array(static_cast<int8_t>(v), shape);
      if (p == PRECISION_16) return scalar_array(static_cast<int16_t>(v), shape);
      if (p == PRECISION_32) return scalar_array(static_cast<int32_t>(v), shape);
      return scalar_array(v, shape);
    }
    case RANK_FLOAT: {
      double v = std::get<double>(s.value);
      if (p == PRECISION_16) return f16_array(v, shape);
      if (p == PRECISION_32) return scalar_array(static_cast<float>(v), shape);
      return scalar_array(v, shape);
    }
    // Only RANK_COMPLEX reaches here, since the variant has five alternatives. complex64 narrows
    // each part to float.
    default: {
      std::complex<double> v = std::get<std::complex<double>>(s.value);
      if (p == PRECISION_32) {
        return scalar_array(std::complex<float>(static_cast<float>(v.real()), static_cast<float>(v.imag())), shape);
      }
      return scalar_array(v, shape);
    }
  }
}

}  // namespace qel::py

// Arguments of operations: an array storage, or a scalar that remembers its
// kind rank and precision. NumPy arrays are viewed in place, never copied.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <complex>
#include <cstdint>
#include <utility>
#include <variant>

#include "array.hpp"
#include "dimension.hpp"
#include "util/py_error.hpp"

namespace qel::py {

// Kind ranks: the variant index of a Scalar, and 5 for what is not dispatched.
inline constexpr uint8_t RANK_BOOL = 0;
inline constexpr uint8_t RANK_UINT = 1;
inline constexpr uint8_t RANK_INT = 2;
inline constexpr uint8_t RANK_FLOAT = 3;
inline constexpr uint8_t RANK_COMPLEX = 4;
inline constexpr uint8_t RANK_NOT_DISPATCHABLE = 5;
// Precisions: 8, 16, 32, 64 bits, or weak (a Python scalar of no fixed width).
inline constexpr uint8_t PRECISION_8 = 0;
inline constexpr uint8_t PRECISION_16 = 1;
inline constexpr uint8_t PRECISION_32 = 2;
inline constexpr uint8_t PRECISION_64 = 3;
inline constexpr uint8_t PRECISION_WEAK = 4;

// A scalar value, widened to 64 bits; its index is its kind rank.
using Scalar = std::variant<bool, uint64_t, int64_t, double, std::complex<double>>;

struct ScalarOperand {
  Scalar value;
  dimension::DimDyn shape;  // empty when made; set by operand broadcasting
  uint8_t precision = PRECISION_WEAK;
};

class Operand {
 public:
  explicit Operand(array::ArrayAny array) : value_(std::move(array)) {}
  explicit Operand(ScalarOperand scalar) : value_(std::move(scalar)) {}

  // Any Python object as an operand; with `scalar_only`, arrays and array-likes
  // are refused with TypeError "expected a scalar value".
  static PyResult<Operand> from_any_impl(PyObject* obj, bool scalar_only);

  bool is_array() const { return std::holds_alternative<array::ArrayAny>(value_); }
  const array::ArrayAny& array() const { return std::get<array::ArrayAny>(value_); }
  ScalarOperand& scalar() { return std::get<ScalarOperand>(value_); }
  const ScalarOperand& scalar() const { return std::get<ScalarOperand>(value_); }

  // (kind rank, precision); rank 5 for an array whose dtype is not a plain scalar.
  std::pair<uint8_t, uint8_t> rank_precision() const;

  // The operand as an array storage: its own, or a constant storage of the
  // scalar's own kind and precision over its shape.
  PyResult<array::ArrayAny> into_array() &&;

 private:
  std::variant<array::ArrayAny, ScalarOperand> value_;
};

// A scalar argument (tolerances, limits): Operand::from_any_impl restricted to
// scalars.
PyResult<Scalar> scalar_from_any(PyObject* obj);

// The (kind rank, precision) of a plain scalar dtype kind.
std::pair<uint8_t, uint8_t> kind_rank_precision(dtype::DtypeScalarKind kind);

}  // namespace qel::py

// Operands of dispatched operations: an array storage, or a scalar that
// remembers its kind and width class until dispatch picks an element type.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "dimension.hpp"
#include "ops/common/dtype_promote.hpp"
#include "ops/element.hpp"
#include "storage/any.hpp"
#include "util/complex.hpp"

namespace qel::ops::common::operand {

using dtype_promote::RankPrecision;
using storage::any::ArrayStorageAny;

// A scalar value; the variant index is its kind rank. Narrower values are
// held widened; their width lives in the operand's precision.
struct Scalar {
  using Complex = util::complex::ComplexF64;
  std::variant<bool, std::uint64_t, std::int64_t, double, Complex> value;

  static Scalar Bool(bool v) { return {v}; }
  static Scalar UInt(std::uint64_t v) { return {v}; }
  static Scalar Int(std::int64_t v) { return {v}; }
  static Scalar Float(double v) { return {v}; }
  static Scalar ComplexValue(double re, double im) { return {Complex{re, im}}; }

  std::uint8_t rank() const { return static_cast<std::uint8_t>(value.index()); }
};

// A scalar operand: its value, the shape it takes when made into an array
// (empty until operand broadcasting sets it), and its precision.
struct ScalarOperand {
  Scalar value;
  dimension::DimDyn shape;
  std::uint8_t precision = dtype_promote::PRECISION_WEAK;
};

class Operand {
 public:
  static Operand array(ArrayStorageAny handle) { return Operand(std::move(handle)); }
  static Operand scalar(Scalar value, std::uint8_t precision) {
    return Operand(ScalarOperand{value, {}, precision});
  }

  bool is_array() const { return std::holds_alternative<ArrayStorageAny>(inner_); }
  const ArrayStorageAny& as_array() const { return std::get<ArrayStorageAny>(inner_); }
  ArrayStorageAny& as_array() { return std::get<ArrayStorageAny>(inner_); }
  const ScalarOperand& as_scalar() const { return std::get<ScalarOperand>(inner_); }
  ScalarOperand& as_scalar() { return std::get<ScalarOperand>(inner_); }

  // The array's shape, or the scalar's carried shape.
  std::span<const std::uint64_t> shape() const;

  // (kind rank, precision): a scalar's own; an array's from its dtype's kind,
  // rank 5 when the dtype is not a plain scalar dtype.
  RankPrecision rank_precision() const;

  // How the operand is named in dispatch messages: an array by its dtype's
  // display text, a scalar by its rank and own precision ("int", "f32").
  std::string display_name() const;

 private:
  explicit Operand(ArrayStorageAny handle) : inner_(std::move(handle)) {}
  explicit Operand(ScalarOperand s) : inner_(std::move(s)) {}

  std::variant<ArrayStorageAny, ScalarOperand> inner_;
};

// An array operand gives its handle; a scalar becomes a constant storage of
// the element type its rank and precision choose (a weak scalar: its kind's
// 64-bit type, bool for a bool) over its carried shape.
Result<ArrayStorageAny> into_array(Operand operand);

// A constant storage of kind K holding `value` over `shape`, as a handle.
template <dtype::DtypeScalarKind K>
Result<ArrayStorageAny> create_scalar_array(element::native_t<K> value,
                                            std::span<const std::uint64_t> shape);

}  // namespace qel::ops::common::operand

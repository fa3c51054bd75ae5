/*
 * Answers shape, classification and display-name queries for operands, which hold either an array
 * handle or a scalar with a value, precision and shape. into_array passes arrays through and sends
 * scalars to scalar_into_array. That function picks an element kind from the value's rank and the
 * operand's precision. create_scalar_array then writes the value's bytes into a Scalar node of the
 * operand's shape. Weak scalars take the 64-bit kind of their rank.
 */
#include "ops/common/operand.hpp"

#include <cstring>

#include "ops/into_type.hpp"
#include "storage/scalar.hpp"
#include "util/half.hpp"

namespace qel::ops::common::operand {

using dtype::DtypeScalarKind;
using namespace dtype_promote;

std::span<const std::uint64_t> Operand::shape() const {
  if (is_array()) return as_array().shape();
  return as_scalar().shape.span();
}

// Arrays are classified by their dtype, rank 5 when it is not a plain scalar dtype; scalars by the
// value's rank and their own stored precision, which may be weak.
RankPrecision Operand::rank_precision() const {
  if (is_array()) return dtype_rank_precision(as_array().dtype());
  const ScalarOperand& s = as_scalar();
  return {s.value.rank(), s.precision};
}

// Scalars are named by their unadjusted class, so a weak int shows as "int" and a fixed 32-bit one
// as "i32".
std::string Operand::display_name() const {
  if (is_array()) return as_array().dtype().display();
  return std::string(scalar_operand_name(rank_precision()));
}

template <DtypeScalarKind K>
Result<ArrayStorageAny> create_scalar_array(element::native_t<K> value,
                                            std::span<const std::uint64_t> shape) {
  using T = element::native_t<K>;
  // The value's native bytes; a bool is written as exactly 0 or 1 rather than copied.
  std::uint8_t bytes[sizeof(T)];
  if constexpr (std::is_same_v<T, bool>) {
    bytes[0] = value ? 1 : 0;
  } else {
    std::memcpy(bytes, &value, sizeof(T));
  }
  storage::scalar::Scalar node = QEL_TRY(storage::scalar::Scalar::make(K, bytes, shape));
  return into_type::typed_node_into_any(std::move(node));
}

#define QEL_INSTANTIATE(K)                                                                  \
  template Result<ArrayStorageAny> create_scalar_array<DtypeScalarKind::K>(               \
      element::native_t<DtypeScalarKind::K>, std::span<const std::uint64_t>);
// One instantiation for each of the fourteen scalar kinds, so every kind scalar_into_array can
// pick has a definition.
QEL_INSTANTIATE(I8)
QEL_INSTANTIATE(I16)
QEL_INSTANTIATE(I32)
QEL_INSTANTIATE(I64)
QEL_INSTANTIATE(U8)
QEL_INSTANTIATE(U16)
QEL_INSTANTIATE(U32)
QEL_INSTANTIATE(U64)
QEL_INSTANTIATE(F16)
QEL_INSTANTIATE(F32)
QEL_INSTANTIATE(F64)
QEL_INSTANTIATE(ComplexF32)
QEL_INSTANTIATE(ComplexF64)
QEL_INSTANTIATE(Bool)
#undef QEL_INSTANTIATE

namespace {

using K = DtypeScalarKind;

// The constant of an integer or complex operand at its precision's width:
// 8, 16, 32 bits (integers keep the low bits), or 64 for fixed 64-bit and
// weak scalars alike.
template <K K8, K K16, K K32, K K64, typename V>
Result<ArrayStorageAny> by_width(V v, std::uint8_t precision, std::span<const std::uint64_t> shape) {
  // A width whose kind equals K64 is skipped by its if constexpr and falls through break to
  // QEL_UNREACHABLE; e.g. precision 8 for floats.
  switch (precision) {
    case PRECISION_8:
      // Integers narrow by static_cast and keep the low bits: an int64 300 at precision 8 becomes
      // i8 44.
      if constexpr (K8 != K64) return create_scalar_array<K8>(static_cast<element::native_t<K8>>(v), shape);
      break;
    case PRECISION_16:
      if constexpr (K16 != K64) return create_scalar_array<K16>(static_cast<element::native_t<K16>>(v), shape);
      break;
    case PRECISION_32:
      if constexpr (K32 != K64) return create_scalar_array<K32>(static_cast<element::native_t<K32>>(v), shape);
      break;
    case PRECISION_64:
    // Fixed 64-bit and weak scalars both keep the value in the K64 kind.
    case PRECISION_WEAK: return create_scalar_array<K64>(v, shape);
  }
  // Operand conversion never makes any other combination.
  QEL_UNREACHABLE();
}

// The element type and value of a scalar operand, by the conversion table:
// fixed precisions keep their width, weak ones take their kind's 64-bit type.
Result<ArrayStorageAny> scalar_into_array(const ScalarOperand& s) {
  const auto shape = s.shape.span();
  const std::uint8_t p = s.precision;
  const auto& v = s.value.value;
  switch (s.value.rank()) {
    case RANK_BOOL:
      // A bool at any other precision reaches QEL_UNREACHABLE.
      if (p == PRECISION_8 || p == PRECISION_WEAK) return create_scalar_array<K::Bool>(std::get<bool>(v), shape);
      break;
    case RANK_UINT: return by_width<K::U8, K::U16, K::U32, K::U64>(std::get<std::uint64_t>(v), p, shape);
    case RANK_INT: return by_width<K::I8, K::I16, K::I32, K::I64>(std::get<std::int64_t>(v), p, shape);
    case RANK_FLOAT: {
      const double f = std::get<double>(v);
      // To single precision first, then to half: the two roundings of a
      // NumPy float16 scalar's round trip.
      if (p == PRECISION_16) return create_scalar_array<K::F16>(util::half::narrow(static_cast<float>(f)), shape);
      // Here 32 maps to F32, while 64 and weak give F64; precision 8 reaches no kind.
      return by_width<K::F64, K::F64, K::F32, K::F64>(f, p, shape);
    }
    case RANK_COMPLEX: {
      const Scalar::Complex c = std::get<Scalar::Complex>(v);
      // Complex at precision 32 narrows each part to float; otherwise by_width gives ComplexF64
      // for 64 and weak only.
      if (p == PRECISION_32)
        return create_scalar_array<K::ComplexF32>(
            util::complex::ComplexF32{static_cast<float>(c.re), static_cast<float>(c.im)}, shape);
      return by_width<K::ComplexF64, K::ComplexF64, K::ComplexF64, K::ComplexF64>(c, p, shape);
    }
  }
  QEL_UNREACHABLE();
}

}  // namespace

// Arrays pass through untouched; only scalars are turned into storage, at the operand's own shape.
Result<ArrayStorageAny> into_array(Operand operand) {
  if (operand.is_array()) return std::move(operand.as_array());
  return scalar_into_array(operand.as_scalar());
}

}  // namespace qel::ops::common::operand

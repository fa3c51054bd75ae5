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

RankPrecision Operand::rank_precision() const {
  if (is_array()) return dtype_rank_precision(as_array().dtype());
  const ScalarOperand& s = as_scalar();
  return {s.value.rank(), s.precision};
}

std::string Operand::display_name() const {
  if (is_array()) return as_array().dtype().display();
  return std::string(scalar_operand_name(rank_precision()));
}

template <DtypeScalarKind K>
Result<ArrayStorageAny> create_scalar_array(element::native_t<K> value,
                                            std::span<const std::uint64_t> shape) {
  using T = element::native_t<K>;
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

// The element type and value of a scalar operand, by the conversion table:
// fixed precisions keep their width, weak ones take their kind's 64-bit type.
Result<ArrayStorageAny> scalar_into_array(const ScalarOperand& s) {
  using K = DtypeScalarKind;
  const auto shape = s.shape.span();
  const std::uint8_t p = s.precision;
  switch (s.value.rank()) {
    case RANK_BOOL:
      if (p == PRECISION_8 || p == PRECISION_WEAK)
        return create_scalar_array<K::Bool>(std::get<bool>(s.value.value), shape);
      break;
    case RANK_UINT: {
      const std::uint64_t v = std::get<std::uint64_t>(s.value.value);
      switch (p) {
        case PRECISION_8: return create_scalar_array<K::U8>(static_cast<std::uint8_t>(v), shape);
        case PRECISION_16: return create_scalar_array<K::U16>(static_cast<std::uint16_t>(v), shape);
        case PRECISION_32: return create_scalar_array<K::U32>(static_cast<std::uint32_t>(v), shape);
        case PRECISION_64:
        case PRECISION_WEAK: return create_scalar_array<K::U64>(v, shape);
      }
      break;
    }
    case RANK_INT: {
      const std::int64_t v = std::get<std::int64_t>(s.value.value);
      switch (p) {
        case PRECISION_8: return create_scalar_array<K::I8>(static_cast<std::int8_t>(v), shape);
        case PRECISION_16: return create_scalar_array<K::I16>(static_cast<std::int16_t>(v), shape);
        case PRECISION_32: return create_scalar_array<K::I32>(static_cast<std::int32_t>(v), shape);
        case PRECISION_64:
        case PRECISION_WEAK: return create_scalar_array<K::I64>(v, shape);
      }
      break;
    }
    case RANK_FLOAT: {
      const double v = std::get<double>(s.value.value);
      switch (p) {
        case PRECISION_16:
          // To single precision first, then to half: the two roundings of a
          // NumPy float16 scalar's round trip.
          return create_scalar_array<K::F16>(util::half::narrow(static_cast<float>(v)), shape);
        case PRECISION_32: return create_scalar_array<K::F32>(static_cast<float>(v), shape);
        case PRECISION_64:
        case PRECISION_WEAK: return create_scalar_array<K::F64>(v, shape);
      }
      break;
    }
    case RANK_COMPLEX: {
      const Scalar::Complex v = std::get<Scalar::Complex>(s.value.value);
      switch (p) {
        case PRECISION_32:
          return create_scalar_array<K::ComplexF32>(
              util::complex::ComplexF32{static_cast<float>(v.re), static_cast<float>(v.im)}, shape);
        case PRECISION_64:
        case PRECISION_WEAK: return create_scalar_array<K::ComplexF64>(v, shape);
      }
      break;
    }
  }
  // Operand conversion never makes any other combination.
  QEL_UNREACHABLE();
}

}  // namespace

Result<ArrayStorageAny> into_array(Operand operand) {
  if (operand.is_array()) return std::move(operand.as_array());
  return scalar_into_array(operand.as_scalar());
}

}  // namespace qel::ops::common::operand

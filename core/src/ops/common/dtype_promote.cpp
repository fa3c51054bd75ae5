#include "ops/common/dtype_promote.hpp"

namespace qel::ops::common::dtype_promote {

std::optional<DtypeScalarKind> plain_scalar_kind(const dtype::Dtype& dtype) {
  if (!dtype.is_default_scalar()) return std::nullopt;
  return dtype.scalar_kind();
}

RankPrecision dtype_rank_precision(const dtype::Dtype& dtype) {
  auto kind = plain_scalar_kind(dtype);
  if (!kind) return {RANK_NOT_DISPATCHABLE, PRECISION_WEAK};
  return kind_rank_precision(*kind);
}

namespace {

bool safe_allowed(std::uint8_t rank, std::uint8_t precision, RankPrecision target) {
  const std::uint8_t tr = target.rank;
  const std::uint8_t tp = target.precision;
  const bool weak = precision == PRECISION_WEAK;
  // Never signed to unsigned, float to integer, complex to real, or anything
  // but bool to bool.
  if (rank > tr) return false;
  if (rank == RANK_BOOL) return true;
  if (rank == tr) return weak || precision <= tp;
  if (weak) return true;
  if (rank == RANK_UINT && tr == RANK_INT) {
    // u8 -> i16.., u16 -> i32.., u32 -> i64; u64 fits no signed type.
    return precision < tp;
  }
  if (tr == RANK_FLOAT || tr == RANK_COMPLEX) {
    if (rank == RANK_FLOAT) return precision <= tp;  // float to complex
    // Integer to float or complex: 64-bit targets take every integer; the
    // narrower ones take what their mantissa holds exactly.
    if (tp == PRECISION_64) return true;
    if (precision == PRECISION_8) return true;
    if (precision == PRECISION_16) return tp == PRECISION_32;
    return false;
  }
  return false;
}

}  // namespace

bool is_cast_allowed(CastKind cast, std::uint8_t rank, std::uint8_t precision,
                     DtypeScalarKind target) {
  if (rank >= RANK_NOT_DISPATCHABLE) return false;
  const RankPrecision t = kind_rank_precision(target);
  switch (cast) {
    case CastKind::None:
      return rank == t.rank && (precision == PRECISION_WEAK || precision == t.precision);
    case CastKind::Safe:
      return safe_allowed(rank, precision, t);
    case CastKind::Unsafe:
      return rank != RANK_COMPLEX || t.rank == RANK_COMPLEX || t.rank == RANK_BOOL;
  }
  return false;
}

std::string_view scalar_operand_name(RankPrecision rp) {
  // Rows by rank, columns by precision; "" marks what operands never carry.
  static constexpr std::string_view NAMES[5][5] = {
      {"bool", "", "", "", "bool"},
      {"u8", "u16", "u32", "u64", "uint"},
      {"i8", "i16", "i32", "i64", "int"},
      {"", "f16", "f32", "f64", "float"},
      {"", "", "Complex<f32>", "Complex<f64>", "Complex"},
  };
  if (rp.rank < 5 && rp.precision < 5 && !NAMES[rp.rank][rp.precision].empty())
    return NAMES[rp.rank][rp.precision];
  QEL_UNREACHABLE();
}

}  // namespace qel::ops::common::dtype_promote

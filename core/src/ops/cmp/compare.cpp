// The comparison call: Python ints are folded against the operand beside
// them before dispatch, so they compare by their true value.
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "ops/cmp.hpp"

namespace qel::ops::cmp {

namespace {

using common::dtype_promote::PRECISION_WEAK;
using Wide = __int128;

const LazyTable<Table>& table_of(Rel rel) {
  switch (rel) {
    case Rel::Eq: return equal::DISPATCH_TABLE;
    case Rel::Ne: return not_equal::DISPATCH_TABLE;
    case Rel::Lt: return less::DISPATCH_TABLE;
    case Rel::Le: return less_equal::DISPATCH_TABLE;
    case Rel::Gt: return greater::DISPATCH_TABLE;
    case Rel::Ge: return greater_equal::DISPATCH_TABLE;
  }
  QEL_UNREACHABLE();
}

// The value of a Python int operand (a weak integer scalar; a NumPy integer
// scalar has its own width and is promoted like an array).
std::optional<Wide> python_int(const Operand& op) {
  if (op.is_array()) return std::nullopt;
  const auto& s = op.as_scalar();
  if (s.precision != PRECISION_WEAK) return std::nullopt;
  if (const auto* u = std::get_if<std::uint64_t>(&s.value.value)) return Wide(*u);
  if (const auto* i = std::get_if<std::int64_t>(&s.value.value)) return Wide(*i);
  return std::nullopt;
}

// The range of an integer or bool operand's elements.
struct Range {
  Wide lo, hi;
  bool u64;
};

template <typename T>
constexpr Range range_of() {
  return {Wide(std::numeric_limits<T>::min()), Wide(std::numeric_limits<T>::max()),
          std::is_same_v<T, std::uint64_t>};
}

std::optional<Range> range_of_kind(DtypeScalarKind kind) {
  switch (kind) {
    case DtypeScalarKind::Bool: return Range{0, 1, false};
    case DtypeScalarKind::I8: return range_of<std::int8_t>();
    case DtypeScalarKind::I16: return range_of<std::int16_t>();
    case DtypeScalarKind::I32: return range_of<std::int32_t>();
    case DtypeScalarKind::I64: return range_of<std::int64_t>();
    case DtypeScalarKind::U8: return range_of<std::uint8_t>();
    case DtypeScalarKind::U16: return range_of<std::uint16_t>();
    case DtypeScalarKind::U32: return range_of<std::uint32_t>();
    case DtypeScalarKind::U64: return range_of<std::uint64_t>();
    default: return std::nullopt;
  }
}

// The range of an integer or bool operand: an array of a plain integer or
// bool dtype, or a NumPy integer or bool scalar (which has its own width).
std::optional<Range> integer_range(const Operand& op) {
  using namespace common::dtype_promote;
  if (op.is_array()) {
    const auto kind = plain_scalar_kind(op.as_array().dtype());
    return kind ? range_of_kind(*kind) : std::nullopt;
  }
  const auto& s = op.as_scalar();
  if (s.precision == PRECISION_WEAK) return std::nullopt;
  constexpr DtypeScalarKind UNSIGNED[] = {DtypeScalarKind::U8, DtypeScalarKind::U16, DtypeScalarKind::U32,
                                          DtypeScalarKind::U64};
  constexpr DtypeScalarKind SIGNED[] = {DtypeScalarKind::I8, DtypeScalarKind::I16, DtypeScalarKind::I32,
                                        DtypeScalarKind::I64};
  switch (s.value.rank()) {
    case RANK_BOOL: return range_of_kind(DtypeScalarKind::Bool);
    case RANK_UINT: return range_of_kind(UNSIGNED[s.precision]);
    case RANK_INT: return range_of_kind(SIGNED[s.precision]);
    default: return std::nullopt;
  }
}

// The same relation with the operands exchanged: a < b is b > a.
constexpr Rel mirrored(Rel rel) {
  switch (rel) {
    case Rel::Lt: return Rel::Gt;
    case Rel::Le: return Rel::Ge;
    case Rel::Gt: return Rel::Lt;
    case Rel::Ge: return Rel::Le;
    default: return rel;
  }
}

// x REL v, for every x of the range, with v above the range: the same
// answers as x REL' hi. Everything is below v, nothing equals it.
constexpr Rel against_above(Rel rel) {
  switch (rel) {
    case Rel::Lt: case Rel::Le: case Rel::Ne: return Rel::Le;   // always true
    case Rel::Gt: case Rel::Ge: case Rel::Eq: return Rel::Gt;   // always false
  }
  QEL_UNREACHABLE();
}

// x REL v with v below the range: the same answers as x REL' lo.
constexpr Rel against_below(Rel rel) {
  switch (rel) {
    case Rel::Gt: case Rel::Ge: case Rel::Ne: return Rel::Ge;   // always true
    case Rel::Lt: case Rel::Le: case Rel::Eq: return Rel::Lt;   // always false
  }
  QEL_UNREACHABLE();
}

bool holds(Rel rel, Wide a, Wide b) {
  switch (rel) {
    case Rel::Eq: return kernel::cmp::holds<Rel::Eq>(a, b);
    case Rel::Ne: return kernel::cmp::holds<Rel::Ne>(a, b);
    case Rel::Lt: return kernel::cmp::holds<Rel::Lt>(a, b);
    case Rel::Le: return kernel::cmp::holds<Rel::Le>(a, b);
    case Rel::Gt: return kernel::cmp::holds<Rel::Gt>(a, b);
    case Rel::Ge: return kernel::cmp::holds<Rel::Ge>(a, b);
  }
  QEL_UNREACHABLE();
}

// A value inside a range, as the scalar the entry's type holds exactly: u64
// arrays take it unsigned (a signed int would send the pair to f64).
Scalar in_range_scalar(Wide v, const Range& range) {
  return range.u64 ? Scalar::UInt(static_cast<std::uint64_t>(v)) : Scalar::Int(static_cast<std::int64_t>(v));
}

}  // namespace

Result<ArrayStorageAny> compare(Rel rel, std::array<Operand, 2> operands) {
  const std::optional<Wide> ints[2] = {python_int(operands[0]), python_int(operands[1])};
  if (ints[0] && ints[1]) {
    // A bool constant of the broadcast shape.
    operands[0].as_scalar().value = Scalar::Bool(holds(rel, *ints[0], *ints[1]));
    return common::operand::into_array(std::move(operands[0]));
  }
  for (int side = 0; side < 2; ++side) {
    if (!ints[side]) continue;
    const std::optional<Range> range = integer_range(operands[1 - side]);
    if (!range) break;
    const Wide v = *ints[side];
    // Folded as `array REL v`, then told in the operands' own order.
    const Rel as_array_first = side == 1 ? rel : mirrored(rel);
    Rel folded = as_array_first;
    Wide replacement = v;
    if (v > range->hi) {
      folded = against_above(as_array_first);
      replacement = range->hi;
    } else if (v < range->lo) {
      folded = against_below(as_array_first);
      replacement = range->lo;
    }
    rel = side == 1 ? folded : mirrored(folded);
    operands[side].as_scalar().value = in_range_scalar(replacement, *range);
    break;
  }
  return table_of(rel)->dispatch_args(std::move(operands), {});
}

}  // namespace qel::ops::cmp

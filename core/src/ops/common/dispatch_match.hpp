// Matching of classified operands against dispatch signatures: the weak-scalar
// adjustment and the first-match rule, free of any storage.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "ops/common/dtype_promote.hpp"

namespace qel::ops::common::dispatch {

using dtype::DtypeScalarKind;
using dtype_promote::CastKind;
using dtype_promote::RankPrecision;

inline constexpr std::string_view NO_MATCH_MSG =
    "Op {} does not support operands with dtypes [{}]";

// One operand slot of a dispatch entry: how freely an operand may be cast
// into it, and the element kind the entry computes in.
struct SignatureSlot {
  CastKind cast = CastKind::None;
  DtypeScalarKind kind = DtypeScalarKind::Bool;
};

template <std::size_t N>
using Signature = std::array<SignatureSlot, N>;

// When every operand is a weak scalar, the non-bool ones are matched as 64-bit
// so an expression of Python scalars alone computes in 64-bit types; beside
// an array a weak scalar adopts the array's width.
template <std::size_t N>
std::array<RankPrecision, N> weak_adjusted(std::array<RankPrecision, N> classes) {
  for (const auto& c : classes)
    if (c.precision != dtype_promote::PRECISION_WEAK) return classes;
  for (auto& c : classes)
    if (c.rank != dtype_promote::RANK_BOOL) c.precision = dtype_promote::PRECISION_64;
  return classes;
}

// Whether a signature accepts every operand (already adjusted) under its
// slots' cast permissions; stops at the first refusal.
template <std::size_t N>
bool signature_accepts(const Signature<N>& signature,
                       const std::array<RankPrecision, N>& classes) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!dtype_promote::is_cast_allowed(signature[i].cast, classes[i].rank,
                                        classes[i].precision, signature[i].kind))
      return false;
  }
  return true;
}

// Index of the first entry whose signature accepts the operands (classified,
// not yet adjusted), or nothing. An operand of rank 5 matches no entry.
template <std::size_t N, typename Entries, typename GetSignature>
std::optional<std::size_t> first_match(const Entries& entries, GetSignature&& get_signature,
                                       const std::array<RankPrecision, N>& classes) {
  for (const auto& c : classes)
    if (c.rank >= dtype_promote::RANK_NOT_DISPATCHABLE) return std::nullopt;
  const auto adjusted = weak_adjusted(classes);
  std::size_t index = 0;
  for (const auto& entry : entries) {
    if (signature_accepts<N>(get_signature(entry), adjusted)) return index;
    ++index;
  }
  return std::nullopt;
}

// The no-match error (kind UnsupportedDtype), the operands named in order.
Error no_match_error(std::string_view op_name, std::span<const std::string> operand_names);

}  // namespace qel::ops::common::dispatch

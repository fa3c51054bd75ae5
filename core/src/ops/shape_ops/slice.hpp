// A sub-box view: per axis the positions start, start + step, ... below end.
// With unit steps a read only offsets the request and forwards it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ops/shape_ops/common.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops::slice {

using storage::any::ArrayStorageAny;

inline constexpr std::string_view ITEMS_MISMATCH_MSG = "slice has {} items but array has {} dims";
inline constexpr std::string_view OUT_OF_BOUNDS_MSG = "slice {} {} is out of bounds for axis with size {}";
inline constexpr std::string_view START_AFTER_END_MSG = "slice start {} must be <= end {}";
inline constexpr std::string_view STEP_MSG = "slice step {} is not supported (must be >= 1)";

// The resolved selection on one axis: 0 <= start <= end <= extent, step >= 1.
struct Resolved {
  std::uint64_t start;
  std::uint64_t end;
  std::int64_t step;
};

// The request for one axis; negative bounds count from the end.
struct DimSlice {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::int64_t step = 1;

  Result<Resolved> resolve(std::uint64_t extent) const;
};

using SliceSpec = util::ArrayVec<DimSlice, dimension::NDIM_MAX>;

class Slice final : public OwnLayoutNode<> {
 public:
  static Result<Slice> make(ArrayStorageAny source, const SliceSpec& spec);
  // Unit-step ranges already inside the source (what index parsing gives);
  // unsigned, so extents past 2^63 can be sliced.
  static Result<Slice> from_ranges(ArrayStorageAny source, std::span<const storage::core::Range> ranges);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;

  std::span<const Resolved> slices() const { return slices_.span(); }

 private:
  explicit Slice(ArrayStorageAny source) : OwnLayoutNode(std::move(source)) {}
  static Slice build(ArrayStorageAny source, const util::ArrayVec<Resolved, dimension::NDIM_MAX>& slices);
  Status read_stepped(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                      codec::ReadContext& ctx) const;

  util::ArrayVec<Resolved, dimension::NDIM_MAX> slices_;
  bool unit_steps_ = true;
};

}  // namespace qel::ops::shape_ops::slice

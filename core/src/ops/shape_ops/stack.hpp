// Arrays of one shape and dtype joined along a new axis.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "array.hpp"
#include "ops/shape_ops/common.hpp"
#include "ops/shape_ops/concatenate.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops::stack {

inline constexpr std::string_view ZERO_ARRAYS_MSG = "cannot stack zero arrays";
inline constexpr std::string_view AXIS_MSG = "axis out of bounds: axis {} >= array ndim {}";

// A lazy view holding the input arrays. Reads go to the inputs, and no joined copy is ever kept.
class Stack final : public storage::core::ArrayStorage {
 public:
  // The arrays must be non-empty and share the first one's shape and dtype. The axis must lie in
  // 0..ndim.
  static Result<Stack> make(std::vector<array::ArrayAny> arrays, std::uint64_t axis);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;
  std::span<const std::uint64_t> shape() const override { return shape_.span(); }
  // The first array stands for all, since make rejects any array whose dtype differs.
  const dtype::Dtype& dtype() const override { return arrays_.front().storage().dtype(); }
  storage::params::ArraySpec spec() const override {
    // The first array's settings are combined with the stacked block layout.
    return {arrays_.front().storage().spec().settings, block_shape_.span(), block_shape_tag_.span()};
  }
  void append_operands(std::vector<const storage::any::ArrayStorageAny*>& out) const override {
    // Operands are listed in stacking order, one per input.
    for (const array::ArrayAny& a : arrays_) out.push_back(&a.storage());
  }

 private:
  Stack(std::vector<array::ArrayAny> arrays, std::uint64_t axis) : arrays_(std::move(arrays)), axis_(axis) {}

  // The array at index k is the slice at position k along axis_. The list is never empty after
  // make, which front() relies on.
  std::vector<array::ArrayAny> arrays_;
  std::uint64_t axis_;
  // The first array's shape with the array count inserted at axis_.
  dimension::DimDyn shape_;
  BlockShape block_shape_;
  BlockShapeTags block_shape_tag_;
};

}  // namespace qel::ops::shape_ops::stack

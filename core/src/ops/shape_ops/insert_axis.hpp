// A view that adds axes of extent 1; reads drop their ranges and go to the
// source with the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ops/shape_ops/common.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops::insert_axis {

using storage::any::ArrayStorageAny;

inline constexpr std::string_view GAP_OUT_OF_BOUNDS_MSG =
    "axis {} out of bounds for array of ndim {} (gap indices must be in 0..={1})";

class InsertAxis final : public storage::core::ArrayStorage {
 public:
  // Gap g puts a new axis in front of source axis g (g = ndim: after the
  // last); equal gaps put several side by side. The gaps need not be sorted.
  static Result<InsertAxis> make(ArrayStorageAny source, std::span<const std::size_t> gaps);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;
  std::span<const std::uint64_t> shape() const override { return shape_.span(); }
  const dtype::Dtype& dtype() const override { return source_.dtype(); }
  storage::params::ArraySpec spec() const override {
    return own_spec(source_.spec(), block_shape_, block_shape_tag_);
  }

  const ArrayStorageAny& source() const { return source_; }

 private:
  explicit InsertAxis(ArrayStorageAny source) : source_(std::move(source)) {}

  ArrayStorageAny source_;
  dimension::DimDyn shape_;
  BlockShape block_shape_;
  BlockShapeTags block_shape_tag_;
  // For each source axis, the output axis that carries it.
  util::ArrayVec<std::uint8_t, dimension::NDIM_MAX> source_axis_positions_;
};

}  // namespace qel::ops::shape_ops::insert_axis

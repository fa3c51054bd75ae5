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

class InsertAxis final : public OwnLayoutNode<> {
 public:
  // Gap g puts a new axis in front of source axis g (g = ndim: after the
  // last); equal gaps put several side by side. The gaps need not be sorted.
  static Result<InsertAxis> make(ArrayStorageAny source, std::span<const std::size_t> gaps);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;

 private:
  explicit InsertAxis(ArrayStorageAny source) : OwnLayoutNode(std::move(source)) {}

  // For each source axis, the output axis that carries it.
  util::ArrayVec<std::uint8_t, dimension::NDIM_MAX> source_axis_positions_;
};

}  // namespace qel::ops::shape_ops::insert_axis

// A view that drops axes of extent 1; reads give them the range [0, 1) and
// go to the source with the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ops/shape_ops/common.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops::remove_axis {

using storage::any::ArrayStorageAny;

inline constexpr std::string_view AXIS_OUT_OF_BOUNDS_MSG =
    "axis {} out of bounds for array of ndim {} (axis indices must be in 0..{1})";
inline constexpr std::string_view DUPLICATE_AXIS_MSG = "duplicate axis {}";
inline constexpr std::string_view NOT_SIZE_ONE_MSG =
    "cannot remove axis {} with size {} (only size-1 axes can be removed)";

class RemoveAxis final : public OwnLayoutNode<> {
 public:
  // `axes` are source axis numbers; more than 8 is a broken invariant.
  static Result<RemoveAxis> make(ArrayStorageAny source, std::span<const std::size_t> axes);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;

 private:
  explicit RemoveAxis(ArrayStorageAny source) : OwnLayoutNode(std::move(source)) {}

  // For each output axis, the source axis it comes from.
  util::ArrayVec<std::uint8_t, dimension::NDIM_MAX> kept_axes_;
};

}  // namespace qel::ops::shape_ops::remove_axis

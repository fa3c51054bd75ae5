// A general transpose: output axis k is source axis axes[k]. A read reads the
// source box once and copies it with permuted strides.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ops/shape_ops/common.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops::permute_axes {

using storage::any::ArrayStorageAny;

inline constexpr std::string_view LENGTH_MSG = "axes length {} does not match array ndim {}";
inline constexpr std::string_view OUT_OF_BOUNDS_MSG = "axis {} out of bounds for array of ndim {}";
inline constexpr std::string_view DUPLICATE_MSG = "duplicate axis {} in axes {}";

class PermuteAxes final : public OwnLayoutNode<> {
 public:
  static Result<PermuteAxes> make(ArrayStorageAny source, std::span<const std::uint64_t> axes);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;

  std::span<const std::uint8_t> inverse_axes() const { return inverse_axes_.span(); }

 private:
  explicit PermuteAxes(ArrayStorageAny source) : OwnLayoutNode(std::move(source)) {}

  util::ArrayVec<std::uint8_t, dimension::NDIM_MAX> axes_;
  util::ArrayVec<std::uint8_t, dimension::NDIM_MAX> inverse_axes_;
};

}  // namespace qel::ops::shape_ops::permute_axes

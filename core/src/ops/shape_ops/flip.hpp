// A view that reverses the element order along some axes. A read reads the
// mirrored box once and copies it back to front.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ops/shape_ops/common.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops::flip {

using storage::any::ArrayStorageAny;

inline constexpr std::string_view OUT_OF_BOUNDS_MSG = "flip axis {} is out of bounds for array with ndim {}";
inline constexpr std::string_view DUPLICATE_MSG = "duplicate axis {} in flip";

class Flip final : public SourceLayoutNode<> {
 public:
  static Result<Flip> make(ArrayStorageAny source, std::span<const std::uint64_t> axes);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;

  std::span<const std::uint64_t> axes() const { return axes_.span(); }

 private:
  explicit Flip(ArrayStorageAny source) : SourceLayoutNode(std::move(source)) {}

  // Ascending, no repeats.
  util::ArrayVec<std::uint64_t, dimension::NDIM_MAX> axes_;
};

}  // namespace qel::ops::shape_ops::flip

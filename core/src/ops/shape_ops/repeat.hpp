// Repeat each element of one axis `repeats` times in place; the construction
// checks and the starting layout are tile's (multiplied_extent,
// MultipliedAxisNode).
#pragma once

#include <cstdint>
#include <span>

#include "ops/shape_ops/common.hpp"
#include "ops/shape_ops/tile.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops::repeat {

using storage::any::ArrayStorageAny;

class Repeat final : public MultipliedAxisNode {
 public:
  static Result<Repeat> make(ArrayStorageAny source, std::uint64_t repeats, std::uint64_t axis);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;

 private:
  using MultipliedAxisNode::MultipliedAxisNode;
};

}  // namespace qel::ops::shape_ops::repeat

// Repeat each element of one axis `repeats` times in place; the construction
// checks are tile's (multiplied_extent).
#pragma once

#include <cstdint>
#include <span>

#include "ops/shape_ops/common.hpp"
#include "ops/shape_ops/tile.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops::repeat {

using storage::any::ArrayStorageAny;

class Repeat final : public OwnLayoutNode<> {
 public:
  static Result<Repeat> make(ArrayStorageAny source, std::uint64_t repeats, std::uint64_t axis);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;

 private:
  explicit Repeat(ArrayStorageAny source) : OwnLayoutNode(std::move(source)) {}

  std::uint64_t axis_ = 0;
  std::uint64_t repeats_ = 0;
};

}  // namespace qel::ops::shape_ops::repeat

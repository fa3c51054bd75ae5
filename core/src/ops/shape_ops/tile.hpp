// Views that lengthen one axis by an integer factor: tile repeats the whole
// sequence (output i is source i mod n), repeat each element in place
// (output i is source i div repeats).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ops/shape_ops/common.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops {

// The checks tile and repeat share, in order, each message naming `op`:
// fewer than 8 axes (reads copy with one more), axis in range, extent times
// repeats within 64 bits. Gives the new extent.
Result<std::uint64_t> multiplied_extent(std::string_view op, const storage::any::ArrayStorageAny& source,
                                        std::uint64_t repeats, std::uint64_t axis);

// The layout tile and repeat start from: the source's shape and blocks with
// `axis` lengthened to `extent` (checked by multiplied_extent); each then
// sets the block along `axis` its own way.
class MultipliedAxisNode : public OwnLayoutNode<> {
 protected:
  MultipliedAxisNode(storage::any::ArrayStorageAny source, std::uint64_t repeats, std::uint64_t axis,
                     std::uint64_t extent);

  std::uint64_t axis_ = 0;
  std::uint64_t repeats_ = 0;
};

}  // namespace qel::ops::shape_ops

namespace qel::ops::shape_ops::tile {

using storage::any::ArrayStorageAny;

class Tile final : public MultipliedAxisNode {
 public:
  static Result<Tile> make(ArrayStorageAny source, std::uint64_t repeats, std::uint64_t axis);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;

 private:
  using MultipliedAxisNode::MultipliedAxisNode;
};

}  // namespace qel::ops::shape_ops::tile

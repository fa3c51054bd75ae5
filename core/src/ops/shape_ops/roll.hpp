// A view that shifts one axis cyclically: output element i is source element
// (i - shift) mod n. Reads that do not cross the wrap point are forwarded.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ops/shape_ops/common.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops::roll {

using storage::any::ArrayStorageAny;

inline constexpr std::string_view OUT_OF_BOUNDS_MSG = "roll axis {} is out of bounds for array with ndim {}";

class Roll final : public SourceLayoutNode<> {
 public:
  static Result<Roll> make(ArrayStorageAny source, std::int64_t shift, std::uint64_t axis);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;

  std::uint64_t shift() const { return shift_; }

 private:
  explicit Roll(ArrayStorageAny source) : SourceLayoutNode(std::move(source)) {}

  std::uint64_t axis_ = 0;
  // In [0, n); 0 for an empty axis.
  std::uint64_t shift_ = 0;
};

}  // namespace qel::ops::shape_ops::roll

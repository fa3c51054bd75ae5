// A view with a new shape over the same row-major element order. A read cuts
// the requested box into runs contiguous in that order and reads each run as
// the few row-major source boxes it covers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ops/shape_ops/common.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops::reshape {

using storage::any::ArrayStorageAny;

inline constexpr std::string_view CANNOT_RESHAPE_MSG = "cannot reshape array of shape {} into shape {}";

class Reshape final : public OwnLayoutNode<> {
 public:
  static Result<Reshape> make(ArrayStorageAny source, std::span<const std::uint64_t> new_shape);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;

 private:
  explicit Reshape(ArrayStorageAny source) : OwnLayoutNode(std::move(source)) {}
};

}  // namespace qel::ops::shape_ops::reshape

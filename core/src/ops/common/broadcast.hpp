// Operand broadcasting: the two operands of a two-operand operation are
// brought to one shape lazily. Scalars take the shape; arrays are wrapped in
// an insert-axis node (missing leading axes) under a broadcast node.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "dimension.hpp"
#include "ops/common/operand.hpp"

namespace qel::ops::common::broadcast {

using operand::Operand;

inline constexpr std::string_view INCOMPATIBLE_MSG = "operands could not be broadcast together";

// The right-aligned broadcast of two shapes, or the incompatibility error.
Result<dimension::DimDyn> broadcast_shapes(std::span<const std::uint64_t> a,
                                           std::span<const std::uint64_t> b);

// Both operands in argument order, at their common shape.
Result<std::array<Operand, 2>> broadcast_operands(std::array<Operand, 2> operands);

// One operand at `target`, which has at most 8 axes.
Result<Operand> broadcast_operand(Operand operand, std::span<const std::uint64_t> target);

}  // namespace qel::ops::common::broadcast

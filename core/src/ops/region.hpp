// The region checks that do not look at a buffer: number of axes, then per
// axis range order and bounds. Nodes that forward a request, and kernels that
// must size scratch memory from a region, run them first.
#pragma once

#include <cstdint>
#include <span>

#include "dtype.hpp"
#include "error.hpp"
#include "storage/core.hpp"

namespace qel::ops::region {

using storage::core::Range;

// The first two checks of the read request validation, with its messages.
Status check_region(std::span<const std::uint64_t> shape, std::span<const Range> region);

// Bytes of a dense box of the region's items, or the buffer-size error when
// that does not fit 64 bits (no buffer could ever match it).
Result<std::uint64_t> region_bytes(std::span<const Range> region, std::uint64_t out_len,
                                   const dtype::Dtype& dtype);

}  // namespace qel::ops::region

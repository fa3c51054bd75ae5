/*
 * Validates a region against a shape and sizes a dense buffer for it. check_region returns the
 * error of the first failing axis, and an empty range, with start equal to end, passes anywhere up
 * to the axis length.
 */
#include "ops/region.hpp"

#include "util/checked.hpp"
#include "util/fmt.hpp"

namespace qel::ops::region {

using namespace storage::core;

Status check_region(std::span<const std::uint64_t> shape, std::span<const Range> region) {
  if (region.size() != shape.size())
    return make_error(ErrorKind::InvalidIndex,
                      util::fmt::format(NDIM_MISMATCH_MSG, region.size(), shape.size()));
  for (std::size_t d = 0; d < shape.size(); ++d) {
    const Range& r = region[d];
    if (r.start > r.end)
      return make_error(ErrorKind::InvalidIndex, util::fmt::format(RANGE_REVERSED_MSG, r, d));
    if (r.end > shape[d])
      return make_error(ErrorKind::InvalidIndex,
                        util::fmt::format(RANGE_OUT_OF_BOUNDS_MSG, r, util::fmt::bracketed(shape), d));
  }
  return {};
}

Result<std::uint64_t> region_bytes(std::span<const Range> region, std::uint64_t out_len,
                                   const dtype::Dtype& dtype) {
  auto n = region_num_items(region);
  std::optional<std::uint64_t> bytes;
  // A missing item count, or its product with the itemsize overflowing, leaves bytes empty;
  // out_len only feeds the message. Example: [0,2) x [0,3) of f64 gives 6 * 8 = 48.
  if (n) bytes = util::checked_mul(*n, std::uint64_t{dtype.itemsize()});
  if (!bytes)
    return make_error(ErrorKind::InvalidBufferSize,
                      util::fmt::format(BUFFER_SIZE_OVERFLOW_MSG, out_len,
                                        util::fmt::bracketed(region), dtype));
  return *bytes;
}

}  // namespace qel::ops::region

/*
 * Builds a view rotating one axis by a shift reduced once in make to [0, n). read_data compares
 * the requested range on that axis with the shift: a range wholly at or after it, or wholly before
 * it, maps to one contiguous source range and is forwarded with the caller's buffer; a range
 * across it is read in two parts through read_part into matching slices of out.
 */
#include "ops/shape_ops/roll.hpp"

#include "util/nd_copy.hpp"

namespace qel::ops::shape_ops::roll {

Result<Roll> Roll::make(ArrayStorageAny source, std::int64_t shift, std::uint64_t axis) {
  const std::size_t ndim = source.ndim();
  if (axis >= ndim)
    return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(OUT_OF_BOUNDS_MSG, axis, ndim));
  const std::uint64_t n = source.shape()[axis];
  Roll node(std::move(source));
  node.axis_ = axis;
  if (n != 0) {
    // Euclidean remainder in unsigned arithmetic: n may exceed 2^63.
    if (shift >= 0) {
      node.shift_ = static_cast<std::uint64_t>(shift) % n;
    } else {
      // Negating shift + 1 keeps INT64_MIN from overflowing; e.g. n = 5, shift -7 gives back 2 and
      // shift_ 3.
      const std::uint64_t back = (static_cast<std::uint64_t>(-(shift + 1)) + 1) % n;
      node.shift_ = back == 0 ? 0 : n - back;
    }
  }
  return node;
}

Status Roll::read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                       codec::ReadContext& ctx) const {
  const dtype::Dtype& dt = dtype();
  const auto shape = source_.shape();
  QEL_TRY(storage::core::validate_read(shape, dt, region, out));
  const std::uint64_t n = shape[axis_];
  const std::uint64_t r = shift_;
  const std::uint64_t s = region[axis_].start;
  const std::uint64_t e = region[axis_].end;
  dimension::Region request = dimension::Region::from_slice(region);
  if (r <= s) {
    request[axis_] = {s - r, e - r};
    return source_.read_data(request.span(), out, ctx);
  }
  if (e <= r) {
    request[axis_] = {s + (n - r), e + (n - r)};
    return source_.read_data(request.span(), out, ctx);
  }
  // The request straddles the wrap point: the source's tail, then its head.
  const dimension::Strides dst_strides =
      util::nd_copy::row_major_strides(extents_of(region).span(), dt.itemsize());
  const auto stride_a = static_cast<std::uint64_t>(dst_strides[axis_]);
  codec::TmpBuf scratch = ctx.pool().get(0, dt.alignment());
  // Example: n = 5, shift 2, range [1, 4): source [4, 5) fills output 1, then source [0, 2) fills
  // outputs 2 and 3, starting r - s = 1 axis step into out.
  request[axis_] = {s + (n - r), n};
  QEL_TRY(read_part(source_, request.span(), scratch, out.data(), dst_strides.span(), ctx));
  request[axis_] = {0, e - r};
  return read_part(source_, request.span(), scratch, out.data() + (r - s) * stride_a, dst_strides.span(), ctx);
}

}  // namespace qel::ops::shape_ops::roll

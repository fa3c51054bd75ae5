/*
 * make checks that the inputs agree in rank, dtype and every extent but the joined axis, and
 * records each input's cumulative end along that axis. read_data uses those ends to find the
 * inputs a request overlaps, reads each overlapping slice through read_part into its offset in the
 * output, and shares one scratch buffer across the parts.
 */
#include "ops/shape_ops/concatenate.hpp"

#include <algorithm>

#include "util/nd_copy.hpp"

namespace qel::ops::shape_ops::concatenate {

Result<Concatenate> Concatenate::make(std::vector<array::ArrayAny> arrays, std::uint64_t axis) {
  if (arrays.empty()) return make_error(ErrorKind::InvalidShapeOperation, std::string(ZERO_ARRAYS_MSG));
  const auto& first = arrays.front().storage();
  const std::size_t ndim = first.ndim();
  if (axis >= ndim)
    return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(AXIS_MSG, axis, ndim));
  dimension::DimDyn running = first.dim();
  // The joined axis starts at 0 and grows by each input, the first included; the other axes are
  // compared against the first input's.
  running[axis] = 0;
  std::vector<std::uint64_t> offsets;
  offsets.reserve(arrays.size());
  for (const auto& input : arrays) {
    const auto& s = input.storage();
    bool same = s.ndim() == ndim;
    for (std::size_t i = 0; same && i < ndim; ++i) same = i == axis || s.shape()[i] == running[i];
    if (!same)
      return make_error(ErrorKind::InvalidShapeOperation,
                        util::fmt::format(DIFFERENT_SHAPES_MSG, running, s.dim()));
    if (s.dtype() != first.dtype())
      return make_error(ErrorKind::UnsupportedDtype,
                        util::fmt::format(DIFFERENT_DTYPES_MSG, first.dtype(), s.dtype()));
    const auto joined = util::checked_add(running[axis], s.shape()[axis]);
    if (!joined) return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(OVERFLOW_MSG, axis));
    running[axis] = *joined;
    // Example: axis extents 2, 3, 4 give offsets 2, 5, 9 and a joined extent of 9; a zero-length
    // input repeats the previous offset.
    offsets.push_back(*joined);
  }
  Concatenate node(std::move(arrays), axis);
  node.offsets_ = std::move(offsets);
  node.shape_ = running;
  return node;
}

Status Concatenate::read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                              codec::ReadContext& ctx) const {
  const dtype::Dtype& dt = dtype();
  QEL_TRY(storage::core::validate_read(shape_.span(), dt, region, out));
  if (any_empty(region)) return {};
  const std::size_t a = axis_;
  const std::uint64_t s = region[a].start;
  const std::uint64_t e = region[a].end;
  const dimension::Strides dst_strides =
      util::nd_copy::row_major_strides(extents_of(region).span(), dt.itemsize());
  const auto out_a = static_cast<std::uint64_t>(dst_strides[a]);
  // Empty to begin with; read_part grows it for parts not read in place.
  codec::TmpBuf scratch = ctx.pool().get(0, dt.alignment());

  dimension::Region request = dimension::Region::from_slice(region);
  // First input ending after s, skipping any that end at or before it, zero-length ones included.
  // Example: offsets 2, 5, 9 and axis range [3,7): k = 1 reads local [1,3) to output offset 0, k =
  // 2 reads [0,2) to offset 2 * out_a, then the loop ends.
  std::size_t k = static_cast<std::size_t>(std::upper_bound(offsets_.begin(), offsets_.end(), s) - offsets_.begin());
  for (; k < arrays_.size(); ++k) {
    const std::uint64_t begin = k == 0 ? 0 : offsets_[k - 1];
    if (begin >= e) break;
    const std::uint64_t lo = std::max(s, begin);
    const std::uint64_t hi = std::min(offsets_[k], e);
    request[a] = {lo - begin, hi - begin};
    std::uint8_t* dst = out.data() + (lo - s) * out_a;
    QEL_TRY(read_part(arrays_[k].storage(), request.span(), scratch, dst, dst_strides.span(), ctx));
  }
  return {};
}

}  // namespace qel::ops::shape_ops::concatenate

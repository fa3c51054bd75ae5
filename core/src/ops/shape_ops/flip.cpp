#include "ops/shape_ops/flip.hpp"

#include "util/nd_copy.hpp"

namespace qel::ops::shape_ops::flip {

Result<Flip> Flip::make(ArrayStorageAny source, std::span<const std::uint64_t> axes) {
  const std::size_t ndim = source.ndim();
  bool flipped[dimension::NDIM_MAX] = {};
  for (std::uint64_t a : axes) {
    if (a >= ndim) return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(OUT_OF_BOUNDS_MSG, a, ndim));
    if (flipped[a]) return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(DUPLICATE_MSG, a));
    flipped[a] = true;
  }
  Flip node(std::move(source));
  for (std::size_t i = 0; i < ndim; ++i)
    if (flipped[i]) node.axes_.push(i);
  return node;
}

Status Flip::read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                       codec::ReadContext& ctx) const {
  const dtype::Dtype& dt = dtype();
  const auto shape = source_.shape();
  QEL_TRY(storage::core::validate_read(shape, dt, region, out));
  if (any_empty(region)) return {};
  dimension::Region box = dimension::Region::from_slice(region);
  for (std::uint64_t a : axes_) box[a] = {shape[a] - region[a].end, shape[a] - region[a].start};
  codec::TmpBuf scratch = ctx.pool().get(out.size(), dt.alignment());
  QEL_TRY(source_.read_data(box.span(), scratch.span(), ctx));

  // The scratch and the output share their row-major strides; walking the
  // scratch from its mirrored corner with negated strides on the flipped
  // axes writes the output front to back in one copy.
  const dimension::DimDyn counts = extents_of(region);
  const dimension::Strides strides = util::nd_copy::row_major_strides(counts.span(), dt.itemsize());
  dimension::Strides src_strides = strides;
  std::uint64_t mirror = 0;
  for (std::uint64_t a : axes_) {
    // A count of 1 reverses nothing; its stride stays, so the copy can still
    // merge the trailing axes into one run.
    if (counts[a] == 1) continue;
    mirror += (counts[a] - 1) * static_cast<std::uint64_t>(strides[a]);
    src_strides[a] = -strides[a];
  }
  util::nd_copy::nd_copy(scratch.data() + mirror, out.data(), counts.span(), src_strides.span(), strides.span(),
                         dt.itemsize());
  return {};
}

}  // namespace qel::ops::shape_ops::flip

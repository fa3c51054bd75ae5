/*
 * Builds a transposing view where output axis k shows source axis axes[k]. make checks that axes
 * is a permutation of 0..ndim-1 and records it, its inverse and the permuted layout; read_data
 * maps the request into source order, reads that box into pooled scratch and copies it out with
 * permuted strides.
 */
#include "ops/shape_ops/permute_axes.hpp"

#include "util/nd_copy.hpp"

namespace qel::ops::shape_ops::permute_axes {

Result<PermuteAxes> PermuteAxes::make(ArrayStorageAny source, std::span<const std::uint64_t> axes) {
  const std::size_t n = source.ndim();
  if (axes.size() != n)
    return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(LENGTH_MSG, axes.size(), n));
  bool seen[dimension::NDIM_MAX] = {};
  for (std::uint64_t a : axes) {
    if (a >= n) return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(OUT_OF_BOUNDS_MSG, a, n));
    if (seen[a])
      return make_error(ErrorKind::InvalidShapeOperation,
                        util::fmt::format(DUPLICATE_MSG, a, util::fmt::bracketed(axes)));
    seen[a] = true;
  }
  PermuteAxes node(std::move(source));
  const auto src_shape = node.source_.shape();
  const auto src_block = node.source_.block_shape();
  const auto src_tags = node.source_.block_shape_tag();
  node.inverse_axes_ = util::ArrayVec<std::uint8_t, dimension::NDIM_MAX>::filled(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t a = axes[k];
    node.axes_.push(static_cast<std::uint8_t>(a));
    // inverse_axes_[a] is the output axis showing source axis a; it is set by index, hence the
    // zero-filled start.
    node.inverse_axes_[a] = static_cast<std::uint8_t>(k);
    node.shape_.push(src_shape[a]);
    node.block_shape_.push(src_block[a]);
    node.block_shape_tag_.push(src_tags[a]);
  }
  return node;
}

Status PermuteAxes::read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                              codec::ReadContext& ctx) const {
  const dtype::Dtype& dt = dtype();
  QEL_TRY(storage::core::validate_read(shape_.span(), dt, region, out));
  const std::size_t n = region.size();
  dimension::Region box;
  // Box axis i is source axis i with the range of output axis inverse_axes_[i]: the request in
  // source order, with the same element count.
  for (std::size_t i = 0; i < n; ++i) box.push(region[inverse_axes_[i]]);
  codec::TmpBuf scratch = ctx.pool().get(out.size(), dt.alignment());
  QEL_TRY(source_.read_data(box.span(), scratch.span(), ctx));
  const dimension::Strides box_strides =
      util::nd_copy::row_major_strides(extents_of(box.span()).span(), dt.itemsize());
  dimension::Strides src_strides;
  // Example: axes {1, 0}, a 3x2 source, one-byte items, full read: scratch strides are (2, 1), so
  // src_strides are (1, 2) against dst_strides (3, 1).
  for (std::size_t k = 0; k < n; ++k) src_strides.push(box_strides[axes_[k]]);
  const dimension::DimDyn requested = extents_of(region);
  const dimension::Strides dst_strides = util::nd_copy::row_major_strides(requested.span(), dt.itemsize());
  util::nd_copy::nd_copy(scratch.data(), out.data(), requested.span(), src_strides.span(), dst_strides.span(),
                         dt.itemsize());
  return {};
}

}  // namespace qel::ops::shape_ops::permute_axes

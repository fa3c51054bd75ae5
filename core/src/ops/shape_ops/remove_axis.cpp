/*
 * Builds a view that hides chosen extent-1 axes of a source and serves reads by restoring them as
 * [0, 1) before passing the region and the caller's buffer to the source. make rejects axis
 * numbers out of range, repeated or not of extent 1, then copies the remaining axes' layout in
 * source order.
 */
#include "ops/shape_ops/remove_axis.hpp"

#include "storage/core.hpp"

namespace qel::ops::shape_ops::remove_axis {

Result<RemoveAxis> RemoveAxis::make(ArrayStorageAny source, std::span<const std::size_t> axes) {
  const auto list = util::ArrayVec<std::size_t, dimension::NDIM_MAX>::from_iter(axes);
  const std::size_t n = source.ndim();
  const auto src_shape = source.shape();
  bool removed[dimension::NDIM_MAX] = {};
  for (std::size_t a : list) {
    if (a >= n)
      return make_error(ErrorKind::InvalidShapeOperation,
                        format_repeat_second(AXIS_OUT_OF_BOUNDS_MSG, a, n));
    if (removed[a])
      return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(DUPLICATE_AXIS_MSG, a));
    removed[a] = true;
    if (src_shape[a] != 1)
      return make_error(ErrorKind::InvalidShapeOperation,
                        util::fmt::format(NOT_SIZE_ONE_MSG, a, src_shape[a]));
  }
  RemoveAxis node(std::move(source));
  const auto kept_shape = node.source_.shape();
  const auto src_block = node.source_.block_shape();
  const auto src_tags = node.source_.block_shape_tag();
  for (std::size_t i = 0; i < n; ++i) {
    if (removed[i]) continue;
    node.shape_.push(kept_shape[i]);
    node.block_shape_.push(src_block[i]);
    node.block_shape_tag_.push(src_tags[i]);
    // Filled in ascending i, so kept_axes_ is ascending and output axes keep the source order.
    node.kept_axes_.push(static_cast<std::uint8_t>(i));
  }
  return node;
}

Status RemoveAxis::read_data(std::span<const storage::core::Range> region,
                             std::span<std::uint8_t> out, codec::ReadContext& ctx) const {
  QEL_TRY(storage::core::validate_region(shape_.span(), region));
  dimension::Region source_region =
      dimension::Region::filled(source_.ndim(), storage::core::Range{0, 1});
  for (std::size_t i = 0; i < kept_axes_.size(); ++i) source_region[kept_axes_[i]] = region[i];
  return source_.read_data(source_region.span(), out, ctx);
}

}  // namespace qel::ops::shape_ops::remove_axis

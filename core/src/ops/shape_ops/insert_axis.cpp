/*
 * Builds a view that inserts extent-1 axes into a source's shape and forwards reads after dropping
 * those axes' ranges. make checks the gaps, sorts them and fills the output layout and
 * source_axis_positions_ in one walk over the output axes; read_data uses those positions to pick
 * the source ranges out of a request.
 */
#include "ops/shape_ops/insert_axis.hpp"

#include <algorithm>

#include "storage/core.hpp"

namespace qel::ops::shape_ops::insert_axis {

Result<InsertAxis> InsertAxis::make(ArrayStorageAny source, std::span<const std::size_t> gaps) {
  const std::size_t n = source.ndim();
  const std::size_t total = n + gaps.size();
  QEL_TRY(dimension::check_max_ndim(total));
  for (std::size_t g : gaps) {
    if (g > n)
      return make_error(ErrorKind::InvalidShapeOperation,
                        format_repeat_second(GAP_OUT_OF_BOUNDS_MSG, g, n));
  }
  util::ArrayVec<std::size_t, dimension::NDIM_MAX> sorted = util::ArrayVec<std::size_t, dimension::NDIM_MAX>::from_iter(gaps);
  // Sorting lets one pass place every gap; equal gaps land on consecutive output axes because gap
  // j is shifted by j.
  std::sort(sorted.begin(), sorted.end());

  InsertAxis node(std::move(source));
  const auto src_shape = node.source_.shape();
  const auto src_block = node.source_.block_shape();
  const auto src_tags = node.source_.block_shape_tag();
  // Walk the output axes: gap j (sorted) lands at output position g_j + j.
  std::size_t next_gap = 0;
  std::size_t src_axis = 0;
  for (std::size_t out_axis = 0; out_axis < total; ++out_axis) {
    // Example: two source axes, gaps {2, 0} sort to {0, 2}; output axes 0 and 3 are new, while 1
    // and 2 carry source axes 0 and 1.
    if (next_gap < sorted.size() && sorted[next_gap] + next_gap == out_axis) {
      node.shape_.push(1);
      node.block_shape_.push(1);
      node.block_shape_tag_.push(BlockShapeTag::Any);
      ++next_gap;
    } else {
      node.shape_.push(src_shape[src_axis]);
      node.block_shape_.push(src_block[src_axis]);
      node.block_shape_tag_.push(src_tags[src_axis]);
      node.source_axis_positions_.push(static_cast<std::uint8_t>(out_axis));
      ++src_axis;
    }
  }
  QEL_ASSERT(src_axis == n && next_gap == sorted.size());
  return node;
}

Status InsertAxis::read_data(std::span<const storage::core::Range> region,
                             std::span<std::uint8_t> out, codec::ReadContext& ctx) const {
  QEL_TRY(storage::core::validate_region(shape_.span(), region));
  for (const auto& r : region)
    if (r.is_empty()) return {};
  dimension::Region source_region;
  // Inserted axes have extent 1, so their validated, non-empty ranges are [0, 1); dropping them
  // keeps the element count and order, and so the caller's buffer fits.
  for (std::uint8_t pos : source_axis_positions_) source_region.push(region[pos]);
  return source_.read_data(source_region.span(), out, ctx);
}

}  // namespace qel::ops::shape_ops::insert_axis

/*
 * Tile builds a lazy view that repeats a source's whole extent along one axis: output position i
 * reads source position i mod n. multiplied_extent checks the axis, the axis count and the
 * product, and MultipliedAxisNode copies the source layout with the lengthened axis. read_data
 * chooses among a direct forward, two sub-reads, and a single period read that is then copied out
 * several times.
 */
#include "ops/shape_ops/tile.hpp"

#include <algorithm>

#include "util/nd_copy.hpp"

namespace qel::ops::shape_ops {

namespace {
constexpr std::string_view NDIM_MSG =
    "{} requires ndim < NDIM_MAX ({}); got {} (one extra axis is used internally during reads)";
constexpr std::string_view AXIS_MSG = "{} axis {} is out of bounds for array with ndim {}";
constexpr std::string_view OVERFLOW_MSG = "{} overflow: shape[{}] ({}) * repeats ({}) exceeds u64";
}  // namespace

Result<std::uint64_t> multiplied_extent(std::string_view op, const storage::any::ArrayStorageAny& source,
                                        std::uint64_t repeats, std::uint64_t axis) {
  const std::size_t ndim = source.ndim();
  // A read may copy with one axis more than the source has, so a source already at the limit is
  // refused.
  if (ndim >= dimension::NDIM_MAX)
    return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(NDIM_MSG, op, dimension::NDIM_MAX, ndim));
  if (axis >= ndim)
    return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(AXIS_MSG, op, axis, ndim));
  const std::uint64_t n = source.shape()[axis];
  // A product that overflows yields an empty result, which is reported with the operand values.
  // Zero repeats gives extent 0.
  const auto extent = util::checked_mul(n, repeats);
  if (!extent)
    return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(OVERFLOW_MSG, op, axis, n, repeats));
  return *extent;
}

MultipliedAxisNode::MultipliedAxisNode(storage::any::ArrayStorageAny source, std::uint64_t repeats,
                                       std::uint64_t axis, std::uint64_t extent)
    : OwnLayoutNode(std::move(source)), axis_(axis), repeats_(repeats) {
  // The source is read through source_, the base's copy, because `source` was moved from above.
  shape_ = source_.dim();
  shape_[axis] = extent;
  block_shape_ = storage::params::BlockShape::from_slice(source_.block_shape());
  block_shape_tag_ = BlockShapeTags::from_slice(source_.block_shape_tag());
}

}  // namespace qel::ops::shape_ops

namespace qel::ops::shape_ops::tile {

Result<Tile> Tile::make(ArrayStorageAny source, std::uint64_t repeats, std::uint64_t axis) {
  const std::uint64_t extent = QEL_TRY(multiplied_extent("tile", source, repeats, axis));
  Tile node(std::move(source), repeats, axis, extent);
  // The whole tiled axis becomes one block, with its length clamped to 1..2^32-1 so that it fits
  // the 32-bit block field.
  node.block_shape_[axis] = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(extent, 1, 4294967295u));
  node.block_shape_tag_[axis] = BlockShapeTag::Any;
  return node;
}

Status Tile::read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                       codec::ReadContext& ctx) const {
  const dtype::Dtype& dt = dtype();
  QEL_TRY(storage::core::validate_read(shape_.span(), dt, region, out));
  // A source extent of 0 gives an output extent of 0, so any read along that axis is empty and
  // stops here before the `% n` below.
  if (any_empty(region)) return {};
  const std::size_t a = axis_;
  const std::uint64_t n = source_.shape()[a];
  const std::uint64_t t = region[a].start;
  const std::uint64_t u = region[a].len();
  const std::uint64_t r0 = t % n;
  dimension::Region request = dimension::Region::from_slice(region);
  // If the range does not wrap, it is forwarded as is. For example, with n=5, start 7 and length
  // 3, r0=2 and 3 <= 5-2, so the source range [2,5) is read directly into `out`.
  if (u <= n - r0) {
    request[a] = {r0, r0 + u};
    return source_.read_data(request.span(), out, ctx);
  }
  const dimension::DimDyn counts = extents_of(region);
  const dimension::Strides dst_strides = util::nd_copy::row_major_strides(counts.span(), dt.itemsize());
  const auto out_a = static_cast<std::uint64_t>(dst_strides[a]);
  const std::uint64_t head = n - r0;
  // If the range wraps once, there are two reads. For example, with n=5, start 3 and length 4,
  // head=2: source [3,5) fills the first two positions and source [0,2) fills the rest, starting
  // at byte 2*out_a.
  if (u <= n) {
    codec::TmpBuf scratch = ctx.pool().get(0, dt.alignment());
    request[a] = {r0, n};
    QEL_TRY(read_part(source_, request.span(), scratch, out.data(), dst_strides.span(), ctx));
    request[a] = {0, u - head};
    return read_part(source_, request.span(), scratch, out.data() + head * out_a, dst_strides.span(), ctx);
  }

  // More than one period: read one whole period, then copy the head, all
  // full periods at once (an outer axis of source stride 0), and the tail.
  request[a] = {0, n};
  // Scratch holds exactly one period with the region's other extents.
  const std::uint64_t bytes = QEL_TRY(storage::core::region_bytes(request.span(), 0, dt));
  codec::TmpBuf scratch = ctx.pool().get(bytes, dt.alignment());
  QEL_TRY(source_.read_data(request.span(), scratch.span(), ctx));
  dimension::DimDyn period = counts;
  period[a] = n;
  const dimension::Strides src_strides = util::nd_copy::row_major_strides(period.span(), dt.itemsize());
  const auto src_a = static_cast<std::uint64_t>(src_strides[a]);
  const std::size_t itemsize = dt.itemsize();

  dimension::DimDyn box = counts;
  box[a] = head;
  // The head is the rest of the first period, taken from offset r0 in the period.
  util::nd_copy::nd_copy(scratch.data() + r0 * src_a, out.data(), box.span(), src_strides.span(),
                         dst_strides.span(), itemsize);
  // For example, with n=4, start 1 and length 12: r0=1 and head=3, so rest=9, full=2 and tail=1.
  // Output positions 0..2 are the head, 3..10 are two periods, and 11 is the tail.
  const std::uint64_t rest = u - head;
  const std::uint64_t full = rest / n;
  const std::uint64_t tail = rest % n;
  if (full >= 1) {
    dimension::DimDyn wide;
    dimension::Strides wide_src;
    dimension::Strides wide_dst;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      // The extra axis goes just before `a`. Its source stride of 0 rereads the same period, and
      // its destination stride of n*out_a moves one period forward.
      if (i == a) {
        wide.push(full);
        wide_src.push(0);
        wide_dst.push(static_cast<std::int64_t>(n * out_a));
      }
      wide.push(i == a ? n : counts[i]);
      wide_src.push(src_strides[i]);
      wide_dst.push(dst_strides[i]);
    }
    util::nd_copy::nd_copy(scratch.data(), out.data() + head * out_a, wide.span(), wide_src.span(),
                           wide_dst.span(), itemsize);
  }
  if (tail > 0) {
    box[a] = tail;
    // The tail is the start of a period, so it copies from the beginning of scratch.
    util::nd_copy::nd_copy(scratch.data(), out.data() + (head + full * n) * out_a, box.span(),
                           src_strides.span(), dst_strides.span(), itemsize);
  }
  return {};
}

}  // namespace qel::ops::shape_ops::tile

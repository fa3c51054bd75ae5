/*
 * Builds a view repeating each element along one axis R times in place. make widens the block on
 * that axis; read_data maps the output range [s, e) to source elements [s / R, ceil(e / R)), reads
 * that box into pooled scratch once and fans it into out in up to three copies: a partial first
 * element, whole middle elements, a partial last element.
 */
#include "ops/shape_ops/repeat.hpp"

#include <algorithm>

#include "util/nd_copy.hpp"

namespace qel::ops::shape_ops::repeat {

Result<Repeat> Repeat::make(ArrayStorageAny source, std::uint64_t repeats, std::uint64_t axis) {
  const std::uint64_t extent = QEL_TRY(multiplied_extent("repeat", source, repeats, axis));
  Repeat node(std::move(source), repeats, axis, extent);
  constexpr std::uint64_t U32_MAX = 4294967295u;
  const std::uint64_t b = node.block_shape_[axis];
  const std::uint64_t r = std::min(repeats, U32_MAX);
  const std::uint64_t p = std::min(b * r, U32_MAX);  // both below 2^32: no wrap
  // Example: block 4, repeats 3 and extent 30 give min(30, 12) = 12; an extent of 0 is raised to
  // 1.
  node.block_shape_[axis] = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min({extent, U32_MAX, p})));
  if (node.block_shape_tag_[axis] == BlockShapeTag::Any && b == 1) node.block_shape_tag_[axis] = BlockShapeTag::MultipleOf;
  return node;
}

Status Repeat::read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                         codec::ReadContext& ctx) const {
  const dtype::Dtype& dt = dtype();
  QEL_TRY(storage::core::validate_read(shape_.span(), dt, region, out));
  if (any_empty(region)) return {};
  const std::size_t a = axis_;
  const std::uint64_t R = repeats_;
  const std::uint64_t s = region[a].start;
  const std::uint64_t e = region[a].end;
  const std::uint64_t i0 = s / R;
  const std::uint64_t i1 = util::checked::ceil_div(e, R);
  // Output index i shows source index i / R; e.g. R = 3 and [2, 10) need source [0, 4), so k = 4.
  const std::uint64_t k = i1 - i0;
  dimension::Region request = dimension::Region::from_slice(region);
  request[a] = {i0, i1};
  const std::uint64_t bytes = QEL_TRY(storage::core::region_bytes(request.span(), 0, dt));
  codec::TmpBuf scratch = ctx.pool().get(bytes, dt.alignment());
  QEL_TRY(source_.read_data(request.span(), scratch.span(), ctx));
  const std::size_t itemsize = dt.itemsize();
  const dimension::DimDyn counts = extents_of(region);
  dimension::DimDyn src_counts = counts;
  src_counts[a] = k;
  const dimension::Strides src_strides = util::nd_copy::row_major_strides(src_counts.span(), itemsize);
  const dimension::Strides dst_strides = util::nd_copy::row_major_strides(counts.span(), itemsize);
  const auto src_a = static_cast<std::uint64_t>(src_strides[a]);
  const auto out_a = static_cast<std::uint64_t>(dst_strides[a]);

  // Scratch elements j0..j1 each written for repeat positions q0..q1.
  auto copy = [&](std::uint64_t j0, std::uint64_t j1, std::uint64_t q0, std::uint64_t q1) {
    if (j0 == j1 || q0 == q1) return;
    dimension::DimDyn box;
    dimension::Strides from;
    dimension::Strides to;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (i == a) {
        box.push(j1 - j0);
        from.push(static_cast<std::int64_t>(src_a));
        // Axis a becomes two dimensions: one per scratch element, advancing R output positions,
        // and one per repeat, rereading the same element with stride 0.
        to.push(static_cast<std::int64_t>(R * out_a));
        box.push(q1 - q0);
        from.push(0);
        to.push(static_cast<std::int64_t>(out_a));
      } else {
        box.push(counts[i]);
        from.push(src_strides[i]);
        to.push(dst_strides[i]);
      }
    }
    util::nd_copy::nd_copy(scratch.data() + j0 * src_a, out.data() + ((i0 + j0) * R + q0 - s) * out_a, box.span(),
                           from.span(), to.span(), itemsize);
  };
  const std::uint64_t h = s % R;
  // h is the first requested repeat of the first element, l the requested repeats of the last, in
  // 1..R; in the example h = 2 and l = 1 give copies of 1, 6 and 1 elements at output offsets 0, 1
  // and 7.
  const std::uint64_t l = e - R * (i1 - 1);
  if (k == 1) {
    copy(0, 1, h, l);
    return {};
  }
  std::uint64_t f = 0;
  if (h > 0) {
    copy(0, 1, h, R);
    f = 1;
  }
  const std::uint64_t g = l < R ? k - 1 : k;
  if (f < g) copy(f, g, 0, R);
  if (l < R) copy(k - 1, k, 0, l);
  return {};
}

}  // namespace qel::ops::shape_ops::repeat

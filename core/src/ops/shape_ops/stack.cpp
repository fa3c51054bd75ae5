/*
 * Stack builds a lazy view that joins equal-shaped arrays along a new axis. make checks the inputs
 * against the first array and derives the output shape and block layout from it. read_data splits
 * a request into one sub-read per selected input, each placed at its own offset in the output.
 */
#include "ops/shape_ops/stack.hpp"

#include "util/nd_copy.hpp"

namespace qel::ops::shape_ops::stack {

Result<Stack> Stack::make(std::vector<array::ArrayAny> arrays, std::uint64_t axis) {
  // An empty list is rejected before front() is used below.
  if (arrays.empty()) return make_error(ErrorKind::InvalidShapeOperation, std::string(ZERO_ARRAYS_MSG));
  const auto& first = arrays.front().storage();
  // Every other array is compared to the first, so a mismatch reports the first array's value
  // against the offending one.
  for (std::size_t k = 1; k < arrays.size(); ++k) {
    const auto& s = arrays[k].storage();
    if (s.dim() != first.dim())
      return make_error(ErrorKind::InvalidShapeOperation,
                        util::fmt::format(DIFFERENT_SHAPES_MSG, first.dim(), s.dim()));
    if (s.dtype() != first.dtype())
      return make_error(ErrorKind::UnsupportedDtype,
                        util::fmt::format(DIFFERENT_DTYPES_MSG, first.dtype(), s.dtype()));
  }
  const std::size_t ndim = first.ndim();
  // The axis may equal ndim, which puts the new axis last. For example, stacking arrays of shape
  // (2, 4) at axis 2 gives shape (2, 4, k).
  if (axis > ndim) return make_error(ErrorKind::InvalidShapeOperation, util::fmt::format(AXIS_MSG, axis, ndim));
  // The output has one more axis than the inputs, so that count must stay within the limit.
  QEL_TRY(dimension::check_max_ndim(ndim + 1));
  Stack node(std::move(arrays), axis);
  const auto& src = node.arrays_.front().storage();
  node.shape_ = src.dim();
  node.block_shape_ = BlockShape::from_slice(src.block_shape());
  node.block_shape_tag_ = BlockShapeTags::from_slice(src.block_shape_tag());
  // The new axis has one position per input array and a block length of 1, so each block lies
  // inside a single input.
  node.shape_.insert(axis, node.arrays_.size());
  node.block_shape_.insert(axis, 1);
  node.block_shape_tag_.insert(axis, BlockShapeTag::Any);
  return node;
}

Status Stack::read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                        codec::ReadContext& ctx) const {
  const dtype::Dtype& dt = dtype();
  QEL_TRY(storage::core::validate_read(shape_.span(), dt, region, out));
  // Returning here also keeps the loop below from running over an empty range.
  if (any_empty(region)) return {};
  const std::size_t a = axis_;
  // The request of every input: the region without the new axis.
  dimension::Region request;
  // The input arrays lack the stacked axis, so it is dropped from the request.
  for (std::size_t i = 0; i < region.size(); ++i)
    if (i != a) request.push(region[i]);
  const dimension::Strides dst_strides =
      util::nd_copy::row_major_strides(extents_of(region).span(), dt.itemsize());
  // This is the byte distance in `out` between consecutive inputs. For 3 arrays of shape (2, 4)
  // with 4-byte items stacked at axis 0, the region [1,3)x[0,2)x[0,4) has strides (32, 16, 4).
  // Array 1 is then written at byte 0 and array 2 at byte 32.
  const auto out_a = static_cast<std::uint64_t>(dst_strides[a]);
  dimension::Strides part_dst;
  for (std::size_t i = 0; i < region.size(); ++i)
    if (i != a) part_dst.push(dst_strides[i]);
  // One scratch buffer is shared by the reads of every selected input.
  codec::TmpBuf scratch = ctx.pool().get(0, dt.alignment());
  for (std::uint64_t k = region[a].start; k < region[a].end; ++k) {
    // Input k goes to the slot of its position relative to the region start, not to its absolute
    // index.
    std::uint8_t* dst = out.data() + (k - region[a].start) * out_a;
    QEL_TRY(read_part(arrays_[k].storage(), request.span(), scratch, dst, part_dst.span(), ctx));
  }
  return {};
}

}  // namespace qel::ops::shape_ops::stack

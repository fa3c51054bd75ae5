/*
 * Backs the two-operand node with its exact shape check and its in-place read, which fills the
 * output with `a`, reads `b` into one scratch buffer, then runs the lane routine with the output
 * serving as both first input and destination.
 */
#include "ops/op2.hpp"

#include <algorithm>

#include "util/fmt.hpp"

namespace qel::ops::op2 {

Status check_same_shape(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  // Equality is element by element and length by length, so [3,1] against [3,4] is a mismatch.
  if (std::ranges::equal(a, b)) return {};
  return make_error(ErrorKind::InvalidArgument,
                    util::fmt::format(SHAPE_MISMATCH_MSG, util::fmt::bracketed(a), util::fmt::bracketed(b)));
}

namespace detail {

Status read_in_place(const storage::core::ArrayStorage& a, const storage::core::ArrayStorage& b,
                     std::uint16_t b_itemsize, const dtype::Dtype& out_dtype,
                     std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                     codec::ReadContext& ctx, typed_read::LaneRoutine routine) {
  // The checks of the shared frame, in its order.
  QEL_TRY(storage::core::validate_region(a.shape(), region));
  QEL_TRY(storage::core::region_bytes(region, out.size(), out_dtype));
  const std::uint64_t n = *storage::core::region_num_items(region);
  QEL_TRY(storage::core::validate_kernel_output(n, out_dtype, out));
  // `a` lands straight in the output, which becomes the routine's first input below.
  QEL_TRY(a.read_data(region, out, ctx));
  codec::TmpBuf scratch = QEL_TRY(storage::core::default_read_data(b, region, ctx));
  QEL_ASSERT(scratch.size() == n * b_itemsize);
  // The first input and the destination share one address, so each lane is overwritten after it is
  // read.
  const std::uint8_t* inputs[2] = {out.data(), scratch.data()};
  routine.run(routine.state, inputs, out.data(), n);
  return {};
}

}  // namespace detail

}  // namespace qel::ops::op2

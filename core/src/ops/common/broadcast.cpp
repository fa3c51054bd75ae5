/*
 * Brings the two operands of a two-operand operation to one shape without copying data.
 * broadcast_shapes computes the right-aligned common shape, and broadcast_operands computes it
 * from both operands before passing each to broadcast_operand. A scalar just takes the target
 * shape. An array is wrapped in a Broadcast node, padded first by an InsertAxis node unless it has
 * more axes than the target.
 */
#include "ops/common/broadcast.hpp"

#include <algorithm>
#include <memory>

#include "ops/shape_ops/broadcast.hpp"
#include "ops/shape_ops/insert_axis.hpp"

namespace qel::ops::common::broadcast {

using shape_ops::broadcast::Broadcast;
using shape_ops::insert_axis::InsertAxis;
using storage::any::ArrayStorageAny;

Result<dimension::DimDyn> broadcast_shapes(std::span<const std::uint64_t> a,
                                           std::span<const std::uint64_t> b) {
  const std::size_t r = std::max(a.size(), b.size());
  // More than NDIM_MAX axes panics instead of returning an error.
  if (r > dimension::NDIM_MAX) dimension::ndim_panic(r);
  dimension::DimDyn out = dimension::DimDyn::filled(r, 1);
  // k counts axes from the right, and a shorter shape reads 1 past its start; e.g. (3,1) with (4)
  // gives t=1,s=4 then t=3,s=1, so out is (3,4).
  for (std::size_t k = 1; k <= r; ++k) {
    const std::uint64_t t = k <= a.size() ? a[a.size() - k] : 1;
    const std::uint64_t s = k <= b.size() ? b[b.size() - k] : 1;
    std::uint64_t v;
    // Equal sizes, or a size-1 axis in b, keep a's size; a 0 combines only with 0 or 1, giving 0.
    if (t == s || s == 1) {
      v = t;
    } else if (t == 1) {
      v = s;
    } else {
      return make_error(ErrorKind::InvalidShapeOperation, std::string(INCOMPATIBLE_MSG));
    }
    out[r - k] = v;
  }
  return out;
}

Result<std::array<Operand, 2>> broadcast_operands(std::array<Operand, 2> operands) {
  const dimension::DimDyn target =
      QEL_TRY(broadcast_shapes(operands[0].shape(), operands[1].shape()));
  Operand first = QEL_TRY(broadcast_operand(std::move(operands[0]), target.span()));
  Operand second = QEL_TRY(broadcast_operand(std::move(operands[1]), target.span()));
  return std::array<Operand, 2>{std::move(first), std::move(second)};
}

Result<Operand> broadcast_operand(Operand operand, std::span<const std::uint64_t> target) {
  if (target.size() > dimension::NDIM_MAX) dimension::ndim_panic(target.size());
  if (!operand.is_array()) {
    // A scalar has no storage yet, so taking the shape is enough; it is spread over that shape
    // when it becomes an array.
    operand.as_scalar().shape = dimension::DimDyn(target);
    return operand;
  }
  ArrayStorageAny handle = std::move(operand.as_array());
  const std::size_t e = handle.ndim();
  const std::size_t m = target.size();
  // With more axes than the target no padding applies, and Broadcast::make decides whether the
  // shape is accepted.
  if (m < e) {
    auto node = QEL_TRY(Broadcast<ArrayStorageAny>::make(std::move(handle), target));
    return Operand::array(ArrayStorageAny(std::make_shared<const Broadcast<ArrayStorageAny>>(std::move(node))));
  }
  // m - e gap positions of 0 add the missing leading axes; e.g. shape (4) against (3,4) becomes
  // (1,4) before broadcasting.
  const util::ArrayVec<std::size_t, dimension::NDIM_MAX> gaps =
      util::ArrayVec<std::size_t, dimension::NDIM_MAX>::filled(m - e, 0);
  // Padding is taken as unable to fail here, while the Broadcast step's error is returned to the
  // caller.
  InsertAxis padded = expect(InsertAxis::make(std::move(handle), gaps.span()), "operand padding");
  auto node = QEL_TRY(Broadcast<InsertAxis>::make(std::move(padded), target));
  return Operand::array(
      ArrayStorageAny(std::make_shared<const Broadcast<InsertAxis>>(std::move(node))));
}

}  // namespace qel::ops::common::broadcast

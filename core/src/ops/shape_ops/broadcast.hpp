// A view that stretches length-1 axes to larger extents without copying the
// source: a stretched axis is read once and repeated by a zero stride.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ops/shape_ops/common.hpp"
#include "ops/shape_ops/insert_axis.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops::broadcast {

using storage::any::ArrayStorageAny;

inline constexpr std::string_view NDIM_MISMATCH_MSG =
    "broadcast new_shape has {} dims but array has {} dims";
inline constexpr std::string_view CANNOT_BROADCAST_DIM_MSG =
    "cannot broadcast dim {} from length {} to length {}";

// Sources at most this large that are computed rather than stored are read
// whole once per read (the first window of a walk) and kept in the read
// context until the read ends: every window of a consumer asks a broadcast
// for the same source box, and recomputing, say, a column mean over the
// whole array for each window would cost a pass per window. Once the memos
// of the read fill ReadContext::MEMO_BUDGET, a source is read per request.
inline constexpr std::uint64_t MEMO_MAX_BYTES = 4u << 20;

// S is a handle, or an insert-axis node held by value (operand broadcasting
// pads with leading axes first).
template <typename S>
class Broadcast final : public OwnLayoutNode<S> {
 public:
  static Result<Broadcast> make(S source, std::span<const std::uint64_t> new_shape);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;
  std::span<const bool> broadcast_axes() const { return broadcast_axes_.span(); }
  bool identity() const { return identity_; }

 private:
  explicit Broadcast(S source) : OwnLayoutNode<S>(std::move(source)) {}

  // The whole source as kept for the read in progress, reading it first if
  // this read has not yet; null when no walk is in progress or the read's
  // memos have no room for it.
  Result<const std::uint8_t*> memo_bytes(codec::ReadContext& ctx) const;

  using OwnLayoutNode<S>::source_;
  using OwnLayoutNode<S>::shape_;  // the new shape
  using OwnLayoutNode<S>::block_shape_;
  using OwnLayoutNode<S>::block_shape_tag_;
  util::ArrayVec<bool, dimension::NDIM_MAX> broadcast_axes_;
  bool identity_ = true;
  bool memo_ = false;  // false: the source is read per request
};

extern template class Broadcast<ArrayStorageAny>;
extern template class Broadcast<insert_axis::InsertAxis>;

}  // namespace qel::ops::shape_ops::broadcast

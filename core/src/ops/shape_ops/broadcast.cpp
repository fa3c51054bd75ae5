/*
 * Implements the broadcast view. make checks that every axis either keeps its length or stretches
 * from 1, records which axes stretch and the block layout of the new shape, and decides once
 * whether the source is worth a memo. read_data shrinks the request to a source box, gets its
 * bytes from the read context's memo or a pooled scratch read, and copies them out with zero
 * strides on the stretched axes. A node with no stretched axis forwards each read unchanged.
 */
#include "ops/shape_ops/broadcast.hpp"

#include <algorithm>
#include <optional>

#include "codec/tmp_buffer_pool.hpp"
#include "storage/core.hpp"
#include "util/nd_copy.hpp"

namespace qel::ops::shape_ops::broadcast {

namespace {

const storage::any::ArrayStorageAny& stored_source(const storage::any::ArrayStorageAny& s) { return s; }
// An insert-axis source is judged by the handle it wraps.
const storage::any::ArrayStorageAny& stored_source(const insert_axis::InsertAxis& s) { return s.source(); }

// Small and computed: a source the node keeps once read. Stored sources
// (compressed blocks, NumPy memory) read cheaply enough again.
template <typename S>
bool worth_memo(const S& source) {
  const std::uint64_t itemsize = source.dtype().itemsize();
  const auto count = element_count(source.shape());
  // Dividing the limit instead of multiplying count by itemsize avoids overflow; for f64 the limit
  // is 524288 elements. Empty or uncountable sources are never memoised.
  if (!count || *count == 0 || itemsize == 0 || *count > MEMO_MAX_BYTES / itemsize) return false;
  return stored_source(source).computed();
}

}  // namespace

template <typename S>
Result<Broadcast<S>> Broadcast<S>::make(S source, std::span<const std::uint64_t> new_shape) {
  const auto src_shape = source.shape();
  // Axis counts must already match; no leading axes are added here.
  if (new_shape.size() != src_shape.size())
    return make_error(ErrorKind::InvalidShapeOperation,
                      util::fmt::format(NDIM_MISMATCH_MSG, new_shape.size(), src_shape.size()));
  for (std::size_t i = 0; i < new_shape.size(); ++i) {
    if (new_shape[i] != src_shape[i] && src_shape[i] != 1)
      return make_error(ErrorKind::InvalidShapeOperation,
                        util::fmt::format(CANNOT_BROADCAST_DIM_MSG, i, src_shape[i], new_shape[i]));
  }
  Broadcast node(std::move(source));
  const auto spec = node.source_.spec();
  for (std::size_t i = 0; i < new_shape.size(); ++i) {
    // A length-1 axis kept at length 1 is not stretched, so it keeps the source's block layout.
    const bool stretched = new_shape[i] != node.source_.shape()[i];
    node.broadcast_axes_.push(stretched);
    if (stretched) {
      node.identity_ = false;
      // A stretched axis is one block spanning its whole new extent, clamped into 1..4294967295 to
      // fit u32; a new extent of 0 gives 1.
      node.block_shape_.push(static_cast<std::uint32_t>(
          std::clamp<std::uint64_t>(new_shape[i], 1, 4294967295u)));
      node.block_shape_tag_.push(BlockShapeTag::Any);
    } else {
      node.block_shape_.push(spec.block_shape[i]);
      node.block_shape_tag_.push(spec.block_shape_tag[i]);
    }
  }
  node.shape_ = dimension::DimDyn(new_shape);
  node.memo_ = !node.identity_ && worth_memo(node.source_);
  return node;
}

template <typename S>
Result<const std::uint8_t*> Broadcast<S>::memo_bytes(codec::ReadContext& ctx) const {
  // Null sends read_data to its per-request scratch path.
  if (ctx.walk() == nullptr) return nullptr;
  if (const util::AlignedBytes* kept = ctx.memo(this)) return kept->data();
  const dtype::Dtype& dt = this->dtype();
  const dimension::Region whole = dimension::full_region(source_.shape());
  // The whole source's byte size; the out_len of 0 only appears in an overflow message.
  const std::uint64_t bytes = QEL_TRY(storage::core::region_bytes(whole.span(), 0, dt));
  if (!ctx.memo_fits(static_cast<std::size_t>(bytes))) return nullptr;
  util::AlignedBytes buf(static_cast<std::size_t>(bytes), dt.alignment());
  buf.resize(static_cast<std::size_t>(bytes));
  QEL_TRY(source_.read_data(whole.span(), buf.span(), ctx));
  // Memos kept while the source was read may have filled the budget.
  const util::AlignedBytes* kept = ctx.keep_memo(this, std::move(buf));
  // On null the caller falls back to reading the box into scratch.
  return kept == nullptr ? nullptr : kept->data();
}

template <typename S>
Status Broadcast<S>::read_data(std::span<const storage::core::Range> region,
                               std::span<std::uint8_t> out, codec::ReadContext& ctx) const {
  // Identity forwards without validating here; the source receives the same request.
  if (identity_) return source_.read_data(region, out, ctx);
  const dtype::Dtype& dt = this->dtype();
  QEL_TRY(storage::core::validate_read(shape_.span(), dt, region, out));

  dimension::Region source_box;
  for (std::size_t i = 0; i < region.size(); ++i)
    source_box.push(broadcast_axes_[i] ? storage::core::Range{0, 1} : region[i]);
  // The source box's elements: inside the memo, laid out as the whole
  // source, or read into scratch, laid out as the box itself.
  const std::uint8_t* from = nullptr;
  dimension::Strides src_strides;
  std::optional<codec::TmpBuf> scratch;
  if (memo_) from = QEL_TRY(memo_bytes(ctx));
  if (from != nullptr) {
    src_strides = util::nd_copy::row_major_strides(source_.shape(), dt.itemsize());
    // Moves to the box's first element inside the whole-source layout; stretched axes start at 0
    // and add nothing.
    for (std::size_t i = 0; i < region.size(); ++i) from += source_box[i].start * src_strides[i];
  } else {
    // A stretched axis requested empty still reads one element of the
    // source, so the box is sized on its own.
    const std::uint64_t bytes = QEL_TRY(storage::core::region_bytes(source_box.span(), out.size(), dt));
    scratch.emplace(ctx.pool().get(bytes, dt.alignment()));
    QEL_TRY(source_.read_data(source_box.span(), scratch->span(), ctx));
    from = scratch->data();
    src_strides = util::nd_copy::row_major_strides(extents_of(source_box.span()).span(), dt.itemsize());
  }
  for (std::size_t i = 0; i < region.size(); ++i)
    if (broadcast_axes_[i]) src_strides[i] = 0;
  const dimension::DimDyn requested = extents_of(region);
  const dimension::Strides dst_strides = util::nd_copy::row_major_strides(requested.span(), dt.itemsize());
  util::nd_copy::nd_copy(from, out.data(), requested.span(), src_strides.span(), dst_strides.span(),
                         dt.itemsize());
  return {};
}

// Explicit instances matching the extern declarations of Broadcast.
template class Broadcast<ArrayStorageAny>;
template class Broadcast<insert_axis::InsertAxis>;

}  // namespace qel::ops::shape_ops::broadcast

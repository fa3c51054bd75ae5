// Compaction: any storage read window by window, cut into blocks of a tuned
// shape and encoded, into a new compressed array in memory or into any
// block-table builder (an archive writer).
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "codec/encoder.hpp"
#include "codec/read_context.hpp"
#include "storage/any.hpp"
#include "storage/block.hpp"
#include "storage/compressed.hpp"

namespace qel::storage::compact {

using any::ArrayStorageAny;

inline constexpr std::string_view BLOCK_ITEMS_OVERFLOW_MSG =
    "block_shape {} has more than 4294967295 items per block";
inline constexpr std::string_view BLOCK_BYTES_TOO_LARGE_MSG =
    "block_shape {} with dtype {} makes blocks of {} bytes; a block must stay below 4294967296 bytes";
inline constexpr std::string_view BLOCK_COUNT_OVERFLOW_MSG =
    "array shape {} with block_shape {} has more than 2^64 blocks";

// Fills every field that `params` leave unset from the source's spec: codec,
// block shape, block-shape tags, block size, read size.
void override_from_storage(params::ArrayParams& params, const ArrayStorageAny& source);

// What one compaction settles before it reads anything: the tuned block
// layout, the encoder and the window grid.
struct CompactionPlan {
  dimension::DimDyn shape;
  params::BlockShape block_shape;
  std::uint32_t block_size;        // items per block
  std::uint64_t block_bytes;       // bytes per block before encoding
  std::uint64_t nblocks;
  dimension::DimDyn blocks_per_axis;
  dimension::DimDyn block_number_strides;
  dimension::DimDyn window_blocks;  // window shape in blocks
  dimension::DimDyn window_items;   // window shape in items
  codec::EncoderParams codec;
  codec::Encoder encoder;

  // The dtype and filters a decoder of these blocks needs.
  block::DecoderSettings decoder_settings(const dtype::Dtype& dtype) const;
};

// Completes and tunes `params` in place (they stay completed whatever
// happens later), checks the block arithmetic and makes the encoder.
Result<CompactionPlan> plan_compaction(const ArrayStorageAny& source,
                                       params::ArrayParams& params);

// Reads the source window by window and hands every block, zero-filled
// beyond the array's edge and encoded, to the builder under its row-major
// number. Blocks arrive window by window, not in number order.
Status compact_blocks(CompactionPlan& plan, const ArrayStorageAny& source, codec::ReadContext& ctx,
                      block::BlockTableBuilder& builder);

// The compaction pipeline over any builder. `start(plan)` makes the builder
// (a Result); it may write whatever precedes the blocks (an archive's
// headers). Returns what the builder's `finalize() &&` returns.
template <typename Start>
using StartedBuilder = typename std::invoke_result_t<Start&, CompactionPlan&>::value_type;

template <typename Start>
auto compact_into_builder(const ArrayStorageAny& source, params::ArrayParams& params,
                          codec::ReadContext& ctx, Start&& start)
    -> decltype(std::declval<StartedBuilder<Start>&&>().finalize()) {
  CompactionPlan plan = QEL_TRY(plan_compaction(source, params));
  StartedBuilder<Start> builder = QEL_TRY(start(plan));
  QEL_TRY(compact_blocks(plan, source, ctx, builder));
  return std::move(builder).finalize();
}

// Compaction into a new compressed array in memory; `params` are completed
// and tuned in place and become the result's spec.
Result<compressed::Compact> compact_with(const ArrayStorageAny& source, params::ArrayParams& params,
                                         codec::ReadContext& ctx);

}  // namespace qel::storage::compact

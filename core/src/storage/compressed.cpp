#include "storage/compressed.hpp"

#include "codec/decoder.hpp"
#include "codec/filter/byte_shuffle.hpp"
#include "util/checked.hpp"
#include "util/fmt.hpp"
#include "util/iter/block.hpp"
#include "util/iter/nd.hpp"
#include "util/iter/strides.hpp"
#include "util/nd_copy.hpp"

namespace qel::storage::compressed {

using util::iter::NdIter;
using util::iter::NdIterExtBlockOffsetSize;
using util::iter::NdIterExtStridesOffset;

Result<BlockGrid> block_grid(std::span<const std::uint64_t> shape,
                             std::span<const std::uint32_t> block_shape, const dtype::Dtype& dtype) {
  QEL_ASSERT(block_shape.size() >= shape.size());
  BlockGrid grid{dimension::DimDyn::filled(shape.size(), 0), dtype.itemsize()};
  for (std::size_t k = 0; k < shape.size(); ++k) {
    const std::uint64_t b = block_shape[k];
    QEL_ASSERT(b > 0);
    grid.bpa[k] = util::checked::ceil_div(shape[k], b);
    auto bytes = util::checked_mul(grid.block_bytes, b);
    if (!bytes) {
      return make_error(ErrorKind::InvalidArgument,
                        util::fmt::format(BLOCK_TOO_LARGE_MSG, util::fmt::bracketed(block_shape), dtype));
    }
    grid.block_bytes = *bytes;
  }
  return grid;
}

// Block `index` as the read context's cache holds it, when it was decoded
// there lately (empty otherwise); partial reads of large blocks thus decode
// each block once per pass rather than once per window. `len` is what the
// table's blocks take in the cache.
static std::span<const std::uint8_t> cached_block(const block::BlockTableView& table, std::uint64_t index,
                                                  std::uint64_t len, codec::ReadContext& ctx) {
  auto hit = ctx.block_cache().find(table.id, index);
  if (hit.size() == len && len != 0) return hit;
  return {};
}

// Block `index` decoded into the read context's cache: its items, or with
// `planes` only decompressed, its byte-shuffled planes as stored.
static Result<std::span<const std::uint8_t>> decode_to_cache(const block::BlockTableView& table,
                                                             std::uint64_t index, std::uint64_t block_bytes,
                                                             bool planes, codec::ReadContext& ctx) {
  codec::BlockCache& cache = ctx.block_cache();
  const std::size_t slot = cache.claim(block_bytes, ctx.walk() != nullptr);
  if (planes) {
    const std::span<const std::uint8_t> stored = QEL_TRY(table.stored_block(index));
    codec::Decoder dec(ctx, table.decoder->dtype, table.decoder->filters.span());
    QEL_TRY(dec.decompress_into(stored, cache.bytes(slot)));
  } else {
    QEL_TRY(table.read_block(index, cache.bytes(slot), ctx));
  }
  cache.commit(slot, table.id, index);
  return std::span<const std::uint8_t>(cache.bytes(slot));
}

// Whether the table's blocks are byte-shuffled and nothing else, with items
// of more than one byte and blocks of `block_bytes`: then unshuffle_box can
// undo the filter on its own.
static bool unshuffles_in_place(const block::BlockTableView& table, std::uint64_t block_bytes) {
  const auto filters = table.decoder->filters.span();
  const std::uint64_t itemsize = table.decoder->dtype.itemsize();
  return filters.size() == 1 && filters[0] == codec::filter::Filter::ByteShuffle && itemsize > 1 &&
         block_bytes == std::uint64_t{table.block_size} * itemsize;
}

// Unshuffles the box of `sizes` items whose first item is `first` in a
// block's byte-shuffled `planes` (item strides `bstride` in bytes) straight
// into the box at the start of `dst` (byte strides `ostride`), one run of
// the trailing axes both hold contiguously at a time.
static void unshuffle_box(std::span<const std::uint8_t> planes, std::uint64_t itemsize, std::uint64_t first,
                          std::span<const std::uint64_t> sizes, std::span<const std::int64_t> bstride,
                          std::span<const std::int64_t> ostride, std::span<std::uint8_t> dst) {
  const std::size_t n = sizes.size();
  for (std::uint64_t s : sizes) {
    if (s == 0) return;
  }
  const auto m = util::nd_copy::merge_contiguous_trailing_axes(sizes, bstride, ostride, itemsize);
  const std::size_t outer = n - m.merged;
  const std::uint64_t plane = planes.size() / itemsize, run = m.chunk / itemsize;
  std::uint64_t index_of[dimension::NDIM_MAX] = {};
  std::uint64_t item = first, off = 0;
  while (true) {
    codec::filter::byte_shuffle::unshuffle_part(planes, plane, item, dst.subspan(off, m.chunk), itemsize, run);
    // The odometer over the outer axes, last fastest.
    std::size_t j = outer;
    while (j-- > 0 && index_of[j] + 1 == sizes[j]) {
      item -= index_of[j] * (static_cast<std::uint64_t>(bstride[j]) / itemsize);
      off -= index_of[j] * static_cast<std::uint64_t>(ostride[j]);
      index_of[j] = 0;
    }
    if (j == static_cast<std::size_t>(-1)) break;
    ++index_of[j];
    item += static_cast<std::uint64_t>(bstride[j]) / itemsize;
    off += static_cast<std::uint64_t>(ostride[j]);
  }
}

// During a walk whose read in progress is `region`, drops the cached blocks
// of this table that no later read of the walk touches.
static void drop_passed_blocks(const block::BlockTableView& table, std::span<const std::uint64_t> shape,
                               std::span<const std::uint32_t> block_shape, std::span<const std::uint64_t> bpa,
                               std::span<const core::Range> region, codec::ReadContext& ctx) {
  const codec::Walk* walk = ctx.walk();
  if (walk == nullptr || !walk->is_current(shape, region)) return;
  const std::size_t n = shape.size();
  ctx.block_cache().drop_if(table.id, [&](std::uint64_t number) {
    std::uint64_t lo[dimension::NDIM_MAX], hi[dimension::NDIM_MAX];
    for (std::size_t k = n; k-- > 0;) {
      const std::uint64_t coord = number % bpa[k];
      number /= bpa[k];
      lo[k] = coord * block_shape[k];
      hi[k] = std::min(shape[k], lo[k] + block_shape[k]);
    }
    return walk->is_passed(std::span<const std::uint64_t>(lo, n), std::span<const std::uint64_t>(hi, n));
  });
}

// During a walk, tells the cache how large a row of this table's blocks is
// that the walk comes back to: when the region cuts the blocks along an axis,
// the walk's later reads go on through the blocks it touches there, across
// every block along the axes after it (the rest of a row of blocks).
static void hold_row(const block::BlockTableView& table, std::span<const std::uint64_t> shape,
                     std::span<const std::uint32_t> block_shape, std::span<const std::uint64_t> bpa,
                     std::uint64_t block_bytes, std::span<const core::Range> region,
                     std::span<const std::uint64_t> first, std::span<const std::uint64_t> last,
                     codec::ReadContext& ctx) {
  if (ctx.walk() == nullptr) return;
  const std::size_t n = shape.size();
  std::size_t cut = 0;
  while (cut < n && region[cut].start % block_shape[cut] == 0 &&
         (region[cut].end % block_shape[cut] == 0 || region[cut].end == shape[cut]))
    ++cut;
  if (cut == n) return;
  std::uint64_t bytes = block_bytes;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t blocks = k <= cut ? last[k] - first[k] : bpa[k];
    bytes = util::checked_mul(bytes, blocks).value_or(UINT64_MAX);
  }
  ctx.block_cache().hold_row(table.id, bytes);
}

Status read_region(const block::BlockTableView& table, std::span<const std::uint64_t> shape,
                   std::span<const std::uint32_t> block_shape, std::span<const std::uint64_t> bpa,
                   std::uint64_t block_bytes, std::span<const core::Range> region,
                   std::span<std::uint8_t> out, codec::ReadContext& ctx) {
  const dtype::Dtype& dtype = table.decoder->dtype;
  QEL_TRY(core::validate_read(shape, dtype, region, out));
  const std::size_t n = shape.size();
  if (n == 0) return table.read_block(0, out, ctx);

  // The box of blocks the region touches, and whether it is one whole block.
  dimension::DimDyn first, last, starts, ends, bs;
  bool whole = true;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t s = region[k].start, e = region[k].end, b = block_shape[k];
    const std::uint64_t f = s / b;
    const std::uint64_t l = s == e ? f : util::checked::ceil_div(e, b);
    whole = whole && l == f + 1 && s == f * b && e % b == 0;
    first.push(f);
    last.push(l);
    starts.push(s);
    ends.push(e);
    bs.push(b);
  }
  drop_passed_blocks(table, shape, block_shape, bpa, region, ctx);
  hold_row(table, shape, block_shape, bpa, block_bytes, region, first.span(), last.span(), ctx);
  if (whole) {
    std::uint64_t number = 0;
    for (std::size_t k = 0; k < n; ++k) number = number * bpa[k] + first[k];
    return table.read_block(number, out, ctx);
  }

  const std::uint64_t itemsize = dtype.itemsize();
  const dimension::DimDyn extents = dimension::region_extent(dimension::Region::from_slice(region));
  const dimension::Strides ostride = util::nd_copy::row_major_strides(extents.span(), itemsize);
  const dimension::Strides bstride = util::nd_copy::row_major_strides(bs.span(), itemsize);
  dimension::DimDyn nstride = dimension::DimDyn::filled(n, 1);
  for (std::size_t k = n - 1; k-- > 0;) nstride[k] = nstride[k + 1] * bpa[k + 1];
  std::uint64_t base = 0;
  for (std::size_t k = 0; k < n; ++k) base += first[k] * nstride[k];

  NdIter it(first.span(), last.span());
  if (!it.is_in_progress()) return {};
  NdIterExtStridesOffset number(base, nstride.span());
  NdIterExtBlockOffsetSize overlap(it, starts.span(), ends.span(), bs.span());
  // A block lies in the output as one run of bytes when the region holds all
  // of it and the output's strides match the block's on every axis longer
  // than one item: whole rows of full width, say.
  bool runs = true;
  for (std::size_t k = 0; k < n; ++k) runs = runs && (bs[k] == 1 || ostride[k] == bstride[k]);
  // Byte-shuffled blocks are unshuffled straight into place, which saves
  // the copy from a decoded block: one the region holds whole from the
  // decoder's scratch, others from their planes kept in the cache, so each
  // window unshuffles only its own part.
  const bool planes = unshuffles_in_place(table, block_bytes);
  while (true) {
    QEL_TRY(ctx.check_interrupt());
    std::uint64_t src_off = 0, dst_off = 0;
    bool whole_block = true;
    for (std::size_t k = 0; k < n; ++k) {
      src_off += overlap.offset(k) * static_cast<std::uint64_t>(bstride[k]);
      dst_off += (overlap.lo(k) - starts[k]) * static_cast<std::uint64_t>(ostride[k]);
      whole_block = whole_block && overlap.size(k) == bs[k];
    }
    std::span<const std::uint8_t> block = cached_block(table, number.offset(), block_bytes, ctx);
    if (block.empty() && whole_block && runs) {
      // Decoded straight into place: every byte written once, no copy.
      QEL_ASSERT(dst_off <= out.size() && block_bytes <= out.size() - dst_off);
      QEL_TRY(table.read_block(number.offset(), out.subspan(dst_off, block_bytes), ctx));
    } else {
      if (block.empty() && whole_block && planes) {
        QEL_ASSERT(dst_off <= out.size());
        const std::span<const std::uint8_t> stored = QEL_TRY(table.stored_block(number.offset()));
        codec::Decoder dec(ctx, dtype, table.decoder->filters.span());
        block = QEL_TRY(dec.decompress_only(stored, block_bytes));
      } else if (block.empty()) {
        block = QEL_TRY(decode_to_cache(table, number.offset(), block_bytes, planes, ctx));
      }
      if (planes) {
        unshuffle_box(block, itemsize, src_off / itemsize, overlap.sizes(), bstride.span(), ostride.span(),
                      out.subspan(dst_off));
      } else {
        util::nd_copy::nd_copy(block.data() + src_off, out.data() + dst_off, overlap.sizes(),
                               bstride.span(), ostride.span(), itemsize);
      }
    }
    auto axis = it.step();
    if (!axis) break;
    number.advance(it, *axis);
    overlap.advance(it, *axis);
  }
  return {};
}

}  // namespace qel::storage::compressed

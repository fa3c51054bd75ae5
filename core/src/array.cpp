#include "array.hpp"

#include <algorithm>

#include "storage/compressed.hpp"
#include "util/checked.hpp"
#include "util/nd_copy.hpp"

namespace qel::array {

using dimension::DimDyn;
using dimension::Range;
using util::checked::ceil_div;

Status to_ndarray_buf(const ArrayAny& array, std::span<const Range> region, std::span<std::uint8_t> out,
                      codec::ReadContext& ctx) {
  const ArrayStorageAny& storage = array.storage();
  const dtype::Dtype& dtype = storage.dtype();
  QEL_TRY(storage::core::validate_read(storage.shape(), dtype, region, out));
  // The read budget divides by the item size.
  QEL_TRY(dtype::check_itemsize_nonzero(dtype));
  const std::uint64_t itemsize = dtype.itemsize();
  const std::uint64_t nitems = *storage::core::region_num_items(region);
  const std::uint64_t budget = std::max<std::uint64_t>(1, storage.settings().read_size / itemsize);
  // A compressed leaf reads the whole region at once: each block it touches
  // is decoded once and lands in `out` with one copy at most, where windows
  // would stage every byte through the scratch buffer.
  if (nitems <= budget || storage.as_compact()) return storage.read_data(region, out, ctx);

  const std::size_t n = region.size();
  DimDyn extent, starts, ends, first, last;
  for (const Range& r : region) {
    extent.push(r.len());
    starts.push(r.start);
    ends.push(r.end);
  }
  const auto w = storage.spec().read_shape_heuristic_with_scale_order(extent.span(), storage.shape(),
                                                                       dtype.itemsize(), Range{0, n});
  for (std::size_t k = 0; k < n; ++k) {
    first.push(starts[k] / w[k]);
    last.push(ceil_div(ends[k], w[k]));
  }
  const dimension::Strides ostride = util::nd_copy::row_major_strides(extent.span(), itemsize);
  codec::TmpBuf scratch = ctx.pool().get(0, dtype.alignment());
  // The windows go tile by tile over the node's blocks: a row of windows
  // across tall blocks would touch a whole row of them, more than the block
  // cache keeps, and decode every block again for each row of windows;
  // tile by tile each block is decoded once and one block per compressed
  // operand is live. Windows wider than a block make one tile each.
  const auto block_shape = storage.spec().block_shape;
  QEL_ASSERT(block_shape.size() >= n);
  DimDyn tile;
  for (std::size_t k = 0; k < n; ++k) tile.push(std::max<std::uint64_t>(1, block_shape[k]));
  codec::WalkHint walk(codec::WalkHint::Axes::from_slice(storage.shape()), starts, ends,
                       codec::WalkHint::Axes::from_slice(w.span()), tile, first);
  // The windows of the tile holding window `j`, from `j` on.
  auto run_end = [&](std::size_t k, std::uint64_t j) {
    const unsigned __int128 next = (static_cast<unsigned __int128>(walk.tile_of(k, j)) + 1) * tile[k];
    const unsigned __int128 past = (next + w[k] - 1) / w[k];
    return past < last[k] ? static_cast<std::uint64_t>(past) : last[k];
  };
  DimDyn run_lo = first, run_hi;
  for (std::size_t k = 0; k < n; ++k) run_hi.push(run_end(k, first[k]));
  // Compressed arrays below that are asked for these very windows keep only
  // the blocks later windows still need.
  codec::ReadContext::WalkScope walking(ctx, walk);
  dimension::Region window = dimension::Region::filled(n, Range{});
  DimDyn sizes = DimDyn::filled(n, 0);
  while (true) {
    QEL_TRY(ctx.check_interrupt());
    std::uint64_t dst_off = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const auto [lo, hi] = walk.current_items(k);
      window[k] = Range{lo, hi};
      sizes[k] = hi - lo;
      dst_off += (lo - starts[k]) * static_cast<std::uint64_t>(ostride[k]);
    }
    scratch.bytes().set_len_growing(util::nd_copy::box_bytes(sizes.span(), itemsize));
    QEL_TRY(storage.read_data(window.span(), scratch.span(), ctx));
    const dimension::Strides wstride = util::nd_copy::row_major_strides(sizes.span(), itemsize);
    util::nd_copy::nd_copy(scratch.data(), out.data() + dst_off, sizes.span(), wstride.span(), ostride.span(),
                           itemsize);
    // The next window of this tile, else the first of the next tile.
    std::size_t k = n;
    while (k-- > 0) {
      if (++walk.current[k] < run_hi[k]) break;
      walk.current[k] = run_lo[k];
    }
    if (k != static_cast<std::size_t>(-1)) continue;
    k = n;
    while (k-- > 0) {
      if (run_hi[k] < last[k]) {
        run_lo[k] = run_hi[k];
        run_hi[k] = run_end(k, run_lo[k]);
        break;
      }
      run_lo[k] = first[k];
      run_hi[k] = run_end(k, first[k]);
    }
    if (k == static_cast<std::size_t>(-1)) break;
    for (std::size_t a = 0; a < n; ++a) walk.current[a] = run_lo[a];
  }
  return {};
}

}  // namespace qel::array

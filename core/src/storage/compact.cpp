#include "storage/compact.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/checked.hpp"
#include "util/fmt.hpp"
#include "util/iter/block.hpp"
#include "util/iter/nd.hpp"
#include "util/iter/strides.hpp"
#include "util/nd_copy.hpp"
#include "util/scale_read_shape.hpp"

namespace qel::storage::compact {

using dimension::DimDyn;
using dimension::Range;
using storage::params::ArrayParams;
using util::checked::ceil_div;
using util::fmt::bracketed;
using util::fmt::format;
using util::iter::NdIter;
using util::iter::NdIterExtBlockOffsetSize;
using util::iter::NdIterExtStridesOffset;

namespace {

constexpr std::uint64_t BLOCK_BYTES_LIMIT = std::uint64_t{1} << 32;

}  // namespace

void override_from_storage(ArrayParams& params, const ArrayStorageAny& source) {
  const storage::params::ArraySpecSettings& settings = source.settings();
  if (!params.codec) params.codec = settings.codec;
  // The source's tags describe the source's block shape. A block shape the
  // caller gives without tags is meant as it stands (tuning takes untagged
  // axes as fixed); under a NumPy source's "any" tags it would be re-chosen.
  const bool inherit_block_shape = !params.block_shape;
  if (inherit_block_shape) params.block_shape = storage::params::BlockShape::from_slice(source.block_shape());
  if (!params.block_shape_tag && inherit_block_shape) {
    params.block_shape_tag = storage::params::BlockShapeTags::from_slice(source.block_shape_tag());
  }
  if (!params.block_size) params.block_size = settings.block_size;
  if (!params.read_size) params.read_size = settings.read_size;
}

storage::block::DecoderSettings CompactionPlan::decoder_settings(const dtype::Dtype& dtype) const {
  return storage::block::DecoderSettings{dtype, codec.filters};
}

Result<CompactionPlan> plan_compaction(const ArrayStorageAny& source, ArrayParams& params) {
  const dtype::Dtype& dtype = source.dtype();
  const std::span<const std::uint64_t> shape = source.shape();
  const std::size_t n = shape.size();
  // Every budget below divides by the item size.
  QEL_TRY(dtype::check_itemsize_nonzero(dtype));

  override_from_storage(params, source);
  QEL_TRY(params.tune(shape, dtype));
  QEL_ASSERT(params.block_shape.has_value());
  const auto& bs = *params.block_shape;
  QEL_ASSERT(bs.size() == n);

  // Block arithmetic: sizes from users are checked, never wrapped.
  auto block_size = util::checked_product(bs.span());
  if (!block_size) {
    return make_error(ErrorKind::InvalidArgument, format(BLOCK_ITEMS_OVERFLOW_MSG, bracketed(bs)));
  }
  const std::uint64_t block_bytes = std::uint64_t{*block_size} * dtype.itemsize();
  if (block_bytes >= BLOCK_BYTES_LIMIT) {
    return make_error(ErrorKind::InvalidArgument,
                      format(BLOCK_BYTES_TOO_LARGE_MSG, bracketed(bs), dtype, block_bytes));
  }
  DimDyn nblk = DimDyn::filled(n, 0);
  for (std::size_t a = 0; a < n; ++a) {
    QEL_ASSERT(bs[a] > 0);
    nblk[a] = ceil_div(shape[a], std::uint64_t{bs[a]});
  }
  auto nblocks = util::checked_product(nblk.span());
  if (!nblocks) {
    return make_error(ErrorKind::InvalidArgument,
                      format(BLOCK_COUNT_OVERFLOW_MSG, bracketed(shape), bracketed(bs)));
  }
  DimDyn g = DimDyn::filled(n, 1);
  for (std::size_t a = n; a-- > 1;) g[a - 1] = g[a] * nblk[a];

  codec::EncoderParams codec = params.codec ? *params.codec : codec::EncoderParams{};
  codec::Encoder encoder = QEL_TRY(codec::Encoder::create(codec, dtype));

  // Windows of whole new blocks, seeded with the source's block in new
  // blocks and sized to the source's own read budget.
  util::scale_read_shape::Window wb;
  const auto src_bs = source.block_shape();
  QEL_ASSERT(src_bs.size() == n);
  for (std::size_t a = 0; a < n; ++a) wb.push(std::max<std::uint32_t>(1, src_bs[a] / bs[a]));
  const std::uint64_t budget = std::max<std::uint64_t>(1, source.settings().read_size / block_bytes);
  util::scale_read_shape::scale_read_shape_all_axes(wb, nblk.span(), nblk.span(), budget);
  DimDyn window_items = DimDyn::filled(n, 0);
  for (std::size_t a = 0; a < n; ++a) {
    QEL_ASSERT(wb[a] > 0);
    // A window past 2^64 items covers its whole axis anyway.
    window_items[a] = util::checked_mul(wb[a], std::uint64_t{bs[a]})
                          .value_or(std::numeric_limits<std::uint64_t>::max());
  }

  return CompactionPlan{DimDyn(shape), bs, *block_size, block_bytes, *nblocks, nblk, g,
                        DimDyn(wb), window_items, codec, std::move(encoder)};
}

namespace {

// Whether every whole block of `block` extents lies as one run of bytes in a
// dense row-major box of `box` extents: past the first axis where the block
// is longer than 1, it must span the box.
bool blocks_are_runs(std::span<const std::uint64_t> block, std::span<const std::uint64_t> box) {
  std::size_t a = 0;
  while (a < block.size() && block[a] == 1) ++a;
  for (++a; a < block.size(); ++a) {
    if (block[a] != box[a]) return false;
  }
  return true;
}

}  // namespace

Status compact_blocks(CompactionPlan& plan, const ArrayStorageAny& source, codec::ReadContext& ctx,
                      storage::block::BlockTableBuilder& builder) {
  const dtype::Dtype& dtype = source.dtype();
  const std::uint64_t itemsize = dtype.itemsize();
  const std::size_t n = plan.shape.size();
  const std::size_t align = std::max<std::size_t>(dtype.alignment(), 128);
  // Scratch reused by every window and block; `block` is only needed for
  // blocks cut out of the window, `encoded` only for builders that offer no
  // room of their own.
  util::AlignedBytes window(align), block(align), encoded(align);
  const std::uint64_t bound = codec::Encoder::encode_bound(plan.block_bytes);

  DimDyn bs64, nw, zeros = DimDyn::filled(n, 0);
  for (std::size_t a = 0; a < n; ++a) {
    bs64.push(plan.block_shape[a]);
    nw.push(ceil_div(plan.shape[a], plan.window_items[a]));
  }
  const dimension::Strides bstride = util::nd_copy::row_major_strides(bs64.span(), itemsize);

  NdIter windows(zeros.span(), nw.span());
  if (!windows.is_in_progress()) return {};
  NdIterExtBlockOffsetSize clip(windows, zeros.span(), plan.shape.span(), plan.window_items.span());
  dimension::Region region = dimension::Region::filled(n, Range{});
  codec::WalkHint walk(plan.shape, zeros, plan.shape, plan.window_items, plan.window_items, zeros);
  codec::ReadContext::WalkScope walking(ctx, walk);
  while (true) {
    QEL_TRY(ctx.check_interrupt());
    for (std::size_t a = 0; a < n; ++a) walk.current[a] = windows.coord()[a];
    // The window's clipped extent c and its region.
    const std::span<const std::uint64_t> c = clip.sizes();
    std::uint64_t base = 0;
    for (std::size_t a = 0; a < n; ++a) {
      const std::uint64_t k = windows.coord()[a];
      region[a] = Range{k * plan.window_items[a], k * plan.window_items[a] + c[a]};
      base += k * plan.window_blocks[a] * plan.block_number_strides[a];
    }
    // A source that already holds the window densely (a C-contiguous NumPy
    // array) is read in place.
    std::span<const std::uint8_t> wbytes;
    if (auto dense = source.dense_bytes(region.span())) {
      wbytes = *dense;
    } else {
      window.set_len_growing(util::nd_copy::box_bytes(c, itemsize));
      QEL_TRY(source.read_data(region.span(), window.span(), ctx));
      wbytes = window.span();
    }
    const dimension::Strides wstride = util::nd_copy::row_major_strides(c, itemsize);
    // Whole blocks are then encoded straight from the window.
    const bool runs = blocks_are_runs(bs64.span(), c);

    DimDyn bw;
    for (std::size_t a = 0; a < n; ++a) bw.push(ceil_div(c[a], bs64[a]));
    NdIter blocks(zeros.span(), bw.span());
    NdIterExtStridesOffset number(base, plan.block_number_strides.span());
    NdIterExtBlockOffsetSize extent(blocks, zeros.span(), c, bs64.span());
    while (blocks.is_in_progress()) {
      bool edge = false;
      std::uint64_t src_off = 0;
      for (std::size_t a = 0; a < n; ++a) {
        edge = edge || extent.size(a) < bs64[a];
        src_off += blocks.coord()[a] * bs64[a] * static_cast<std::uint64_t>(wstride[a]);
      }
      std::span<const std::uint8_t> raw;
      if (runs && !edge) {
        raw = wbytes.subspan(src_off, plan.block_bytes);
      } else {
        block.set_len_growing(plan.block_bytes);
        // Edge blocks are padded with zeros; interior ones are overwritten whole.
        if (edge) std::memset(block.data(), 0, block.size());
        util::nd_copy::nd_copy(wbytes.data() + src_off, block.data(), extent.sizes(), wstride.span(),
                               bstride.span(), itemsize);
        raw = block.span();
      }

      // Encoded in place in the builder's own memory when it offers room.
      std::span<std::uint8_t> dst = builder.block_space(bound);
      const bool in_place = !dst.empty();
      if (!in_place) {
        encoded.set_len_growing(bound);
        dst = encoded.span();
      }
      const std::size_t m = QEL_TRY(plan.encoder.encode(raw, dst));
      QEL_TRY(storage::block::check_block_length(number.offset(), m));
      if (in_place) {
        QEL_TRY(builder.commit_block(number.offset(), m));
      } else {
        QEL_TRY(builder.write_block(number.offset(), encoded.span().first(m)));
      }

      auto axis = blocks.step();
      if (!axis) break;
      number.advance(blocks, *axis);
      extent.advance(blocks, *axis);
    }

    auto axis = windows.step();
    if (!axis) break;
    clip.advance(windows, *axis);
  }
  return {};
}

Result<compressed::Compact> compact_with(const ArrayStorageAny& source, ArrayParams& params,
                                         codec::ReadContext& ctx) {
  const dtype::Dtype& dtype = source.dtype();
  auto start = [&](CompactionPlan& plan) -> Result<storage::block::OwnedBlockTableBuilder> {
    return storage::block::OwnedBlockTableBuilder::start(plan.nblocks, plan.block_size,
                                                         plan.decoder_settings(dtype));
  };
  auto table = QEL_TRY(compact_into_builder(source, params, ctx, start));
  // `params` are tuned now: the result is described by exactly the block
  // shape its blocks were cut by, never by a second tuning of it.
  const std::span<const std::uint64_t> shape = source.shape();
  storage::params::ArraySpecOwned spec = QEL_TRY(params.tuned_spec(shape));
  QEL_ASSERT(util::checked_product(spec.block_shape().span()) == table.block_size());
  return compressed::Compact::from_spec(std::move(table), shape, std::move(spec));
}

}  // namespace qel::storage::compact

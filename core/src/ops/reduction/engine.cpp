#include "ops/reduction/engine.hpp"

#include <algorithm>
#include <array>

#include "util/checked.hpp"
#include "util/fmt.hpp"
#include "util/iter/nd.hpp"
#include "util/scale_read_shape.hpp"

namespace qel::ops::reduction {

using util::fmt::format;
using Extents = util::ArrayVec<std::uint64_t, dimension::NDIM_MAX>;

Result<ReductionLayout> ReductionLayout::make(ArrayStorageAny source, std::span<const std::uint64_t> axes,
                                              bool empty_axes, dtype::Dtype out_dtype) {
  const std::size_t n = source.ndim();
  AxisMask mask = AxisMask::filled(n, false);
  for (std::uint64_t a : axes) {
    if (a >= n) return make_error(ErrorKind::InvalidArgument, format(AXIS_OUT_OF_BOUNDS_MSG, a, n));
    if (mask[a]) return make_error(ErrorKind::InvalidArgument, format(DUPLICATE_AXIS_MSG, a));
    mask[a] = true;
  }
  const auto shape = source.shape();
  if (!empty_axes) {
    for (std::size_t i = 0; i < n; ++i) {
      if (mask[i] && shape[i] == 0) return make_error(ErrorKind::InvalidArgument, std::string(EMPTY_DIMENSION_MSG));
    }
  }
  dimension::DimDyn kept;
  storage::params::BlockShape block_shape;
  storage::params::BlockShapeTags tags;
  for (std::size_t i = 0; i < n; ++i) {
    if (mask[i]) continue;
    kept.push(shape[i]);
    block_shape.push(source.block_shape()[i]);
    tags.push(source.block_shape_tag()[i]);
  }
  return ReductionLayout{std::move(source), std::move(out_dtype), kept, block_shape, tags, mask};
}

namespace {

// The fixed part of every window's frame: which source axis goes where.
struct Plan {
  std::size_t ndim = 0;
  AxisMask reduced;
  dimension::Region input;      // per source axis
  Extents window;               // read-window shape
  Extents outer;                // outer-window shape
  Extents out_stride;           // per source axis: slot stride (0 on reduced axes)
  std::uint64_t n_out = 1;
};

Plan make_plan(const ReductionLayout& layout, std::span<const Range> region, std::uint16_t in_itemsize) {
  Plan p;
  const auto src_shape = layout.source.shape();
  p.ndim = src_shape.size();
  p.reduced = layout.reduce_mask;

  // Row-major strides of the request, on the kept axes.
  Extents req_stride = Extents::filled(region.size(), 1);
  for (std::size_t k = region.size(); k-- > 1;) req_stride[k - 1] = req_stride[k] * region[k].len();
  for (const Range& r : region) p.n_out *= r.len();

  Extents extent, kept_index;
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.ndim; ++i) {
    if (p.reduced[i]) {
      p.input.push(Range{0, src_shape[i]});
      p.out_stride.push(0);
    } else {
      p.input.push(region[k]);
      p.out_stride.push(req_stride[k]);
      ++k;
    }
    extent.push(p.input[i].len());
  }

  util::ArrayVec<std::size_t, dimension::NDIM_MAX> order;
  for (std::size_t i = p.ndim; i-- > 0;)
    if (p.reduced[i]) order.push(i);
  for (std::size_t i = p.ndim; i-- > 0;)
    if (!p.reduced[i]) order.push(i);
  const auto block = layout.source.block_shape();
  for (std::size_t i = 0; i < p.ndim; ++i) p.window.push(block[i]);
  const std::uint64_t budget =
      util::scale_read_shape::item_budget(layout.source.settings().read_size, in_itemsize);
  util::scale_read_shape::scale_read_shape(p.window, extent.span(), src_shape, budget, order.span());

  for (std::size_t i = 0; i < p.ndim; ++i) {
    p.outer.push(p.reduced[i] ? p.window[i] : std::max<std::uint64_t>(1, src_shape[i]));
  }
  return p;
}

// Cells of a grid of extent `cell` anchored at 0, clipped to a box, in
// row-major order (last axis fastest).
class CellWalk {
 public:
  CellWalk(const dimension::Region& box, const Extents& cell) : box_(box), cell_(cell), cells_(grid(box, cell)) {}

  // The next cell, or false when the walk is over.
  bool next(dimension::Region& out) {
    if (started_ && cells_.is_in_progress()) cells_.step();
    started_ = true;
    if (!cells_.is_in_progress()) return false;
    const auto index = cells_.coord();
    out.clear();
    for (std::size_t i = 0; i < box_.size(); ++i) {
      const std::uint64_t lo = std::max(box_[i].start, index[i] * cell_[i]);
      const std::uint64_t hi = std::min(box_[i].end, (index[i] + 1) * cell_[i]);
      out.push(Range{lo, hi});
    }
    return true;
  }

 private:
  // The grid cells the box meets, as a walk.
  static util::iter::NdIter grid(const dimension::Region& box, const Extents& cell) {
    Extents begin, end;
    for (std::size_t i = 0; i < box.size(); ++i) {
      const Range r = box[i];
      begin.push(r.start / cell[i]);
      end.push(r.start == r.end ? begin[i] : util::checked::ceil_div(r.end, cell[i]));
    }
    return util::iter::NdIter(begin.span(), end.span());
  }

  dimension::Region box_;
  Extents cell_;
  util::iter::NdIter cells_;
  bool started_ = false;
};

// The loop nest of one read window lying in a buffer that holds the box
// `held` densely: its axes with their strides, size-1 axes dropped,
// neighbours that step alike merged.
FoldFrame make_frame(const Plan& p, const dimension::Region& box, const dimension::Region& held,
                     const std::uint8_t* data, std::uint16_t itemsize, std::uint64_t ordinal) {
  FoldFrame f;
  f.base_ordinal = ordinal;
  Extents in_stride = Extents::filled(p.ndim, 1);
  Extents ord_stride = Extents::filled(p.ndim, 0);
  for (std::size_t i = p.ndim; i-- > 1;) in_stride[i - 1] = in_stride[i] * held[i].len();
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < p.ndim; ++i) offset += (box[i].start - held[i].start) * in_stride[i];
  f.data = data + offset * itemsize;
  std::uint64_t ord = 1;
  for (std::size_t i = p.ndim; i-- > 0;) {
    if (!p.reduced[i]) continue;
    ord_stride[i] = ord;
    ord *= box[i].len();
  }
  for (std::size_t i = 0; i < p.ndim; ++i) {
    if (!p.reduced[i]) f.base_slot += (box[i].start - p.input[i].start) * p.out_stride[i];
    const std::uint64_t size = box[i].len();
    if (size == 1) continue;
    const FoldFrame::Axis axis{size, static_cast<std::int64_t>(in_stride[i]),
                               static_cast<std::int64_t>(p.out_stride[i]), ord_stride[i]};
    if (!f.axes.empty()) {
      FoldFrame::Axis& prev = f.axes.back();
      const auto s = static_cast<std::int64_t>(size);
      if (prev.in_stride == axis.in_stride * s && prev.slot_stride == axis.slot_stride * s &&
          prev.ord_stride == axis.ord_stride * size) {
        prev = FoldFrame::Axis{prev.size * size, axis.in_stride, axis.slot_stride, axis.ord_stride};
        continue;
      }
    }
    f.axes.push(axis);
  }
  return f;
}

// The largest box read at once when windows are grouped by blocks.
constexpr std::uint64_t GROUP_BYTES_MAX = std::uint64_t{64} << 20;

// How the walk groups read windows when the source's blocks are longer than
// the windows, so that a compressed source decodes every block once, straight
// into the scratch buffer, instead of once per window or through its cache.
//  - Kept bands: along a kept axis whose blocks are longer than the window,
//    one block-long band at a time, every reduced tile of it before the next
//    band. Each output element lies in one band. When the reduced groups
//    across the whole kept extent are too large to read at once, the other
//    kept axes are banded by the window too: a band then spans a row of
//    blocks along the reduced axes, which its reads finish before the next
//    band starts, instead of every window column crossing all the blocks.
//  - Reduced groups: along a reduced axis whose block is a whole number of
//    windows, the tiles of one block together, as long as the groups keep
//    the row-major order of the tiles (no later reduced axis has more than
//    one group, else the axis is not grouped).
// A group holding more than one window is read in one source read when it
// is within GROUP_BYTES_MAX (or taken in place from a source that holds it
// densely); its windows are then folded from it in the order of the
// ungrouped walk, or as one box when that order is plain row-major order.
// Every output element meets its elements in the same order either way; only
// the sequence of source reads differs from the ungrouped walk's.
struct Grouping {
  Extents kept_band;
  Extents group;
  bool grouped = false;
};

Grouping make_grouping(const Plan& p, std::span<const std::uint32_t> block, std::span<const std::uint64_t> src_shape,
                        std::uint16_t itemsize) {
  Grouping g;
  g.kept_band = Extents::filled(p.ndim, 0);
  g.group = Extents::filled(p.ndim, 0);
  bool several_later = false, joined = false;
  for (std::size_t i = p.ndim; i-- > 0;) {
    const std::uint64_t whole = std::max<std::uint64_t>(1, src_shape[i]);
    if (!p.reduced[i]) {
      const bool band = p.window[i] < block[i];
      g.grouped = g.grouped || band;
      g.kept_band[i] = band ? block[i] : whole;
      g.group[i] = whole;
      continue;
    }
    g.kept_band[i] = whole;
    const bool join = !several_later && p.window[i] < block[i] && block[i] % p.window[i] == 0;
    g.grouped = g.grouped || join;
    joined = joined || join;
    g.group[i] = join ? block[i] : p.window[i];
    several_later = several_later || util::checked::ceil_div(p.input[i].len(), g.group[i]) > 1;
  }
  if (!joined) return g;
  std::uint64_t group_bytes = itemsize;
  for (std::size_t i = 0; i < p.ndim; ++i) {
    const std::uint64_t len = std::min(p.input[i].len(), p.reduced[i] ? g.group[i] : g.kept_band[i]);
    group_bytes = util::checked_mul(group_bytes, len).value_or(UINT64_MAX);
  }
  if (group_bytes <= GROUP_BYTES_MAX) return g;
  for (std::size_t i = 0; i < p.ndim; ++i) {
    if (!p.reduced[i] && p.window[i] >= block[i]) g.kept_band[i] = p.window[i];
  }
  return g;
}

// Large windows are read and folded a slab at a time: a slab of a few
// hundred KiB is folded while the cache still holds it, where a whole window
// would be written out to memory and read back. A slab is a run of whole
// planes of the window along its first axis longer than one item, and
// folding the slabs in turn meets every output element's elements in the
// window's own order. The slabs of a window are the cells of a grid anchored
// at the origin that divides the window grid.
constexpr std::uint64_t SLAB_BYTES = std::uint64_t{512} << 10;

struct Slabs {
  std::size_t axis = 0;
  Extents cell;                    // the window on every axis but `axis`
  bool active = false;
};

Slabs make_slabs(const Plan& p, std::uint16_t itemsize) {
  Slabs s;
  s.cell = p.window;
  while (s.axis < p.ndim && p.window[s.axis] == 1) ++s.axis;
  if (s.axis >= p.ndim) return s;
  std::uint64_t plane = itemsize;
  for (std::size_t i = s.axis + 1; i < p.ndim; ++i) {
    const auto bytes = util::checked_mul(plane, p.window[i]);
    if (!bytes || *bytes > SLAB_BYTES) return s;
    plane = *bytes;
  }
  const std::uint64_t across = p.window[s.axis];
  if (across > 2 * (SLAB_BYTES / plane)) {
    // The thickest power of two that divides the window and fits.
    std::uint64_t t = across & (~across + 1);
    while (t * plane > SLAB_BYTES) t >>= 1;
    s.active = t < across;
    s.cell[s.axis] = t;
  }
  return s;
}

// The reads of one reduction as a walk over its source, so that compressed
// sources keep the blocks later reads need and drop the others. The reads
// are cells of nested grids anchored at the origin, each clipped to the cell
// around it and to the input: kept bands, groups, then (in a group not read
// whole) outer cells, windows and slabs, every level in row-major order. The read
// holding an item is the cell holding it on every level, so of the reads
// that touch a box the last is the one holding the box's far corner.
class ReductionWalk final : public codec::Walk {
 public:
  // How deep a read lies in the levels: a whole group, a window, a slab.
  static constexpr std::size_t GROUP = 2, WINDOW = 4, SLAB = 5;

  ReductionWalk(const Plan& p, const Grouping& g, const Slabs& slabs, std::span<const std::uint64_t> shape)
      : shape_(Extents::from_slice(shape)),
        input_(p.input),
        levels_{g.kept_band, g.group, p.outer, p.window, slabs.cell} {}

  void set_current(const dimension::Region& box, std::size_t depth) {
    current_ = box;
    depth_ = depth;
  }

  bool is_current(std::span<const std::uint64_t> shape, std::span<const Range> region) const override {
    return std::ranges::equal(shape, shape_) && std::ranges::equal(region, current_);
  }

  bool is_passed(std::span<const std::uint64_t> lo, std::span<const std::uint64_t> hi) const override {
    Extents far, first;
    for (std::size_t k = 0; k < lo.size(); ++k) {
      if (hi[k] <= input_[k].start || lo[k] >= input_[k].end) return true;  // outside the reads
      far.push(std::min(hi[k], input_[k].end) - 1);
      first.push(current_[k].start);
    }
    // Whether the read holding `far` comes before the current one.
    for (std::size_t level = 0; level < depth_; ++level) {
      const Extents& cell = levels_[level];
      for (std::size_t k = 0; k < far.size(); ++k) {
        const std::uint64_t a = far[k] / cell[k], b = first[k] / cell[k];
        if (a != b) return a < b;
      }
    }
    return false;
  }

 private:
  Extents shape_;
  dimension::Region input_;
  std::array<Extents, 5> levels_;
  dimension::Region current_;
  std::size_t depth_ = WINDOW;
};

// Whether the tiles of the read-window grid inside a box, taken in row-major
// order, meet its elements in plain row-major order over the reduced axes:
// every tile is one stretch of that order, which holds when the reduced axes
// after the last one the windows cut lie whole in one window, and those
// before it are one element thick in every tile.
bool tiles_in_row_major(const Plan& p, const dimension::Region& box) {
  std::size_t last_cut = p.ndim;
  for (std::size_t i = 0; i < p.ndim; ++i) {
    if (p.reduced[i] && box[i].len() > 0 && box[i].start / p.window[i] != (box[i].end - 1) / p.window[i]) last_cut = i;
  }
  for (std::size_t i = 0; i < last_cut && last_cut < p.ndim; ++i) {
    if (p.reduced[i] && p.window[i] != 1 && box[i].len() != 1) return false;
  }
  return true;
}

}  // namespace

Status read_reduction(const ReductionLayout& layout, const EngineInstance& inst, std::span<const Range> region,
                      std::span<std::uint8_t> out, codec::ReadContext& ctx) {
  QEL_TRY(storage::core::validate_read(layout.shape.span(), layout.dtype, region, out));
  const Plan p = make_plan(layout, region, inst.in_itemsize);

  // The record buffer first, so it goes back to the pool after the scratch.
  std::optional<codec::TmpBuf> record;
  std::uint8_t* slots = out.data();
  if (!inst.state_in_output) {
    const auto bytes = util::checked_mul(p.n_out, std::uint64_t{inst.acc_size});
    if (!bytes) error::panic("capacity overflow");
    record.emplace(ctx.pool().get(static_cast<std::size_t>(*bytes), dtype::Alignment(inst.acc_alignment)));
    slots = record->data();
  }
  codec::TmpBuf scratch = ctx.pool().get(0, dtype::Alignment(inst.in_alignment));

  const Grouping g = make_grouping(p, layout.source.block_shape(), layout.source.shape(), inst.in_itemsize);
  // Announced for the whole reduction: what nodes below keep for the read
  // (a broadcast's computed source, say) is computed once, not per window.
  const Slabs slabs = make_slabs(p, inst.in_itemsize);
  ReductionWalk walk(p, g, slabs, layout.source.shape());
  codec::ReadContext::WalkScope walking(ctx, walk);
  util::AlignedBytes& buf = scratch.bytes();
  auto read_into_scratch = [&](const dimension::Region& box) -> Status {
    std::uint64_t n = 1;
    for (const Range& r : box) n *= r.len();
    const std::size_t bytes = static_cast<std::size_t>(n * inst.in_itemsize);
    buf.set_len(0);
    buf.reserve(bytes);
    buf.set_len(bytes);
    return layout.source.read_data(box.span(), buf.span(), ctx);
  };
  // A box's elements: in place when the source holds them densely (a NumPy
  // array does), else read into the scratch buffer.
  auto bytes_of = [&](const dimension::Region& box) -> Result<const std::uint8_t*> {
    QEL_TRY(ctx.check_interrupt());
    if (auto dense = layout.source.dense_bytes(box.span())) {
      if (reinterpret_cast<std::uintptr_t>(dense->data()) % inst.in_alignment == 0) return dense->data();
    }
    QEL_TRY(read_into_scratch(box));
    return static_cast<const std::uint8_t*>(buf.data());
  };

  bool folded = false;
  std::uint64_t count = 0;
  // Adds a folded box's elements per output element (the product of its
  // reduced extents) to what each has met.
  auto counted = [&](const dimension::Region& box) {
    std::uint64_t n = 1;
    for (std::size_t i = 0; i < p.ndim; ++i)
      if (p.reduced[i]) n *= box[i].len();
    count += n;
    folded = folded || n != 0;
  };
  // A window read and folded a slab at a time. A slab along a reduced axis
  // starts its elements' ordinals after those of the slabs before it.
  dimension::Region slab_box;
  auto fold_slabs = [&](const dimension::Region& window) -> Status {
    const std::size_t a = slabs.axis;
    std::uint64_t per_plane = 0;
    if (p.reduced[a]) {
      per_plane = 1;
      for (std::size_t i = a + 1; i < p.ndim; ++i)
        if (p.reduced[i]) per_plane *= window[i].len();
    }
    CellWalk cells(window, slabs.cell);
    while (cells.next(slab_box)) {
      walk.set_current(slab_box, ReductionWalk::SLAB);
      const std::uint8_t* bytes = QEL_TRY(bytes_of(slab_box));
      const std::uint64_t before = (slab_box[a].start - window[a].start) * per_plane;
      inst.fold(inst.policy, make_frame(p, slab_box, slab_box, bytes, inst.in_itemsize, count + before), slots);
    }
    return {};
  };
  CellWalk bands(p.input, g.kept_band);
  dimension::Region band_box, group_box, outer_box, window_box;
  while (bands.next(band_box)) {
    folded = false;
    count = 0;
    CellWalk groups(band_box, g.group);
    while (groups.next(group_box)) {
      std::uint64_t group_bytes = inst.in_itemsize, windows = 1;
      for (std::size_t i = 0; i < p.ndim; ++i) {
        group_bytes *= group_box[i].len();
        windows *= util::checked::ceil_div(group_box[i].end, p.window[i]) - group_box[i].start / p.window[i];
      }
      const bool whole = g.grouped && windows > 1 && group_bytes <= GROUP_BYTES_MAX;
      const std::uint8_t* held = nullptr;
      if (whole) {
        walk.set_current(group_box, ReductionWalk::GROUP);
        held = QEL_TRY(bytes_of(group_box));
      }
      if (whole && tiles_in_row_major(p, group_box)) {
        // The tile order inside the group is plain row-major order over its
        // reduced axes: the whole group folds as one box.
        const FoldFrame frame = make_frame(p, group_box, group_box, held, inst.in_itemsize, count);
        inst.fold(inst.policy, frame, slots);
        counted(group_box);
        continue;
      }
      CellWalk outer(group_box, p.outer);
      while (outer.next(outer_box)) {
        CellWalk inner(outer_box, p.window);
        while (inner.next(window_box)) {
          if (!whole && slabs.active && window_box[slabs.axis].len() > slabs.cell[slabs.axis] &&
              !layout.source.dense_bytes(window_box.span())) {
            QEL_TRY(fold_slabs(window_box));
            continue;
          }
          if (!whole) {
            walk.set_current(window_box, ReductionWalk::WINDOW);
            held = QEL_TRY(bytes_of(window_box));
          }
          const FoldFrame frame =
              make_frame(p, window_box, whole ? group_box : window_box, held, inst.in_itemsize, count);
          inst.fold(inst.policy, frame, slots);
        }
        counted(outer_box);
      }
    }
  }
  inst.write_back(inst.policy, slots, out.data(), p.n_out, count, folded);
  return {};
}

}  // namespace qel::ops::reduction

// Reusable decoder state passed down every storage read: the zstd
// decompression context, the block decoder's two scratch buffers and the
// scratch-buffer pool. One thread uses a context at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>

#include "codec/block_cache.hpp"
#include "codec/tmp_buffer_pool.hpp"
#include "dimension.hpp"
#include "error.hpp"
#include "util/aligned_vec.hpp"
#include "util/arrayvec.hpp"

struct ZSTD_DCtx_s;

namespace qel::codec {

// A walk a reader is making over an array: a fixed sequence of region
// reads, announced on the read context for as long as it lasts. A
// compressed array asked for exactly the read in progress (an elementwise
// lazy node hands the regions down unchanged) drops the cached blocks that
// no later read of the walk can touch.
class Walk {
 public:
  virtual ~Walk() = default;
  // Whether `region` of an array of `shape` is the read in progress.
  virtual bool is_current(std::span<const std::uint64_t> shape,
                          std::span<const dimension::Range> region) const = 0;
  // Whether no read from the current one on touches the box [lo, hi).
  virtual bool is_passed(std::span<const std::uint64_t> lo, std::span<const std::uint64_t> hi) const = 0;
};

// The window walk of a windowed read or a compaction: windows of `window`
// items on a grid anchored at the origin, clipped to [start, end). The
// windows are visited tile by tile: window j of axis k lies in tile
// j * window[k] / tile[k] (the tile holding its first item on the unclipped
// grid), tiles go in row-major order and the windows of a tile in row-major
// order too. Tiles of the array's blocks let each block be finished before
// the walk moves on; tiles equal to the windows make the walk row-major.
// `current` is the grid position of the window being read; the walker
// updates it in place.
struct WalkHint final : Walk {
  using Axes = util::ArrayVec<std::uint64_t, 8>;
  Axes shape, start, end, window, tile, current;

  WalkHint(Axes shape, Axes start, Axes end, Axes window, Axes tile, Axes current)
      : shape(shape), start(start), end(end), window(window), tile(tile), current(current) {}

  // The tile of window `j` on axis `k`.
  std::uint64_t tile_of(std::size_t k, std::uint64_t j) const {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(j) * window[k] / tile[k]);
  }

  // Whether window `j` (grid positions per axis) comes before the current
  // one in the walk's order.
  bool is_before_current(std::span<const std::uint64_t> j) const {
    for (std::size_t k = 0; k < j.size(); ++k) {
      const std::uint64_t t = tile_of(k, j[k]), c = tile_of(k, current[k]);
      if (t != c) return t < c;
    }
    for (std::size_t k = 0; k < j.size(); ++k) {
      if (j[k] != current[k]) return j[k] < current[k];
    }
    return false;
  }

  // The items [first, second) the current window covers on axis `k`,
  // clipped to [start, end).
  std::pair<std::uint64_t, std::uint64_t> current_items(std::size_t k) const {
    const std::uint64_t lo = std::max(current[k] * window[k], start[k]);
    const std::uint64_t room = window[k] - lo % window[k];  // to the window's far edge
    const std::uint64_t hi = end[k] - std::min(lo, end[k]) <= room ? end[k] : lo + room;
    return {lo, hi};
  }

  bool is_current(std::span<const std::uint64_t> of_shape, std::span<const dimension::Range> region) const override {
    if (of_shape.size() != shape.size() || region.size() != shape.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
      const auto [lo, hi] = current_items(k);
      if (of_shape[k] != shape[k] || region[k].start != lo || region[k].end != hi) return false;
    }
    return true;
  }

  // The windows that touch a box form a box too, and its far corner is the
  // last of them in the walk's order (tile and window positions both grow
  // along every axis).
  bool is_passed(std::span<const std::uint64_t> lo, std::span<const std::uint64_t> hi) const override {
    Axes last;
    for (std::size_t k = 0; k < lo.size(); ++k) {
      if (hi[k] <= start[k] || lo[k] >= end[k]) return true;  // outside the walk
      last.push((std::min(hi[k], end[k]) - 1) / window[k]);
    }
    return is_before_current(last.span());
  }
};

class ReadContext {
 public:
  static constexpr std::size_t SCRATCH_ALIGNMENT = 128;
  // How often a long read asks whether it must stop.
  static constexpr std::chrono::milliseconds INTERRUPT_PERIOD{10};
  // Whether the read in progress must stop (the caller's user pressed
  // Ctrl-C, say). It is asked on the reading thread.
  using InterruptCheck = bool (*)();

  // A fresh context: empty pool and scratch buffers (nothing allocated but
  // the decompression context). A decompression context that zstd cannot
  // allocate is thrown as an AllocationFailure, like any failed allocation,
  // so this never returns an error.
  static Result<ReadContext> create();
  ReadContext();

  ReadContext(ReadContext&&) noexcept = default;
  ReadContext& operator=(ReadContext&&) noexcept = default;
  ReadContext(const ReadContext&) = delete;
  ReadContext& operator=(const ReadContext&) = delete;

  TmpBufferPool& pool() { return pool_; }
  util::AlignedBytes& scratch_a() { return scratch_a_; }
  util::AlignedBytes& scratch_b() { return scratch_b_; }
  ZSTD_DCtx_s* decompressor() { return dctx_.get(); }
  BlockCache& block_cache() { return block_cache_; }
  // The innermost walk in progress on this context, if any.
  const Walk* walk() const { return walk_; }

  // Blocks decoded through this context over its life, into the cache or
  // anywhere else.
  std::uint64_t blocks_decoded() const { return blocks_decoded_; }
  void count_decoded_block() { ++blocks_decoded_; }

  // Frees every buffer the context keeps between reads (cached blocks and
  // their spares, pooled buffers, the decoder's scratch), whatever state an
  // interrupted read left them in. Allocates nothing, so it may run while
  // unwinding from a failed allocation. No read may be in progress (the end
  // of the outermost one has dropped what a read keeps).
  void release_memory() noexcept;

  // Installs the check later reads on this context ask; null for none.
  void set_interrupt_check(InterruptCheck check);
  // Called by long reads between windows and blocks: an Interrupted error
  // when the installed check says the read must stop. The check runs at most
  // once per INTERRUPT_PERIOD; in between this costs a clock read.
  Status check_interrupt() {
    if (interrupt_ == nullptr) return {};
    return poll_interrupt();
  }

  // What the memos of one read hold at most in all.
  static constexpr std::size_t MEMO_BUDGET = std::size_t{64} << 20;

  // Values a node computed once for the read in progress and keeps for its
  // later windows, by node; null when none is kept. Kept only while a walk
  // is in progress, and dropped when the outermost read ends, so nothing
  // outlives the read that computed it (a NumPy array read later may hold
  // other values).
  const util::AlignedBytes* memo(const void* node) const;
  // Whether a memo of `bytes` would still fit the read's MEMO_BUDGET.
  bool memo_fits(std::size_t bytes) const { return bytes <= MEMO_BUDGET - memo_total_; }
  // Keeps `bytes` for `node` until the outermost read ends; none without a
  // walk in progress or when they do not fit.
  const util::AlignedBytes* keep_memo(const void* node, util::AlignedBytes bytes);

  // How many operands of the nodes of the read in progress are `node` (a
  // node over `x` twice counts twice): its parents in the expression read,
  // whatever other expressions hold it. 0 for a node not counted.
  std::uint64_t parents(const void* node) const;
  // Counts `n` more parents of `node`, 0 for the root of an expression the
  // read starts from; true when the node is new to the read, so its own
  // operands are still to be counted. Dropped when the outermost read ends.
  bool add_parents(const void* node, std::uint64_t n);

  // The last region a node that has several parents produced in the read in
  // progress, when it was `region`: its parents then ask it once per window
  // rather than once each. One region per node, dropped when the outermost
  // read ends.
  std::span<const std::uint8_t> last_output(const void* node, std::span<const dimension::Range> region) const;
  void keep_last_output(const void* node, std::span<const dimension::Range> region,
                        std::span<const std::uint8_t> bytes);

  // A read in progress: reads through node handles and walks nest, and what
  // they keep on the context for the read (memos, last outputs, parent
  // counts) goes when the outermost one ends, also when it failed, and the
  // block cache is trimmed. `nested()`: inside a
  // node's own read, so another node asks for the region.
  class ReadScope {
   public:
    explicit ReadScope(ReadContext& ctx, bool node = true) : ctx_(ctx), node_(node) {
      ++ctx.depth_;
      if (node) nested_ = ctx.node_depth_++ > 0;
    }
    ~ReadScope() {
      if (node_) --ctx_.node_depth_;
      if (--ctx_.depth_ == 0) ctx_.end_read();
    }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
    bool nested() const { return nested_; }

   private:
    ReadContext& ctx_;
    bool node_;
    bool nested_ = false;
  };

  // Announces a walk for as long as it lives; an enclosing walk is restored
  // after it. The walk is consulted again at every read, so the walker
  // updates it in place.
  class WalkScope {
   public:
    WalkScope(ReadContext& ctx, const Walk& walk) : ctx_(ctx), outer_(ctx.walk_), read_(ctx, false) {
      ctx.walk_ = &walk;
    }
    ~WalkScope() { ctx_.walk_ = outer_; }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

   private:
    ReadContext& ctx_;
    const Walk* outer_;
    ReadScope read_;
  };

 private:
  Status poll_interrupt();

  struct FreeDCtx {
    void operator()(ZSTD_DCtx_s* ctx) const noexcept;
  };

  util::AlignedBytes scratch_a_{SCRATCH_ALIGNMENT};
  util::AlignedBytes scratch_b_{SCRATCH_ALIGNMENT};
  TmpBufferPool pool_;
  BlockCache block_cache_;
  struct LastOutput {
    dimension::Region region;
    util::AlignedBytes bytes;
  };
  void end_read();

  const Walk* walk_ = nullptr;
  std::uint32_t depth_ = 0;       // reads and walks in progress
  std::uint32_t node_depth_ = 0;  // node reads among them
  std::uint64_t blocks_decoded_ = 0;
  std::unordered_map<const void*, util::AlignedBytes> memos_;
  std::size_t memo_total_ = 0;  // bytes of memos_
  std::unordered_map<const void*, LastOutput> last_outputs_;
  std::unordered_map<const void*, std::uint64_t> parents_;
  InterruptCheck interrupt_ = nullptr;
  std::chrono::steady_clock::time_point next_poll_{};
  std::unique_ptr<ZSTD_DCtx_s, FreeDCtx> dctx_;
};

}  // namespace qel::codec

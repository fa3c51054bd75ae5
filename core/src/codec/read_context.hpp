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
#include "error.hpp"
#include "util/aligned_vec.hpp"
#include "util/arrayvec.hpp"

struct ZSTD_DCtx_s;

namespace qel::codec {

// The window walk a reader is making over an array: windows of `window`
// items on a grid anchored at the origin, clipped to [start, end). The
// windows are visited tile by tile: window j of axis k lies in tile
// j * window[k] / tile[k] (the tile holding its first item on the unclipped
// grid), tiles go in row-major order and the windows of a tile in row-major
// order too. Tiles of the array's blocks let each block be finished before
// the walk moves on; tiles equal to the windows make the walk row-major.
// `current` is the grid position of the window being read. A compressed
// array of `shape` asked for exactly the current window (an elementwise lazy
// node hands the windows down unchanged) knows which of its cached blocks no
// later window can touch.
struct WalkHint {
  using Axes = util::ArrayVec<std::uint64_t, 8>;
  Axes shape, start, end, window, tile, current;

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

  // Whether `region` (start and end per axis) is the current window.
  template <typename Range>
  bool is_current(std::span<const std::uint64_t> of_shape, std::span<const Range> region) const {
    if (of_shape.size() != shape.size() || region.size() != shape.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
      const auto [lo, hi] = current_items(k);
      if (of_shape[k] != shape[k] || region[k].start != lo || region[k].end != hi) return false;
    }
    return true;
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
  // the decompression context). Failure to make the decompression context is
  // a broken invariant, so this never returns an error.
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
  // The innermost window walk in progress on this context, if any.
  const WalkHint* walk() const { return walk_; }

  // Installs the check later reads on this context ask; null for none.
  void set_interrupt_check(InterruptCheck check);
  // Called by long reads between windows and blocks: an Interrupted error
  // when the installed check says the read must stop. The check runs at most
  // once per INTERRUPT_PERIOD; in between this costs a clock read.
  Status check_interrupt() {
    if (interrupt_ == nullptr) return {};
    return poll_interrupt();
  }

  // Values a node computed once for the read in progress and keeps for its
  // later windows, by node; null when none is kept. Kept only while a walk
  // is in progress, and dropped when the outermost walk ends, so nothing
  // outlives the read that computed it (a NumPy array read later may hold
  // other values).
  const util::AlignedBytes* memo(const void* node) const;
  // Keeps `bytes` for `node` until the outermost walk ends; none without a
  // walk in progress.
  const util::AlignedBytes* keep_memo(const void* node, util::AlignedBytes bytes);

  // Announces a walk for as long as it lives; an enclosing walk is restored
  // after it, and the end of the outermost one trims the block cache. The
  // hint is read again at every window, so the walker updates `current` in
  // place.
  class WalkScope {
   public:
    WalkScope(ReadContext& ctx, const WalkHint& hint) : ctx_(ctx), outer_(ctx.walk_) { ctx.walk_ = &hint; }
    ~WalkScope() {
      ctx_.walk_ = outer_;
      if (outer_ == nullptr) {
        ctx_.block_cache().trim();
        ctx_.memos_.clear();
      }
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

   private:
    ReadContext& ctx_;
    const WalkHint* outer_;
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
  const WalkHint* walk_ = nullptr;
  std::unordered_map<const void*, util::AlignedBytes> memos_;
  InterruptCheck interrupt_ = nullptr;
  std::chrono::steady_clock::time_point next_poll_{};
  std::unique_ptr<ZSTD_DCtx_s, FreeDCtx> dctx_;
};

}  // namespace qel::codec

// Reusable decoder state passed down every storage read: the zstd
// decompression context, the block decoder's two scratch buffers and the
// scratch-buffer pool. One thread uses a context at a time.
#pragma once

#include <memory>

#include "codec/block_cache.hpp"
#include "codec/tmp_buffer_pool.hpp"
#include "error.hpp"
#include "util/aligned_vec.hpp"

struct ZSTD_DCtx_s;

namespace qel::codec {

class ReadContext {
 public:
  static constexpr std::size_t SCRATCH_ALIGNMENT = 128;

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

 private:
  struct FreeDCtx {
    void operator()(ZSTD_DCtx_s* ctx) const noexcept;
  };

  util::AlignedBytes scratch_a_{SCRATCH_ALIGNMENT};
  util::AlignedBytes scratch_b_{SCRATCH_ALIGNMENT};
  TmpBufferPool pool_;
  BlockCache block_cache_;
  std::unique_ptr<ZSTD_DCtx_s, FreeDCtx> dctx_;
};

}  // namespace qel::codec

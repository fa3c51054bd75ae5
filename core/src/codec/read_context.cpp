#include "codec/read_context.hpp"

#include <zstd.h>

#include <string>

namespace qel::codec {

void ReadContext::FreeDCtx::operator()(ZSTD_DCtx_s* ctx) const noexcept { ZSTD_freeDCtx(ctx); }

ReadContext::ReadContext() : dctx_(ZSTD_createDCtx()) {
  if (!dctx_) error::panic("failed to allocate a Zstd decompression context");
  std::size_t rc = ZSTD_DCtx_loadDictionary(dctx_.get(), nullptr, 0);
  if (ZSTD_isError(rc)) {
    Error e = Error::io(std::string_view(ZSTD_getErrorName(rc)));
    error::panic("called `Result::unwrap()` on an `Err` value: " + e.debug());
  }
}

Result<ReadContext> ReadContext::create() { return ReadContext(); }

}  // namespace qel::codec

/*
 * Encodes each block with one zstd context and two scratch buffers that are set up once and
 * reused. encode checks that the block holds whole items, runs the filters forward while
 * alternating between the scratch buffers, then compresses the last output into dst with
 * ZSTD_compress2.
 */
#include "codec/encoder.hpp"

#include <zstd.h>

#include <algorithm>

#include "codec/detail.hpp"
#include "util/fmt.hpp"

namespace qel::codec {

void Encoder::FreeCCtx::operator()(ZSTD_CCtx_s* ctx) const noexcept { ZSTD_freeCCtx(ctx); }

Encoder::Encoder(dtype::Dtype dtype, filter::FilterList filters, ZSTD_CCtx_s* cctx)
    : dtype_(std::move(dtype)),
      cctx_(cctx),
      scratch_a_(std::max<std::size_t>(dtype_.alignment(), 128)),
      scratch_b_(std::max<std::size_t>(dtype_.alignment(), 128)),
      filters_(filters) {}

Result<Encoder> Encoder::create(const EncoderParams& params, dtype::Dtype dtype) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // A failed allocation throws, whereas a parameter or dictionary failure frees the context and
  // returns an error.
  if (cctx == nullptr) throw error::AllocationFailure(std::string(CCTX_ALLOC_MSG));
  std::size_t rc = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, params.level);
  // An empty dictionary puts the context in no-dictionary mode.
  if (!ZSTD_isError(rc)) rc = ZSTD_CCtx_loadDictionary(cctx, nullptr, 0);
  if (ZSTD_isError(rc)) {
    ZSTD_freeCCtx(cctx);
    return make_error(ErrorKind::CodecError,
                      util::fmt::format(CREATE_COMPRESSOR_MSG, ZSTD_getErrorName(rc)));
  }
  return Encoder(std::move(dtype), params.filters, cctx);
}

std::size_t Encoder::encode_bound(std::size_t length) { return ZSTD_compressBound(length); }

Result<std::size_t> Encoder::encode(std::span<const std::uint8_t> src,
                                    std::span<std::uint8_t> dst) {
  const std::size_t len = src.size();
  if (!detail::whole_items(len, dtype_.itemsize())) {
    return make_error(ErrorKind::InvalidArgument, std::string(LENGTH_NOT_MULTIPLE_MSG));
  }
  std::span<const std::uint8_t> bytes = src;
  // An empty block has nothing to permute (and a zero item size must not
  // reach the filters' divisions).
  if (len > 0) {
    for (std::size_t i = 0; i < filters_.size(); ++i) {
      // Filter i writes to scratch_a when i is even and to scratch_b when odd, so it never writes
      // over its own input. For example, two filters go src to a, then a to b.
      std::span<std::uint8_t> out = detail::prepare(i % 2 == 0 ? scratch_a_ : scratch_b_, len);
      filter::encode(filters_[i], bytes, out, dtype_, pool_);
      bytes = out;
    }
  }
  // With no filters or an empty block, bytes is still src. dst should be encode_bound(len) bytes,
  // because a shorter one can make zstd fail.
  std::size_t rc = ZSTD_compress2(cctx_.get(), dst.data(), dst.size(), bytes.data(), len);
  if (ZSTD_isError(rc)) {
    return make_error(ErrorKind::CodecError, util::fmt::format(COMPRESS_MSG, ZSTD_getErrorName(rc)));
  }
  return rc;
}

}  // namespace qel::codec

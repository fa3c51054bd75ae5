/*
 * Turns a stored block back into its bytes by decompressing one zstd frame, then undoing the
 * filter chain from last to first. decode alternates between the read context's two scratch
 * buffers, so only filter 0 writes into the caller's dst. decompress_only and decompress_into skip
 * the filters. Each entry point counts one decoded block, and both that write into dst zero-fill
 * it on error.
 */
#include "codec/decoder.hpp"

#include <zstd.h>

#include <algorithm>
#include <utility>

#include "codec/detail.hpp"
#include "codec/encoder.hpp"
#include "util/fmt.hpp"

namespace qel::codec {

namespace {

// Decompresses one frame (or frames) into exactly dst.size() bytes.
Status decompress(ZSTD_DCtx* dctx, std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
  std::size_t rc = ZSTD_decompressDCtx(dctx, dst.data(), dst.size(), src.data(), src.size());
  if (ZSTD_isError(rc)) {
    return make_error(ErrorKind::CodecError,
                      util::fmt::format(DECOMPRESS_MSG, ZSTD_getErrorName(rc)));
  }
  // A frame with less content than the block would leave the rest of the
  // block unwritten.
  if (rc != dst.size()) {
    return make_error(ErrorKind::CodecError,
                      util::fmt::format(DECOMPRESS_MSG,
                                        util::fmt::format(SIZE_MISMATCH_MSG, rc, dst.size())));
  }
  return {};
}

}  // namespace

Status Decoder::decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
  ctx_.count_decoded_block();
  const std::size_t len = dst.size();
  Status status;
  if (filters_.empty() || len == 0) {
    status = decompress(ctx_.decompressor(), src, dst);
  } else if (!detail::whole_items(len, dtype_.itemsize())) {
    // The byte shuffle restores whole items only; a ragged block would keep
    // stale bytes in its tail.
    status = make_error(ErrorKind::InvalidArgument, std::string(LENGTH_NOT_MULTIPLE_MSG));
  } else {
    // cur starts as scratch_b. With three filters, filter 2 goes b to a, filter 1 goes a to b, and
    // filter 0 goes b to dst; with one filter, the frame in b goes straight to dst.
    util::AlignedBytes* cur = &ctx_.scratch_b();
    util::AlignedBytes* other = &ctx_.scratch_a();
    status = decompress(ctx_.decompressor(), src, detail::prepare(*cur, len));
    if (status) {
      // Runs from the last filter down to index 1, and never runs with one filter; filters_ is
      // non-empty here, so size() - 1 cannot wrap.
      for (std::size_t k = filters_.size() - 1; k > 0; --k) {
        filter::decode(filters_[k], cur->span(), detail::prepare(*other, len), dtype_,
                       ctx_.pool());
        std::swap(cur, other);
      }
      filter::decode(filters_[0], cur->span(), dst, dtype_, ctx_.pool());
    }
  }
  // Covers the length check as well as decompression failures.
  if (!status) std::fill(dst.begin(), dst.end(), std::uint8_t{0});
  return status;
}

Result<std::span<const std::uint8_t>> Decoder::decompress_only(std::span<const std::uint8_t> src,
                                                                std::size_t len) {
  ctx_.count_decoded_block();
  util::AlignedBytes& buf = ctx_.scratch_b();
  QEL_TRY(decompress(ctx_.decompressor(), src, detail::prepare(buf, len)));
  // Points into scratch_b, which the next decode or decompress_only on this context overwrites.
  return std::span<const std::uint8_t>(buf.data(), len);
}

Status Decoder::decompress_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
  ctx_.count_decoded_block();
  Status status = decompress(ctx_.decompressor(), src, dst);
  if (!status) std::fill(dst.begin(), dst.end(), std::uint8_t{0});
  return status;
}

}  // namespace qel::codec

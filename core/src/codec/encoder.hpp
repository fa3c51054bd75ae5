// Block encoder: filters, then one zstd frame per block. Made once per
// compaction and reused for every block, so its zstd context and scratch
// buffers are set up once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "codec/encoder_params.hpp"
#include "codec/tmp_buffer_pool.hpp"
#include "dtype.hpp"
#include "error.hpp"
#include "util/aligned_vec.hpp"

struct ZSTD_CCtx_s;

namespace qel::codec {

inline constexpr std::string_view CREATE_COMPRESSOR_MSG = "Failed to create Zstd compressor: {}";
inline constexpr std::string_view CCTX_ALLOC_MSG = "failed to allocate a Zstd compression context";
inline constexpr std::string_view COMPRESS_MSG = "Failed to compress data with Zstd: {}";
inline constexpr std::string_view LENGTH_NOT_MULTIPLE_MSG =
    "Data length is not a multiple of item size";

class Encoder {
 public:
  static Result<Encoder> create(const EncoderParams& params, dtype::Dtype dtype);

  Encoder(Encoder&&) noexcept = default;
  Encoder& operator=(Encoder&&) noexcept = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Largest stored size of a block of `length` bytes; size encode's
  // destination with it.
  static std::size_t encode_bound(std::size_t length);

  // Encodes one block (a whole number of items) into the start of dst and
  // returns the stored byte count.
  Result<std::size_t> encode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

  const dtype::Dtype& dtype() const { return dtype_; }
  const filter::FilterList& filters() const { return filters_; }

 private:
  struct FreeCCtx {
    void operator()(ZSTD_CCtx_s* ctx) const noexcept;
  };

  Encoder(dtype::Dtype dtype, filter::FilterList filters, ZSTD_CCtx_s* cctx);

  dtype::Dtype dtype_;
  std::unique_ptr<ZSTD_CCtx_s, FreeCCtx> cctx_;
  util::AlignedBytes scratch_a_;
  util::AlignedBytes scratch_b_;
  TmpBufferPool pool_;
  filter::FilterList filters_;
};

}  // namespace qel::codec

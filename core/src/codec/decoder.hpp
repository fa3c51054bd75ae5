// Block decoder: a short-lived view over the caller's read context that
// turns one stored block back into its bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "codec/filter.hpp"
#include "codec/read_context.hpp"
#include "dtype.hpp"
#include "error.hpp"

namespace qel::codec {

inline constexpr std::string_view DECOMPRESS_MSG = "Failed to decompress data with Zstd: {}";
// Filled into DECOMPRESS_MSG when a frame holds more or fewer bytes than the block.
inline constexpr std::string_view SIZE_MISMATCH_MSG =
    "decoded size {} differs from the block size {}";

class Decoder {
 public:
  Decoder(ReadContext& ctx, const dtype::Dtype& dtype, std::span<const filter::Filter> filters)
      : ctx_(ctx), dtype_(dtype), filters_(filters) {}

  // Fills all of dst with the decoded block. The frame must decode to
  // exactly dst.size() bytes; on any error dst is zero-filled, never left
  // with stale or partial bytes.
  Status decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

  // Only the decompression, for a caller that undoes the filters itself
  // (writing the items where they go, say): exactly `len` bytes, in the
  // context's scratch until its next decode.
  Result<std::span<const std::uint8_t>> decompress_only(std::span<const std::uint8_t> src, std::size_t len);
  // The same into the caller's `dst`, which the frame must fill exactly; on
  // error dst is zero-filled.
  Status decompress_into(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

 private:
  ReadContext& ctx_;
  const dtype::Dtype& dtype_;
  std::span<const filter::Filter> filters_;
};

}  // namespace qel::codec

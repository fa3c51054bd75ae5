// The filter chain applied to a block before zstd: each filter only permutes
// bytes or bits so that similar bytes end up next to each other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "util/arrayvec.hpp"

namespace qel::dtype {
class Dtype;
}
namespace qel::codec {
class TmpBufferPool;
}

namespace qel::codec::filter {

enum class Filter : std::uint8_t {
  ByteShuffle = 0,
  BitShuffle = 1,
};

inline constexpr std::size_t MAX_FILTERS = 4;
// Filters in application order: the first is applied first when encoding and
// undone last when decoding.
using FilterList = util::ArrayVec<Filter, MAX_FILTERS>;

// "ByteShuffle", "BitShuffle".
std::string_view debug_name(Filter filter);
// The spelling of the params dict: "byte-shuffle", "bit-shuffle".
std::string_view params_name(Filter filter);
std::optional<Filter> from_params_name(std::string_view name);

// Apply or undo one filter. src and dst are distinct ranges of equal length;
// only the dtype's item size is used. The bit shuffle borrows one scratch
// buffer from the pool for the duration of the call.
void encode(Filter filter, std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
            const dtype::Dtype& dtype, TmpBufferPool& pool);
void decode(Filter filter, std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
            const dtype::Dtype& dtype, TmpBufferPool& pool);

}  // namespace qel::codec::filter

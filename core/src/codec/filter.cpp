/*
 * Dispatches on the Filter enum to provide debug names, params-dict names and their parsing, and
 * forwarding of encode and decode to the byte-shuffle or bit-shuffle code. params_name and
 * from_params_name are inverses for both members.
 */
#include "codec/filter.hpp"

#include "codec/filter/bit_shuffle.hpp"
#include "codec/filter/byte_shuffle.hpp"
#include "error.hpp"

namespace qel::codec::filter {

std::string_view debug_name(Filter filter) {
  switch (filter) {
    case Filter::ByteShuffle: return "ByteShuffle";
    case Filter::BitShuffle: return "BitShuffle";
  }
  // Reached only by a value outside the enum's two members.
  QEL_UNREACHABLE();
}

std::string_view params_name(Filter filter) {
  switch (filter) {
    case Filter::ByteShuffle: return "byte-shuffle";
    case Filter::BitShuffle: return "bit-shuffle";
  }
  QEL_UNREACHABLE();
}

std::optional<Filter> from_params_name(std::string_view name) {
  if (name == "byte-shuffle") return Filter::ByteShuffle;
  if (name == "bit-shuffle") return Filter::BitShuffle;
  // Debug spellings such as "ByteShuffle" and any other unknown name give nullopt rather than an
  // error.
  return std::nullopt;
}

void encode(Filter filter, std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
            const dtype::Dtype& dtype, TmpBufferPool& pool) {
  switch (filter) {
    // The byte shuffle ignores the pool, while the bit shuffle borrows one scratch buffer from it.
    case Filter::ByteShuffle: return ByteShuffleFilter::encode(src, dst, dtype, pool);
    case Filter::BitShuffle: return BitShuffleFilter::encode(src, dst, dtype, pool);
  }
  QEL_UNREACHABLE();
}

void decode(Filter filter, std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
            const dtype::Dtype& dtype, TmpBufferPool& pool) {
  switch (filter) {
    case Filter::ByteShuffle: return ByteShuffleFilter::decode(src, dst, dtype, pool);
    case Filter::BitShuffle: return BitShuffleFilter::decode(src, dst, dtype, pool);
  }
  QEL_UNREACHABLE();
}

}  // namespace qel::codec::filter

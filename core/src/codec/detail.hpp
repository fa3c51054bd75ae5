// Small helpers shared by the block encoder and decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/aligned_vec.hpp"
#include "util/huge_pages.hpp"

namespace qel::codec::detail {

// A block of len bytes holds whole items (an item size of 0 only an empty block).
inline bool whole_items(std::size_t len, std::size_t itemsize) {
  return itemsize == 0 ? len == 0 : len % itemsize == 0;
}

// Makes buf exactly len bytes long, keeping (and if needed growing) its
// capacity; the bytes are overwritten by the caller.
inline std::span<std::uint8_t> prepare(util::AlignedBytes& buf, std::size_t len) {
  buf.set_len(0);
  const std::uint8_t* before = buf.data();
  buf.reserve(len);
  // A new buffer for a large block: fault it in by huge pages.
  if (buf.data() != before) util::huge_pages::hint(buf.data(), buf.capacity());
  buf.set_len(len);
  return buf.span();
}

}  // namespace qel::codec::detail

#include "codec/block_cache.hpp"

#include <atomic>

namespace qel::codec {

std::span<const std::uint8_t> BlockCache::find(std::uint64_t table, std::uint64_t index) {
  for (Entry& e : entries_) {
    if (e.table == table && e.index == index && table != 0) {
      e.used = ++clock_;
      return e.bytes.span();
    }
  }
  return {};
}

std::size_t BlockCache::claim(std::size_t len) {
  std::size_t slot = 0;
  for (std::size_t i = 1; i < SLOTS; ++i) {
    if (entries_[i].used < entries_[slot].used) slot = i;
  }
  Entry& e = entries_[slot];
  e.table = 0;
  e.used = ++clock_;
  // The decoder writes every byte (or zero-fills on failure): no need to
  // clear what the slot held before.
  e.bytes.clear();
  e.bytes.reserve(len);
  e.bytes.set_len(len);
  return slot;
}

std::span<std::uint8_t> BlockCache::bytes(std::size_t slot) {
  util::AlignedBytes& b = entries_[slot].bytes;
  return {b.data(), b.size()};
}

void BlockCache::commit(std::size_t slot, std::uint64_t table, std::uint64_t index) {
  entries_[slot].table = table;
  entries_[slot].index = index;
}

std::uint64_t BlockCache::next_table_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qel::codec

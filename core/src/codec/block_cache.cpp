#include "codec/block_cache.hpp"

#include <algorithm>
#include <atomic>

#include "util/huge_pages.hpp"

namespace qel::codec {

std::span<const std::uint8_t> BlockCache::find(std::uint64_t table, std::uint64_t index) {
  if (table == 0) return {};
  for (Entry& e : entries_) {
    if (e.table == table && e.index == index) {
      e.used = ++clock_;
      return e.bytes.span();
    }
  }
  return {};
}

std::size_t BlockCache::claim(std::size_t len, bool walking) {
  ++claims_;
  // Make room: the least recently used blocks go while the kept ones and the
  // new one exceed the retention, down to RETAIN_BLOCKS blocks; outside a
  // walk, the retention is those blocks.
  for (Held h = held(); h.count >= RETAIN_BLOCKS && !(walking && h.bytes + len <= RETAIN_BYTES); h = held()) {
    entries_[h.oldest].table = 0;
  }
  // The spare that fits best: the smallest one large enough, else the
  // largest one (grown); a new entry only when there is no spare.
  std::size_t slot = entries_.size();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.table != 0) continue;
    if (slot == entries_.size()) {
      slot = i;
      continue;
    }
    const std::size_t have = entries_[slot].bytes.capacity(), cap = e.bytes.capacity();
    const bool fits = cap >= len, best_fits = have >= len;
    if ((fits && (!best_fits || cap < have)) || (!fits && !best_fits && cap > have)) slot = i;
  }
  if (slot == entries_.size()) entries_.emplace_back();
  // Other spares are given back while everything reserved exceeds the
  // retention and the new block: kept up to that, they take the next blocks
  // of a walk without fresh pages.
  const std::size_t slot_cap = entries_[slot].bytes.capacity();
  std::uint64_t reserved = bytes_reserved() + (len > slot_cap ? len - slot_cap : 0);
  for (std::size_t i = 0; i < entries_.size() && reserved > RETAIN_BYTES + len; ++i) {
    Entry& e = entries_[i];
    if (e.table != 0 || i == slot || e.bytes.capacity() == 0) continue;
    reserved -= e.bytes.capacity();
    e.bytes = util::AlignedBytes(ALIGNMENT);
  }
  Entry& e = entries_[slot];
  e.table = 0;
  e.used = ++clock_;
  // The decoder writes every byte (or zero-fills on failure): no need to
  // clear what the slot held before.
  const std::uint8_t* before = e.bytes.data();
  e.bytes.clear();
  e.bytes.reserve(len);
  e.bytes.set_len(len);
  if (e.bytes.data() != before) util::huge_pages::hint(e.bytes.data(), e.bytes.capacity());
  return slot;
}

void BlockCache::trim() {
  for (Held h = held(); h.count > RETAIN_BLOCKS; h = held()) entries_[h.oldest].table = 0;
  std::erase_if(entries_, [](const Entry& e) { return e.table == 0; });
}

std::span<std::uint8_t> BlockCache::bytes(std::size_t slot) {
  util::AlignedBytes& b = entries_[slot].bytes;
  return {b.data(), b.size()};
}

void BlockCache::commit(std::size_t slot, std::uint64_t table, std::uint64_t index) {
  entries_[slot].table = table;
  entries_[slot].index = index;
}

BlockCache::Held BlockCache::held() const {
  Held h{0, 0, entries_.size()};
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.table == 0) continue;
    ++h.count;
    h.bytes += e.bytes.size();
    if (h.oldest == entries_.size() || e.used < entries_[h.oldest].used) h.oldest = i;
  }
  return h;
}

std::size_t BlockCache::blocks_held() const { return held().count; }

std::size_t BlockCache::bytes_reserved() const {
  std::size_t n = 0;
  for (const Entry& e : entries_) n += e.bytes.capacity();
  return n;
}

std::uint64_t BlockCache::next_table_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qel::codec

#include "codec/block_cache.hpp"

#include <algorithm>
#include <atomic>
#include <functional>

#include "error.hpp"
#include "util/huge_pages.hpp"

namespace qel::codec {

std::span<const std::uint8_t> BlockCache::find(std::uint64_t table, std::uint64_t index) {
  if (table == 0) return {};
  const auto it = slots_.find(Key{table, index});
  if (it == slots_.end()) return {};
  unlink(it->second);
  link_newest(it->second);
  return entries_[it->second].bytes.span();
}

void BlockCache::release(std::size_t slot) {
  Entry& e = entries_[slot];
  if (e.table == 0) return;
  slots_.erase(Key{e.table, e.index});
  unlink(slot);
  held_bytes_ -= e.bytes.size();
  e.table = 0;
  spares_.push_back(slot);
}

std::size_t BlockCache::claim(std::size_t len, bool walking) {
  ++claims_;
  // Make room: the least recently used blocks go while the kept ones and the
  // new one exceed the retention, down to RETAIN_BLOCKS blocks; outside a
  // walk, the retention is those blocks.
  while (slots_.size() >= RETAIN_BLOCKS && !(walking && held_bytes_ + len <= RETAIN_BYTES)) {
    release(oldest_);
  }
  // The spare that fits best: the smallest one large enough, else the
  // largest one (grown); a new entry only when there is no spare.
  std::size_t slot = entries_.size();
  for (std::size_t i : spares_) {
    if (slot == entries_.size()) {
      slot = i;
      continue;
    }
    const std::size_t have = entries_[slot].bytes.capacity(), cap = entries_[i].bytes.capacity();
    const bool fits = cap >= len, best_fits = have >= len;
    if ((fits && (!best_fits || cap < have)) || (!fits && !best_fits && cap > have)) slot = i;
  }
  if (slot == entries_.size()) {
    // Growing the vector moves the entries, not their buffers.
    entries_.emplace_back();
    spares_.push_back(slot);
  }
  // Other spares are given back while everything reserved exceeds the
  // retention and the new block: kept up to that, they take the next blocks
  // of a walk without fresh pages.
  const std::size_t slot_cap = entries_[slot].bytes.capacity();
  std::uint64_t reserved = reserved_ + (len > slot_cap ? len - slot_cap : 0);
  for (std::size_t i : spares_) {
    if (reserved <= RETAIN_BYTES + len) break;
    Entry& e = entries_[i];
    if (i == slot || e.bytes.capacity() == 0) continue;
    reserved -= e.bytes.capacity();
    reserved_ -= e.bytes.capacity();
    e.bytes = util::AlignedBytes(ALIGNMENT);
  }
  Entry& e = entries_[slot];
  // The decoder writes every byte (or zero-fills on failure): no need to
  // clear what the slot held before.
  const std::uint8_t* before = e.bytes.data();
  e.bytes.clear();
  e.bytes.reserve(len);
  e.bytes.set_len(len);
  reserved_ += e.bytes.capacity() - slot_cap;
  if (e.bytes.data() != before) util::huge_pages::hint(e.bytes.data(), e.bytes.capacity());
  return slot;
}

void BlockCache::trim() {
  while (slots_.size() > RETAIN_BLOCKS) release(oldest_);
  // Spare buffers stay, the largest first, while the entries number at most
  // RETAIN_BLOCKS: the next read then decodes into pages already faulted in.
  std::ranges::sort(spares_, std::greater{}, [&](std::size_t i) { return entries_[i].bytes.capacity(); });
  std::size_t room = RETAIN_BLOCKS - slots_.size();
  for (std::size_t i : spares_) {
    if (room > 0 && entries_[i].bytes.capacity() > 0) {
      --room;
    } else {
      entries_[i].bytes = util::AlignedBytes(ALIGNMENT);
    }
  }
  // The entries kept, the held ones in their order of use, then indexed
  // again in their new places.
  std::vector<Entry> kept;
  for (std::size_t i = oldest_; i != NONE;) {
    const std::size_t next = entries_[i].newer;
    kept.push_back(std::move(entries_[i]));
    i = next;
  }
  for (std::size_t i : spares_) {
    if (entries_[i].bytes.capacity() > 0) kept.push_back(std::move(entries_[i]));
  }
  entries_ = std::move(kept);
  slots_.clear();
  spares_.clear();
  reserved_ = 0;
  oldest_ = newest_ = NONE;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    reserved_ += e.bytes.capacity();
    if (e.table == 0) {
      spares_.push_back(i);
      continue;
    }
    slots_[Key{e.table, e.index}] = i;
    link_newest(i);
  }
}

std::span<std::uint8_t> BlockCache::bytes(std::size_t slot) {
  util::AlignedBytes& b = entries_[slot].bytes;
  return {b.data(), b.size()};
}

void BlockCache::commit(std::size_t slot, std::uint64_t table, std::uint64_t index) {
  QEL_ASSERT(table != 0 && entries_[slot].table == 0);
  // A block committed again replaces the copy held before.
  if (const auto it = slots_.find(Key{table, index}); it != slots_.end()) release(it->second);
  Entry& e = entries_[slot];
  std::erase(spares_, slot);
  e.table = table;
  e.index = index;
  slots_[Key{table, index}] = slot;
  link_newest(slot);
  held_bytes_ += e.bytes.size();
}

void BlockCache::unlink(std::size_t slot) {
  Entry& e = entries_[slot];
  (e.older == NONE ? oldest_ : entries_[e.older].newer) = e.newer;
  (e.newer == NONE ? newest_ : entries_[e.newer].older) = e.older;
  e.older = e.newer = NONE;
}

void BlockCache::link_newest(std::size_t slot) {
  Entry& e = entries_[slot];
  e.older = newest_;
  e.newer = NONE;
  (newest_ == NONE ? oldest_ : entries_[newest_].newer) = slot;
  newest_ = slot;
}

std::size_t BlockCache::blocks_held() const { return slots_.size(); }

std::size_t BlockCache::bytes_reserved() const { return reserved_; }

std::uint64_t BlockCache::next_table_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qel::codec

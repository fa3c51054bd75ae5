#include "codec/block_cache.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>

#include "error.hpp"
#include "util/huge_pages.hpp"

namespace qel::codec {

std::span<const std::uint8_t> BlockCache::find(std::uint64_t table, std::uint64_t index) {
  if (table == 0) return {};
  const auto it = slots_.find(Key{table, index});
  if (it == slots_.end()) return {};
  unlink(used_, it->second);
  link_newest(used_, it->second);
  return entries_[it->second].bytes.span();
}

BlockCache::List& BlockCache::spares_of(std::size_t slot) {
  return spares_[std::bit_width(entries_[slot].bytes.capacity())];
}

void BlockCache::release(std::size_t slot) {
  Entry& e = entries_[slot];
  if (e.table == 0) return;
  slots_.erase(Key{e.table, e.index});
  unlink(used_, slot);
  held_bytes_ -= e.bytes.size();
  e.table = 0;
  link_newest(spares_of(slot), slot);
}

std::size_t BlockCache::take_spare(std::size_t len) {
  std::size_t slot = NONE;
  // In the class of `len`, capacities run up to twice as large, so a few of
  // its spares are tried; every spare of a larger class fits.
  const std::size_t c = std::bit_width(len);
  std::size_t tries = 4;
  for (std::size_t i = spares_[c].newest; i != NONE && tries-- > 0; i = entries_[i].older) {
    if (entries_[i].bytes.capacity() >= len) {
      slot = i;
      break;
    }
  }
  for (std::size_t k = c + 1; k < CLASSES && slot == NONE; ++k) slot = spares_[k].newest;
  for (std::size_t k = std::min(c, CLASSES - 1) + 1; k-- > 0 && slot == NONE;) slot = spares_[k].newest;
  if (slot != NONE) unlink(spares_of(slot), slot);
  return slot;
}

void BlockCache::free_spares(std::uint64_t keep) {
  for (std::size_t k = CLASSES; k-- > 1 && reserved_ > keep;) {
    while (spares_[k].oldest != NONE && reserved_ > keep) free_spare(spares_[k].oldest);
  }
}

void BlockCache::free_spare(std::size_t slot) {
  unlink(spares_of(slot), slot);
  reserved_ -= entries_[slot].bytes.capacity();
  entries_[slot].bytes = util::AlignedBytes(ALIGNMENT);
  link_newest(spares_[0], slot);
}

void BlockCache::unclaim() {
  if (claimed_ == NONE) return;
  link_newest(spares_of(claimed_), claimed_);
  claimed_ = NONE;
}

void BlockCache::hold_row(std::uint64_t table, std::uint64_t bytes) {
  for (auto& [t, b] : rows_) {
    if (t == table) {
      b = std::max(b, bytes);
      return;
    }
  }
  rows_.emplace_back(table, bytes);
}

std::size_t BlockCache::claim(std::size_t len, bool walking) {
  ++claims_;
  unclaim();
  // Make room: the least recently used blocks go while the kept ones and the
  // new one exceed the retention, down to RETAIN_BLOCKS blocks; outside a
  // walk, the retention is those blocks.
  std::uint64_t rows = 0;
  for (const auto& [t, b] : rows_) rows = b > UINT64_MAX - rows ? UINT64_MAX : rows + b;
  const std::uint64_t retain = std::max(RETAIN_BYTES, rows);
  while (slots_.size() >= RETAIN_BLOCKS && !(walking && held_bytes_ + len <= retain)) {
    release(used_.oldest);
  }
  // The spare that fits, else the largest one (grown); a new entry only when
  // there is no spare.
  std::size_t slot = take_spare(len);
  if (slot == NONE) {
    // Growing the vector moves the entries, not their buffers.
    entries_.emplace_back();
    slot = entries_.size() - 1;
  }
  claimed_ = slot;
  // Other spares are given back while everything reserved exceeds the
  // retention and the new block: kept up to that, they take the next blocks
  // of a walk without fresh pages.
  const std::size_t slot_cap = entries_[slot].bytes.capacity();
  const std::uint64_t growth = len > slot_cap ? len - slot_cap : 0;
  const std::uint64_t limit = (walking ? retain : RETAIN_BYTES) + len;
  free_spares(limit > growth ? limit - growth : 0);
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

void BlockCache::trim() noexcept {
  unclaim();
  rows_.clear();
  // The most recent blocks stay while they number RETAIN_BLOCKS and take
  // RETAIN_BYTES at most; then spare buffers, the largest first, within the
  // same bounds: the next read decodes into pages already faulted in.
  std::size_t kept = 0;
  std::uint64_t bytes = 0;
  const auto keeps = [&](std::size_t i) {
    const std::uint64_t cap = entries_[i].bytes.capacity();
    if (kept == RETAIN_BLOCKS || bytes + cap > RETAIN_BYTES) return false;
    ++kept;
    bytes += cap;
    return true;
  };
  for (std::size_t i = used_.newest; i != NONE;) {
    const std::size_t next = entries_[i].older;
    if (!keeps(i)) release(i);
    i = next;
  }
  for (std::size_t k = CLASSES; k-- > 1;) {
    for (std::size_t i = spares_[k].newest; i != NONE;) {
      const std::size_t next = entries_[i].older;
      if (!keeps(i)) free_spare(i);
      i = next;
    }
  }
  compact();
}

void BlockCache::compact() noexcept {
  // At most RETAIN_BLOCKS entries hold a buffer: they move to the front in
  // their lists' order, and the entries without one go.
  std::array<Entry, RETAIN_BLOCKS> moved;
  std::size_t n = 0;
  for (std::size_t i = used_.oldest; i != NONE; i = entries_[i].newer) moved[n++] = std::move(entries_[i]);
  const std::size_t held = n;
  for (std::size_t k = 1; k < CLASSES; ++k) {
    for (std::size_t i = spares_[k].oldest; i != NONE; i = entries_[i].newer) moved[n++] = std::move(entries_[i]);
  }
  entries_.clear();
  // Less capacity than before: no allocation. The buffer of a vector that
  // grew large for many small blocks is given back when a new one can be
  // had (shrink_to_fit reports failure by keeping the old one).
  for (std::size_t i = 0; i < n; ++i) entries_.push_back(std::move(moved[i]));
  if (entries_.capacity() > SHRINK_ENTRIES) entries_.shrink_to_fit();
  used_ = List{};
  spares_.fill(List{});
  for (std::size_t i = 0; i < n; ++i) {
    if (i < held) {
      slots_.find(Key{entries_[i].table, entries_[i].index})->second = i;
      link_newest(used_, i);
    } else {
      link_newest(spares_of(i), i);
    }
  }
}

std::span<std::uint8_t> BlockCache::bytes(std::size_t slot) {
  util::AlignedBytes& b = entries_[slot].bytes;
  return {b.data(), b.size()};
}

void BlockCache::commit(std::size_t slot, std::uint64_t table, std::uint64_t index) {
  QEL_ASSERT(table != 0 && slot == claimed_);
  claimed_ = NONE;
  // A block committed again replaces the copy held before.
  if (const auto it = slots_.find(Key{table, index}); it != slots_.end()) release(it->second);
  Entry& e = entries_[slot];
  e.table = table;
  e.index = index;
  slots_[Key{table, index}] = slot;
  link_newest(used_, slot);
  held_bytes_ += e.bytes.size();
}

void BlockCache::unlink(List& list, std::size_t slot) {
  Entry& e = entries_[slot];
  (e.older == NONE ? list.oldest : entries_[e.older].newer) = e.newer;
  (e.newer == NONE ? list.newest : entries_[e.newer].older) = e.older;
  e.older = e.newer = NONE;
}

void BlockCache::link_newest(List& list, std::size_t slot) {
  Entry& e = entries_[slot];
  e.older = list.newest;
  e.newer = NONE;
  (list.newest == NONE ? list.oldest : entries_[list.newest].newer) = slot;
  list.newest = slot;
}

std::size_t BlockCache::blocks_held() const { return slots_.size(); }

std::size_t BlockCache::bytes_reserved() const { return reserved_; }

std::uint64_t BlockCache::next_table_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qel::codec

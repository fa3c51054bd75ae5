// Blocks a read context decoded lately. A compressed array's blocks are often
// much larger than the windows a read walks in, and consecutive windows fall
// into the same blocks: keeping the decoded bytes saves decoding a block once
// per window.
//
// Outside window walks (region reads) the cache keeps RETAIN_BLOCKS blocks,
// least recently used first out. A window walk (see WalkHint) may keep more,
// so that blocks a walk's windows straddle last until the walk is done with
// them: up to RETAIN_BYTES (never fewer than RETAIN_BLOCKS blocks), while the
// reader drops the blocks no later window of the walk can touch. A walk that
// goes tile by tile over an operand's blocks leaves about one block of it
// under the current window.
// A walk whose reads cut across a row of blocks (windows thinner than the
// blocks, whose rows run over many blocks) comes back to every block of the
// row: the reader tells the cache how many bytes such a row takes, and the
// walk keeps up to one row of each table it reads, if that is more.
// Dropped buffers are reused for the next blocks rather than freed and
// faulted in again, and the end of a read trims the cache back to at most
// RETAIN_BLOCKS blocks and RETAIN_BYTES with the spare buffers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/aligned_vec.hpp"

namespace qel::codec {

class BlockCache {
 public:
  static constexpr std::size_t ALIGNMENT = 128;
  // Blocks kept however large they are: a window over several compressed
  // operands (a*b+c) needs one block of each at once.
  static constexpr std::size_t RETAIN_BLOCKS = 4;
  // Decoded bytes a walk may keep beyond the block being claimed.
  static constexpr std::uint64_t RETAIN_BYTES = std::uint64_t{64} << 20;

  // The bytes of block `index` of table `table` as they were committed, or an
  // empty span.
  std::span<const std::uint8_t> find(std::uint64_t table, std::uint64_t index);

  // A slot for one block of `len` bytes; it holds nothing until `commit` is
  // called with the same slot, so a failed decode leaves no stale entry
  // behind. Spans from `find` stay valid until the next claim.
  std::size_t claim(std::size_t len, bool walking = false);
  std::span<std::uint8_t> bytes(std::size_t slot);
  void commit(std::size_t slot, std::uint64_t table, std::uint64_t index);

  // In a walk: one row of the blocks of `table` that the walk goes through
  // takes `bytes`; the walk keeps up to the rows of its tables.
  void hold_row(std::uint64_t table, std::uint64_t bytes);

  // Drops the blocks of `table` for which `done(index)` is true; their
  // buffers are kept for reuse.
  template <typename F>
  void drop_if(std::uint64_t table, F&& done) {
    if (table == 0) return;
    for (std::size_t i = used_.oldest; i != NONE;) {
      const std::size_t next = entries_[i].newer;
      if (entries_[i].table == table && done(entries_[i].index)) release(i);
      i = next;
    }
  }

  // Back to the RETAIN_BLOCKS most recently used blocks within RETAIN_BYTES
  // with the spare buffers kept, the largest first; the rows held for a walk
  // are forgotten. Allocates nothing, so it may run while unwinding.
  void trim() noexcept;

  // Blocks held, the bytes they and the spare buffers take, and the blocks
  // claimed (decoded into the cache) over the cache's life.
  std::size_t blocks_held() const;
  std::size_t bytes_reserved() const;
  std::uint64_t claims() const { return claims_; }

  // Unique, never reused identities for block tables (0 means none).
  static std::uint64_t next_table_id();

 private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  // Spare buffers are listed by size class: the bit width of their capacity
  // (0: no buffer).
  static constexpr std::size_t CLASSES = 65;
  // Entries the vector may have room for once trimmed.
  static constexpr std::size_t SHRINK_ENTRIES = 1024;
  struct Entry {
    std::uint64_t table = 0;  // 0: a spare buffer, or the slot being claimed
    std::uint64_t index = 0;
    // Neighbours in the order of last use among the held entries, or in the
    // list of their size class among the spares.
    std::size_t older = NONE, newer = NONE;
    util::AlignedBytes bytes{ALIGNMENT};
  };
  struct List {
    std::size_t oldest = NONE, newest = NONE;
  };
  // Makes a held entry a spare.
  void release(std::size_t slot);
  // Takes an entry out of a list, or puts it last.
  void unlink(List& list, std::size_t slot);
  void link_newest(List& list, std::size_t slot);
  List& spares_of(std::size_t slot);
  // A spare for `len` bytes, taken out of its list: the first of the smallest
  // class that fits, else the largest one (to be grown); NONE without spares.
  std::size_t take_spare(std::size_t len);
  // Gives back the buffer of a spare, which stays an entry without one.
  void free_spare(std::size_t slot);
  // Gives back spare buffers, the largest first, while more than `keep`
  // bytes are reserved.
  void free_spares(std::uint64_t keep);
  // A slot claimed and never committed (its decode failed) becomes a spare
  // again.
  void unclaim();
  // The entries kept moved to the front, the others removed.
  void compact() noexcept;

  struct Key {
    std::uint64_t table, index;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint64_t>{}(k.table * 0x9E3779B97F4A7C15ull ^ k.index);
    }
  };

  std::vector<Entry> entries_;
  // The held entries by block: a walk may keep thousands of small blocks.
  std::unordered_map<Key, std::size_t, KeyHash> slots_;
  List used_;                                  // held entries, least recently used first
  std::array<List, CLASSES> spares_{};          // entries holding no block
  std::size_t claimed_ = NONE;                  // the slot claimed and not committed
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rows_;  // (table, bytes) held for the walk
  std::uint64_t held_bytes_ = 0;
  std::uint64_t reserved_ = 0;  // capacity of every entry
  std::uint64_t claims_ = 0;
};

}  // namespace qel::codec

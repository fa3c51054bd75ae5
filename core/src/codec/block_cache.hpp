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
// Dropped buffers are reused for the next blocks rather than freed and
// faulted in again, and the end of a walk trims the cache back.
#pragma once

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

  // Drops the blocks of `table` for which `done(index)` is true; their
  // buffers are kept for reuse.
  template <typename F>
  void drop_if(std::uint64_t table, F&& done) {
    if (table == 0) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].table == table && done(entries_[i].index)) release(i);
    }
  }

  // Back to the RETAIN_BLOCKS most recently used blocks, and to at most
  // RETAIN_BLOCKS buffers with the spares.
  void trim();

  // Blocks held, the bytes they and the spare buffers take, and the blocks
  // claimed (decoded into the cache) over the cache's life.
  std::size_t blocks_held() const;
  std::size_t bytes_reserved() const;
  std::uint64_t claims() const { return claims_; }

  // Unique, never reused identities for block tables (0 means none).
  static std::uint64_t next_table_id();

 private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  struct Entry {
    std::uint64_t table = 0;  // 0: a spare buffer
    std::uint64_t index = 0;
    // Neighbours in the order of last use, among the held entries.
    std::size_t older = NONE, newer = NONE;
    util::AlignedBytes bytes{ALIGNMENT};
  };
  // Makes a held entry a spare.
  void release(std::size_t slot);
  // Takes a held entry out of the order of use, or puts it last.
  void unlink(std::size_t slot);
  void link_newest(std::size_t slot);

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
  // The held entries by block, and how many bytes they hold: a walk may
  // keep thousands of small blocks.
  std::unordered_map<Key, std::size_t, KeyHash> slots_;
  std::size_t oldest_ = NONE, newest_ = NONE;  // ends of the order of use
  std::vector<std::size_t> spares_;                       // entries holding no block
  std::uint64_t held_bytes_ = 0;
  std::uint64_t reserved_ = 0;  // capacity of every entry
  std::uint64_t claims_ = 0;
};

}  // namespace qel::codec

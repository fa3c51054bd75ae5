// The last few blocks a read context decoded. A compressed array's blocks are
// often much larger than the windows a read walks in, and consecutive windows
// fall into the same block: keeping the decoded bytes saves decoding the same
// block once per window.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "util/aligned_vec.hpp"

namespace qel::codec {

class BlockCache {
 public:
  static constexpr std::size_t SLOTS = 4;
  static constexpr std::size_t ALIGNMENT = 128;

  // The decoded bytes of block `index` of table `table`, or an empty span.
  std::span<const std::uint8_t> find(std::uint64_t table, std::uint64_t index);

  // A slot for block `index` of `table`, `len` bytes long; it holds nothing
  // until `commit` is called with the same slot, so a failed decode leaves no
  // stale entry behind.
  std::size_t claim(std::size_t len);
  std::span<std::uint8_t> bytes(std::size_t slot);
  void commit(std::size_t slot, std::uint64_t table, std::uint64_t index);

  // Unique, never reused identities for block tables (0 means none).
  static std::uint64_t next_table_id();

 private:
  struct Entry {
    std::uint64_t table = 0;  // 0: empty
    std::uint64_t index = 0;
    std::uint64_t used = 0;
    util::AlignedBytes bytes{ALIGNMENT};
  };
  std::array<Entry, SLOTS> entries_;
  std::uint64_t clock_ = 0;
};

}  // namespace qel::codec

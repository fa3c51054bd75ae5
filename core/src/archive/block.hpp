// The block-table part of an archive: the section record, the writer that
// streams encoded blocks after a reserved location table, and the loading of
// the block table (copied into memory or viewed in a file mapping) with its
// checks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "archive/common.hpp"
#include "archive/mmap.hpp"
#include "codec/filter.hpp"
#include "dtype.hpp"
#include "error.hpp"
#include "storage/block.hpp"

namespace qel::archive::block {

using storage::block::BlockLocationPair;

// Four unsigned 64-bit little-endian fields after the block table header.
struct BlockTableSections {
  static constexpr std::size_t kSize = 32;
  std::uint64_t table_offset = 0;
  std::uint64_t table_len = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t data_len = 0;

  static BlockTableSections from_bytes(std::span<const std::uint8_t, kSize> bytes);
  std::array<std::uint8_t, kSize> to_bytes() const;
};

// Location entries for n blocks, two blocks per entry, without the overflow
// of (n + 1) / 2 at n = 2^64 - 1.
constexpr std::uint64_t entry_count(std::uint64_t nblocks) { return nblocks / 2 + nblocks % 2; }

inline constexpr std::string_view kTableTooLarge =
    "block location table for {} blocks is too large to allocate";
inline constexpr std::string_view kTooManyItems =
    "{} blocks of {} items are more items than an archive can record";

// Receives the encoded blocks of one archive and writes them straight to the
// stream; only the location table stays in memory.
class BlockArchiveWriter final : public storage::block::BlockTableBuilder {
 public:
  // Writes the block table header, the zeroed section record and the padding
  // up to a multiple of 8 of the stream position, then moves past the table.
  static Result<BlockArchiveWriter> start(common::ArchiveWriter& writer, std::uint64_t nblocks,
                                          std::uint32_t block_size, const dtype::Dtype& dtype,
                                          std::span<const codec::filter::Filter> filters);

  Status write_block(std::uint64_t index, std::span<const std::uint8_t> bytes) override;
  // Writes the table and the section record and leaves the stream at the
  // archive's end.
  Status finalize() &&;

 private:
  explicit BlockArchiveWriter(common::ArchiveWriter& writer) : writer_(&writer) {}

  std::vector<BlockLocationPair> locations_;
  common::ArchiveWriter* writer_;
  std::uint64_t record_pos_ = 0;
  std::uint64_t table_start_ = 0;
  std::uint64_t data_start_ = 0;
  std::uint64_t data_len_ = 0;
};

// --- loading -----------------------------------------------------------------

inline constexpr std::string_view kUnknownCodec = "unknown or missing codec in header";
inline constexpr std::string_view kNoBody = "missing or unknown body description in header";
inline constexpr std::string_view kNotMultipleOfItem = "section size is not a multiple of item size";
inline constexpr std::string_view kMisaligned = "data section offset is not properly aligned";
inline constexpr std::string_view kBlockSizeZero = "block_size must be > 0";
inline constexpr std::string_view kNitemsNotMultiple = "nitems {} is not a multiple of block_size {}";
inline constexpr std::string_view kLocationCount =
    "block locations length {} does not match expected {} for {} blocks";
inline constexpr std::string_view kBadLocation =
    "invalid block location: an (offset, len) pair is out of bounds";
inline constexpr std::string_view kTooManyFilters = "too many filters in header";
inline constexpr std::string_view kNoDtype = "block table header is missing dtype";

// Reads and checks the block table header, the section record and both
// sections; `strict` also checks every block location against the data.
Result<storage::block::BlockTable<storage::block::Owned>> read_content(common::ArchiveReader& reader,
                                                                      bool strict);
// The same with the sections viewed in `mapping`, where the archive starts at
// `base`.
Result<storage::block::BlockTable<storage::block::Mmap>> read_content(
    common::ArchiveReader& reader, std::shared_ptr<const mmap::Mapping> mapping, std::uint64_t base,
    bool strict);

// Whether every block's (offset, length), read from the location records in
// `locations`, lies in a data section of data_len bytes.
Status check_locations(std::span<const std::uint8_t> locations, std::uint64_t nblocks,
                       std::uint64_t data_len);

}  // namespace qel::archive::block

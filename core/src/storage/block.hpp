// The block table of a compressed array: the stored bytes of every block,
// where each block's bytes lie, and what the decoder needs. It knows nothing
// about shapes; blocks are numbered 0 … nblocks−1.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codec/read_context.hpp"
#include "codec/filter.hpp"
#include "dtype.hpp"
#include "error.hpp"
#include "util/arrayvec.hpp"
#include "util/grow_bytes.hpp"

namespace qel::storage::block {

static_assert(std::endian::native == std::endian::little, "location records are little-endian");

inline constexpr std::string_view BLOCK_SIZE_ZERO_MSG = "block_size must be > 0";
inline constexpr std::string_view BLOCK_BUFFER_SIZE_MSG =
    "Buffer size does not match block size: got {}, expected {}";
inline constexpr std::string_view BLOCK_NO_RECORD_MSG =
    "Block {} has no location record: the block table has {} records";
inline constexpr std::string_view BLOCK_OUTSIDE_DATA_MSG =
    "Block {} at offset {} with length {} lies outside the block data of {} bytes";
inline constexpr std::string_view NITEMS_OVERFLOW_MSG =
    "Block table of {} blocks of {} items holds more than 2^64 items";
inline constexpr std::string_view TABLE_ALLOC_MSG =
    "Cannot allocate {} bytes for the location table of {} blocks";
inline constexpr std::string_view BLOCK_TOO_LONG_MSG =
    "Encoded block {} is {} bytes long, more than a block table can record (4294967295)";

// Offsets and lengths of blocks 2k and 2k+1; the same 24 bytes in memory and
// in archives.
struct BlockLocationPair {
  std::uint64_t offset[2] = {0, 0};
  std::uint32_t length[2] = {0, 0};
};
static_assert(sizeof(BlockLocationPair) == 24);

struct BlockLocation {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

using Filters = codec::filter::FilterList;

// What decoding needs: the dtype and the filters. The level is not kept.
struct DecoderSettings {
  dtype::Dtype dtype;
  Filters filters;
};

// A byte range inside a memory mapping, with a shared handle that keeps the
// mapping alive.
struct MmapSection {
  std::shared_ptr<const void> keep_alive;
  std::span<const std::uint8_t> bytes;
};

// Where a table keeps its block data and location records.
struct Owned {
  // Grown in place while compaction appends blocks (see GrowBytes).
  using Data = util::GrowBytes;
  using Locations = std::vector<BlockLocationPair>;
};
struct Mmap {
  using Data = MmapSection;
  using Locations = MmapSection;
};
struct Borrowed {
  using Data = std::span<const std::uint8_t>;
  using Locations = std::span<const std::uint8_t>;
};

inline std::span<const std::uint8_t> bytes_of(const std::vector<std::uint8_t>& v) { return v; }
inline std::span<const std::uint8_t> bytes_of(const util::GrowBytes& b) { return b.span(); }
inline std::span<const std::uint8_t> bytes_of(const std::vector<BlockLocationPair>& v) {
  return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(BlockLocationPair)};
}
inline std::span<const std::uint8_t> bytes_of(const MmapSection& s) { return s.bytes; }
inline std::span<const std::uint8_t> bytes_of(std::span<const std::uint8_t> s) { return s; }

// The decoding state shared by every kind of table: plain views, nothing owned.
struct BlockTableView {
  std::span<const std::uint8_t> data;
  std::span<const std::uint8_t> locations;  // whole 24-byte records, any alignment
  const DecoderSettings* decoder;
  std::uint32_t block_size;
  // Identity of the table's contents for the read context's block cache.
  std::uint64_t id;

  std::uint64_t num_records() const { return locations.size() / sizeof(BlockLocationPair); }
  // Location of block i; nothing when record i / 2 does not exist.
  std::optional<BlockLocation> location(std::uint64_t i) const;
  // Decodes block i into out (block_size × itemsize bytes). A location
  // outside the data is an InvalidArchive error, never an out-of-bounds read.
  Status read_block(std::uint64_t i, std::span<std::uint8_t> out, codec::ReadContext& ctx) const;
  // Block i's stored bytes, with read_block's checks of the location.
  Result<std::span<const std::uint8_t>> stored_block(std::uint64_t i) const;
};

// nblocks × block_size, refused when it does not fit 64 bits.
Result<std::uint64_t> checked_nitems(std::uint64_t nblocks, std::uint32_t block_size);

template <typename Kind>
class BlockTable {
 public:
  using Data = typename Kind::Data;
  using Locations = typename Kind::Locations;

  static Result<BlockTable> make(Data data, Locations locations, std::uint64_t nblocks,
                                 std::uint32_t block_size, DecoderSettings decoder) {
    if (block_size == 0) return make_error(ErrorKind::InvalidArgument, std::string(BLOCK_SIZE_ZERO_MSG));
    std::uint64_t nitems = QEL_TRY(checked_nitems(nblocks, block_size));
    return BlockTable(std::move(data), std::move(locations), nitems, block_size, std::move(decoder));
  }

  Status read_block(std::uint64_t i, std::span<std::uint8_t> out, codec::ReadContext& ctx) const {
    return view().read_block(i, out, ctx);
  }

  BlockTable<Borrowed> as_ref() const {
    return BlockTable<Borrowed>(bytes_of(data_), bytes_of(locations_), nitems_, block_size_,
                                decoder_);
  }

  BlockTableView view() const {
    return BlockTableView{bytes_of(data_), bytes_of(locations_), &decoder_, block_size_, id_};
  }

  const dtype::Dtype& dtype() const { return decoder_.dtype; }
  const DecoderSettings& decoder() const { return decoder_; }
  const Filters& filters() const { return decoder_.filters; }
  std::uint64_t nitems() const { return nitems_; }
  std::uint32_t block_size() const { return block_size_; }
  std::span<const std::uint8_t> data() const { return bytes_of(data_); }
  std::span<const std::uint8_t> location_bytes() const { return bytes_of(locations_); }
  std::uint64_t num_records() const { return view().num_records(); }
  std::optional<BlockLocation> location(std::uint64_t i) const { return view().location(i); }

 private:
  template <typename>
  friend class BlockTable;

  BlockTable(Data data, Locations locations, std::uint64_t nitems, std::uint32_t block_size,
             DecoderSettings decoder)
      : data_(std::move(data)),
        locations_(std::move(locations)),
        decoder_(std::move(decoder)),
        nitems_(nitems),
        block_size_(block_size),
        id_(codec::BlockCache::next_table_id()) {}

  Data data_;
  Locations locations_;
  DecoderSettings decoder_;
  std::uint64_t nitems_;
  std::uint32_t block_size_;
  std::uint64_t id_;
};

// A stored length must fit the 32-bit field of a location record; refuses
// the block before any of it is written.
Result<std::uint32_t> check_block_length(std::uint64_t index, std::uint64_t length);

// The sink of compaction. Besides `write_block`, every builder has its own
// `start` and a `finalize() &&` that completes its result.
class BlockTableBuilder {
 public:
  virtual ~BlockTableBuilder() = default;
  // Stores one block's stored bytes under its block number.
  virtual Status write_block(std::uint64_t index, std::span<const std::uint8_t> bytes) = 0;
  // A builder that keeps blocks in memory may offer room (at least `bound`
  // bytes) for the next block's stored bytes, so an encoder writes them
  // there and `commit_block` takes them without a copy. Empty (the default)
  // when the builder wants them through `write_block`. The room is valid
  // until the next call on the builder.
  virtual std::span<std::uint8_t> block_space(std::size_t bound);
  // Stores the first `length` bytes of the last `block_space` under the
  // block number.
  virtual Status commit_block(std::uint64_t index, std::size_t length);
};

// Builds a table in memory: blocks lie back to back in write order.
class OwnedBlockTableBuilder final : public BlockTableBuilder {
 public:
  static OwnedBlockTableBuilder start(std::uint64_t nblocks, std::uint32_t block_size,
                                      DecoderSettings decoder);
  Status write_block(std::uint64_t index, std::span<const std::uint8_t> bytes) override;
  std::span<std::uint8_t> block_space(std::size_t bound) override;
  Status commit_block(std::uint64_t index, std::size_t length) override;
  Result<BlockTable<Owned>> finalize() &&;

 private:
  OwnedBlockTableBuilder(std::uint64_t nblocks, std::uint32_t block_size, DecoderSettings decoder);
  void record(std::uint64_t index, std::uint32_t length);

  util::GrowBytes data_;
  std::vector<BlockLocationPair> locations_;
  DecoderSettings decoder_;
  std::uint64_t nblocks_;
  std::uint32_t block_size_;
};

}  // namespace qel::storage::block

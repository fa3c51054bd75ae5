/*
 * Implements block lookup and the in-memory table builder. Block i is read from slot i % 2 of
 * location record i / 2; its offset and length are checked against the data before slicing, and it
 * is decoded into a buffer of exactly one block. OwnedBlockTableBuilder sizes and zero-fills its
 * records up front. Each block then either arrives through write_block, which copies it, or is
 * encoded into block_space and claimed with commit_block. Both record the current end of the data
 * as the block's offset, so blocks lie in call order, and finalize passes data and records to
 * BlockTable::make.
 */
#include "storage/block.hpp"

#include <sys/sysinfo.h>

#include <cstring>
#include <limits>
#include <new>

#include "codec/decoder.hpp"
#include "util/checked.hpp"
#include "util/fmt.hpp"

namespace qel::storage::block {

using error::AllocationFailure;
using util::fmt::format;

namespace {

// Memory and swap of the whole system, in bytes (no limit when unknown).
std::uint64_t system_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::numeric_limits<std::uint64_t>::max();
  // totalram and totalswap are counted in mem_unit units; the product is formed in 128 bits so it
  // cannot wrap, then clamped to 64 bits.
  const unsigned __int128 total =
      (static_cast<unsigned __int128>(info.totalram) + info.totalswap) * info.mem_unit;
  return total > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(total);
}

}  // namespace

Result<std::uint64_t> checked_nitems(std::uint64_t nblocks, std::uint32_t block_size) {
  // For example, 2^40 blocks of 2^24 items make 2^64 items, one past the range, and are refused.
  auto n = util::checked_mul(nblocks, static_cast<std::uint64_t>(block_size));
  if (!n) return make_error(ErrorKind::InvalidArgument, format(NITEMS_OVERFLOW_MSG, nblocks, block_size));
  return *n;
}

std::optional<BlockLocation> BlockTableView::location(std::uint64_t i) const {
  // Block 5, for example, is offset[1] and length[1] of record 2.
  const std::uint64_t record = i / 2;
  if (record >= num_records()) return std::nullopt;
  BlockLocationPair pair;
  // Records inside a mapping need not be 8-byte aligned.
  std::memcpy(&pair, locations.data() + record * sizeof(BlockLocationPair), sizeof pair);
  return BlockLocation{pair.offset[i % 2], pair.length[i % 2]};
}

Status BlockTableView::read_block(std::uint64_t i, std::span<std::uint8_t> out,
                                  codec::ReadContext& ctx) const {
  // block_size counts items, so 4096 items of 8 bytes need a buffer of exactly 32768 bytes.
  const std::uint64_t expected =
      static_cast<std::uint64_t>(block_size) * decoder->dtype.itemsize();
  if (out.size() != expected) {
    return make_error(ErrorKind::InvalidBufferSize, format(BLOCK_BUFFER_SIZE_MSG, out.size(), expected));
  }
  const std::span<const std::uint8_t> stored = QEL_TRY(stored_block(i));
  codec::Decoder dec(ctx, decoder->dtype, decoder->filters.span());
  return dec.decode(stored, out);
}

Result<std::span<const std::uint8_t>> BlockTableView::stored_block(std::uint64_t i) const {
  auto loc = location(i);
  if (!loc) {
    return make_error(ErrorKind::InvalidArchive, format(BLOCK_NO_RECORD_MSG, i, num_records()));
  }
  // Testing length against size minus offset means offset plus length is never computed, so it
  // cannot wrap: offset 10 with length 2^64−5 over 100 bytes fails the second test.
  if (loc->offset > data.size() || loc->length > data.size() - loc->offset) {
    return make_error(ErrorKind::InvalidArchive,
                      format(BLOCK_OUTSIDE_DATA_MSG, i, loc->offset, loc->length, data.size()));
  }
  return data.subspan(loc->offset, loc->length);
}

Result<std::uint32_t> check_block_length(std::uint64_t index, std::uint64_t length) {
  auto len = util::checked_cast<std::uint32_t>(length);
  if (!len) return make_error(ErrorKind::InvalidArgument, format(BLOCK_TOO_LONG_MSG, index, length));
  return *len;
}

OwnedBlockTableBuilder::OwnedBlockTableBuilder(std::uint64_t nblocks, std::uint32_t block_size,
                                               DecoderSettings decoder)
    : decoder_(std::move(decoder)), nblocks_(nblocks), block_size_(block_size) {
  // One record per two blocks, rounded up: 5 blocks need 3 records, 72 bytes.
  const std::uint64_t records = nblocks / 2 + nblocks % 2;
  // The table is zero-filled at once, so every byte of it is touched: one
  // past the system's memory is refused before it is asked for.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(records) * sizeof(BlockLocationPair);
  auto refuse = [&] { return AllocationFailure(format(TABLE_ALLOC_MSG, bytes, nblocks)); };
  // max_size guards the size_t conversion in the resize; a bad_alloc from the resize is reported
  // as the same AllocationFailure.
  if (records > locations_.max_size() || bytes > system_memory_bytes()) throw refuse();
  try {
    locations_.resize(static_cast<std::size_t>(records));
  } catch (const std::bad_alloc&) {
    throw refuse();
  }
}

OwnedBlockTableBuilder OwnedBlockTableBuilder::start(std::uint64_t nblocks, std::uint32_t block_size,
                                                     DecoderSettings decoder) {
  return OwnedBlockTableBuilder(nblocks, block_size, std::move(decoder));
}

std::span<std::uint8_t> BlockTableBuilder::block_space(std::size_t) { return {}; }

// Reached only when a caller commits to a builder whose block_space offered no room.
Status BlockTableBuilder::commit_block(std::uint64_t, std::size_t) {
  error::panic("commit_block on a builder that offers no block space");
}

void OwnedBlockTableBuilder::record(std::uint64_t index, std::uint32_t length) {
  // An index written twice keeps its last location; the earlier bytes stay in the data
  // unreferenced.
  QEL_ASSERT(index / 2 < locations_.size());
  BlockLocationPair& pair = locations_[index / 2];
  // The offset is taken before the bytes are appended, so it is where this block starts.
  pair.offset[index % 2] = data_.size();
  pair.length[index % 2] = length;
}

Status OwnedBlockTableBuilder::write_block(std::uint64_t index, std::span<const std::uint8_t> bytes) {
  const std::uint32_t length = QEL_TRY(check_block_length(index, bytes.size()));
  record(index, length);
  data_.append(bytes);
  return {};
}

std::span<std::uint8_t> OwnedBlockTableBuilder::block_space(std::size_t bound) {
  // Address space only: pages past what blocks actually fill are never touched.
  data_.reserve(bound);
  return data_.spare();
}

Status OwnedBlockTableBuilder::commit_block(std::uint64_t index, std::size_t length) {
  const std::uint32_t checked = QEL_TRY(check_block_length(index, length));
  record(index, checked);
  // Marks the first length bytes of the spare room as used; the encoder must have written them
  // through the span from block_space.
  data_.commit(length);
  return {};
}

Result<BlockTable<Owned>> OwnedBlockTableBuilder::finalize() && {
  // Trims the capacity reserved by block_space; make may still refuse a zero block_size or an item
  // count past 64 bits.
  data_.shrink_to_fit();
  return BlockTable<Owned>::make(std::move(data_), std::move(locations_), nblocks_, block_size_,
                                 std::move(decoder_));
}

}  // namespace qel::storage::block

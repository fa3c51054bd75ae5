/*
 * Writes a block table and reads back its 32-byte section record as four little-endian u64 fields,
 * independent of the host's byte order. start writes the table header, reserves a zeroed record
 * and pads to a multiple of 8, then seeks past space reserved for the location table and allocates
 * that table in memory. write_block appends each encoded block to the data section and records its
 * offset and length; finalize writes the table into its reserved space, fills in the record, and
 * leaves the stream after the data. Calls must follow that order: start, then write_block for each
 * block, then finalize once.
 */
#include <cstring>
#include <new>

#include "archive/block.hpp"
#include "archive/schema/conversions.hpp"
#include "util/checked.hpp"
#include "util/fmt.hpp"

namespace qel::archive::block {

namespace {

// The lowest byte goes first, so the record is little-endian on any host.
void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

// A table that cannot be sized or placed is reported with the Io kind.
std::unexpected<Error> table_too_large(std::uint64_t nblocks) {
  return make_error(ErrorKind::Io, util::fmt::format(kTableTooLarge, nblocks));
}

}  // namespace

// The fields lie at 0, 8, 16 and 24 in the order table offset, table length, data offset, data
// length.
BlockTableSections BlockTableSections::from_bytes(std::span<const std::uint8_t, kSize> b) {
  return {get_u64(&b[0]), get_u64(&b[8]), get_u64(&b[16]), get_u64(&b[24])};
}

std::array<std::uint8_t, BlockTableSections::kSize> BlockTableSections::to_bytes() const {
  std::array<std::uint8_t, kSize> out{};
  put_u64(&out[0], table_offset);
  put_u64(&out[8], table_len);
  put_u64(&out[16], data_offset);
  put_u64(&out[24], data_len);
  return out;
}

Result<BlockArchiveWriter> BlockArchiveWriter::start(common::ArchiveWriter& writer,
                                                     std::uint64_t nblocks, std::uint32_t block_size,
                                                     const dtype::Dtype& dtype,
                                                     std::span<const codec::filter::Filter> filters) {
  // The header's item count is nblocks * block_size and must fit 64 bits.
  auto nitems = util::checked_mul<std::uint64_t>(nblocks, block_size);
  if (!nitems)
    return make_error(ErrorKind::InvalidArgument, util::fmt::format(kTooManyItems, nblocks, block_size));
  schema::v1::BlockTableHeader header;
  header.dtype = schema::conversions::dtype_to_proto(dtype);
  header.nitems = *nitems;
  header.block_size = block_size;
  header.codec = schema::v1::Codec{schema::v1::Empty{}};
  for (auto f : filters) header.filters.push_back(schema::conversions::filter_to_proto(f));
  // read_content refuses a header without this marker before it reads the section record.
  header.sectioned = schema::v1::Empty{};
  QEL_TRY(writer.write_message(header));

  io::BufWriter& dest = writer.dest();
  BlockArchiveWriter out(writer);
  // The position of the zeroed record is kept so finalize can overwrite it with the real sections.
  out.record_pos_ = QEL_TRY(io::lift(dest.position()));
  static constexpr std::array<std::uint8_t, BlockTableSections::kSize> kZeros{};
  QEL_TRY(io::lift(dest.write_all(kZeros)));
  std::uint64_t p = QEL_TRY(io::lift(dest.position()));
  // Pads the table start to a multiple of 8: at position 45, 3 zero bytes give a table start of
  // 48; at 48 nothing is written and (8 - 0) % 8 is 0.
  if (p % 8 != 0) QEL_TRY(io::lift(dest.write_all(std::span(kZeros).first(8 - p % 8))));
  out.table_start_ = p + (8 - p % 8) % 8;

  std::uint64_t entries = entry_count(nblocks);
  auto table_bytes = util::checked_mul<std::uint64_t>(entries, sizeof(BlockLocationPair));
  if (!table_bytes) return table_too_large(nblocks);
  auto data_start = util::checked_add(out.table_start_, *table_bytes);
  // The data start must fit a signed 64-bit offset as well as not overflow.
  if (!data_start || *data_start > static_cast<std::uint64_t>(INT64_MAX)) return table_too_large(nblocks);
  out.data_start_ = *data_start;
  // The table's space is skipped here and written only in finalize; blocks go straight after it.
  QEL_TRY(io::lift(dest.seek_to(out.data_start_)));
  // The table is kept whole until finalize; a count that cannot be held is
  // an error, not the end of the process. Memory that cannot be had for one
  // that can is a failed allocation like any other.
  if (entries > out.locations_.max_size()) return table_too_large(nblocks);
  try {
    out.locations_.assign(static_cast<std::size_t>(entries), BlockLocationPair{});
  } catch (const std::bad_alloc&) {
    // An allocation failure leaves by exception, not through the Result.
    throw error::AllocationFailure(
        util::fmt::format(storage::block::TABLE_ALLOC_MSG, *table_bytes, nblocks));
  }
  return out;
}

Status BlockArchiveWriter::write_block(std::uint64_t index, std::span<const std::uint8_t> bytes) {
  // Two blocks share each entry, so index / 2 must name an existing entry.
  QEL_ASSERT(index / 2 < locations_.size());
  // Refused before any of it is written: the length field has 32 bits.
  std::uint32_t len = QEL_TRY(storage::block::check_block_length(index, bytes.size()));
  QEL_TRY(io::lift(writer_->dest().write_all(bytes)));
  BlockLocationPair& entry = locations_[index / 2];
  // Offsets are relative to the data section and follow the order of the calls, not the index:
  // blocks are stored in the order they arrive.
  entry.offset[index % 2] = data_len_;
  entry.length[index % 2] = len;
  data_len_ += len;
  return {};
}

// Callable only on an rvalue, so the writer is used up by the call.
Status BlockArchiveWriter::finalize() && {
  io::BufWriter& dest = writer_->dest();
  QEL_TRY(io::lift(dest.seek_to(table_start_)));
  // The entries in memory have the file's layout (little-endian host).
  QEL_TRY(io::lift(dest.write_all(storage::block::bytes_of(locations_))));
  std::uint64_t start = writer_->archive_start();
  // Record offsets are relative to the archive start, as the reader expects.
  BlockTableSections record{table_start_ - start, locations_.size() * sizeof(BlockLocationPair),
                            data_start_ - start, data_len_};
  QEL_TRY(io::lift(dest.seek_to(record_pos_)));
  QEL_TRY(io::lift(dest.write_all(record.to_bytes())));
  // The stream is left after the last block, which is the archive's end.
  QEL_TRY(io::lift(dest.seek_to(data_start_ + data_len_)));
  // Assigning an empty vector releases the table's memory.
  locations_ = {};
  return {};
}

}  // namespace qel::archive::block

#include <cstring>

#include "archive/block.hpp"
#include "archive/schema/conversions.hpp"
#include "util/checked.hpp"
#include "util/fmt.hpp"

namespace qel::archive::block {

namespace {

using storage::block::BlockTable;

std::unexpected<Error> invalid(std::string message) {
  return make_error(ErrorKind::InvalidArchive, std::move(message));
}

// What the header and the section record say, checked up to the sections.
struct HeaderAndRecord {
  schema::v1::BlockTableHeader header;
  std::vector<codec::filter::Filter> filters;
  BlockTableSections record;
};

Result<HeaderAndRecord> read_header_and_record(common::ArchiveReader& reader) {
  HeaderAndRecord out;
  out.header = QEL_TRY(io::lift(reader.read_message<schema::v1::BlockTableHeader>()));
  if (!out.header.codec || !out.header.codec->zstd) return invalid(std::string(kUnknownCodec));
  out.filters = QEL_TRY(schema::conversions::filters_from_proto(out.header.filters));
  if (!out.header.sectioned) return invalid(std::string(kNoBody));
  std::array<std::uint8_t, BlockTableSections::kSize> raw{};
  QEL_TRY(io::lift(reader.limited().read_exact(raw)));
  out.record = BlockTableSections::from_bytes(raw);
  return out;
}

// Moves the reader to `offset` from the archive start.
Status seek_to(common::ArchiveReader& reader, std::int64_t offset) {
  // Both lie in [0, 2^63), so the difference fits.
  auto distance = offset - static_cast<std::int64_t>(reader.limited().position());
  return io::lift(reader.limited().seek_relative(distance));
}

// The table section: inside the archive, whole records.
Result<std::uint64_t> check_table_section(const common::ArchiveReader& reader,
                                          const BlockTableSections& rec) {
  QEL_TRY(reader.check_section_bounds(static_cast<std::int64_t>(rec.table_offset), rec.table_len));
  if (rec.table_len % sizeof(BlockLocationPair) != 0) return invalid(std::string(kNotMultipleOfItem));
  return rec.table_len / sizeof(BlockLocationPair);
}

// A section of the archive must also lie inside the mapped file: a caller's
// length may reach past the file's end.
Result<std::span<const std::uint8_t>> mapped_section(const mmap::Mapping& mapping,
                                                     std::uint64_t base, std::uint64_t offset,
                                                     std::uint64_t len) {
  auto start = util::checked_add(base, offset);
  std::optional<std::uint64_t> end;
  if (start) end = util::checked_add(*start, len);
  if (!end || *end > mapping.size()) return invalid(std::string(common::kSectionOutOfBounds));
  return mapping.bytes().subspan(static_cast<std::size_t>(*start), static_cast<std::size_t>(len));
}

// The element type, refused when it is missing, invalid or zero-sized.
Result<dtype::Dtype> header_dtype(const schema::v1::BlockTableHeader& header) {
  if (!header.dtype) return invalid(std::string(kNoDtype));
  dtype::Dtype d = QEL_TRY(schema::conversions::dtype_from_proto(*header.dtype));
  if (auto st = dtype::check_itemsize_nonzero(d); !st) return invalid(st.error().message());
  return d;
}

// The checks that follow the sections, in order, then the table.
template <typename Kind>
Result<BlockTable<Kind>> finish(const HeaderAndRecord& h, typename Kind::Data data,
                                typename Kind::Locations locations, std::uint64_t entries,
                                bool strict) {
  auto block_size = static_cast<std::uint32_t>(h.header.block_size);
  if (block_size == 0) return invalid(std::string(kBlockSizeZero));
  if (h.header.nitems % block_size != 0)
    return invalid(util::fmt::format(kNitemsNotMultiple, h.header.nitems, block_size));
  std::uint64_t nblocks = h.header.nitems / block_size;
  if (entries != entry_count(nblocks))
    return invalid(util::fmt::format(kLocationCount, entries, entry_count(nblocks), nblocks));
  if (strict) QEL_TRY(check_locations(storage::block::bytes_of(locations), nblocks, h.record.data_len));
  if (h.filters.size() > codec::filter::MAX_FILTERS) return invalid(std::string(kTooManyFilters));
  dtype::Dtype dtype = QEL_TRY(header_dtype(h.header));
  storage::block::DecoderSettings decoder{std::move(dtype),
                                          codec::filter::FilterList::from_slice(h.filters)};
  return BlockTable<Kind>::make(std::move(data), std::move(locations), nblocks, block_size,
                                std::move(decoder));
}

}  // namespace

Status check_locations(std::span<const std::uint8_t> locations, std::uint64_t nblocks,
                       std::uint64_t data_len) {
  for (std::uint64_t k = 0; k < nblocks; ++k) {
    BlockLocationPair e;
    // Records inside a mapping are read without assuming their alignment.
    std::memcpy(&e, locations.data() + (k / 2) * sizeof(BlockLocationPair), sizeof e);
    std::uint64_t offset = e.offset[k % 2];
    std::uint64_t len = e.length[k % 2];
    if (offset > data_len || len > data_len - offset) return invalid(std::string(kBadLocation));
  }
  return {};
}

Result<BlockTable<storage::block::Owned>> read_content(common::ArchiveReader& reader, bool strict) {
  HeaderAndRecord h = QEL_TRY(read_header_and_record(reader));
  const BlockTableSections& rec = h.record;
  auto data_offset = static_cast<std::int64_t>(rec.data_offset);
  QEL_TRY(reader.check_section_bounds(data_offset, rec.data_len));
  util::GrowBytes data;
  QEL_TRY(seek_to(reader, data_offset));
  // Grows with the bytes actually read, so a damaged length cannot reserve
  // more memory than the stream holds.
  QEL_TRY(io::lift(reader.limited().read_exact_append(data, rec.data_len)));

  std::uint64_t entries = QEL_TRY(check_table_section(reader, rec));
  QEL_TRY(seek_to(reader, static_cast<std::int64_t>(rec.table_offset)));
  std::vector<std::uint8_t> raw;
  QEL_TRY(io::lift(reader.limited().read_exact_append(raw, rec.table_len)));
  std::vector<BlockLocationPair> locations(static_cast<std::size_t>(entries));
  if (!raw.empty()) std::memcpy(locations.data(), raw.data(), raw.size());
  return finish<storage::block::Owned>(h, std::move(data), std::move(locations), entries, strict);
}

Result<BlockTable<storage::block::Mmap>> read_content(common::ArchiveReader& reader,
                                                      std::shared_ptr<const mmap::Mapping> mapping,
                                                      std::uint64_t base, bool strict) {
  HeaderAndRecord h = QEL_TRY(read_header_and_record(reader));
  const BlockTableSections& rec = h.record;
  QEL_TRY(reader.check_section_bounds(static_cast<std::int64_t>(rec.data_offset), rec.data_len));
  auto data = QEL_TRY(mapped_section(*mapping, base, rec.data_offset, rec.data_len));

  std::uint64_t entries = QEL_TRY(check_table_section(reader, rec));
  // The mapping starts on a page boundary, so the file offset decides the
  // alignment of the in-place view.
  if ((base + rec.table_offset) % alignof(BlockLocationPair) != 0)
    return invalid(std::string(kMisaligned));
  auto table = QEL_TRY(mapped_section(*mapping, base, rec.table_offset, rec.table_len));
  std::shared_ptr<const void> keep = mapping;
  return finish<storage::block::Mmap>(h, storage::block::MmapSection{keep, data},
                                      storage::block::MmapSection{keep, table}, entries, strict);
}

}  // namespace qel::archive::block

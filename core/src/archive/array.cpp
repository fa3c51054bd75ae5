/*
 * Reads an ArrayV1 archive from a buffered stream or from a file section, either copying its
 * blocks or viewing them in a file mapping. read_headers checks the file meta and the array header
 * and derives the block's item count, the padded item count and the block grid size; read_content
 * then loads the block table, and agree checks that table against those derived counts. The stream
 * is read in that order, header first, before the table can be loaded.
 */
#include "archive/array.hpp"

#include "util/fmt.hpp"

namespace qel::archive::array {

namespace {

using util::fmt::bracketed;
using util::fmt::format;

// Every structural fault found here is reported with the InvalidArchive kind.
std::unexpected<Error> invalid(std::string message) {
  return make_error(ErrorKind::InvalidArchive, std::move(message));
}

// What the array header says, checked.
struct HeaderInfo {
  // The array's logical extents; the block fields below are derived from them and the block shape.
  dimension::DimDyn shape;
  BlockShape block_shape;
  // Items per block: the product of the block extents, held below 2^32.
  std::uint32_t block_items = 1;
  // Product over dimensions of ceil(s / b) * b, zero when any extent is zero.
  std::uint64_t padded_items = 1;
  // Product of the per-dimension block counts, zero when any extent is zero.
  std::uint64_t grid_blocks = 1;
};

Result<HeaderInfo> read_headers(common::ArchiveReader& reader) {
  auto meta = QEL_TRY(io::lift(reader.read_file_meta()));
  if (meta.archive_type != static_cast<std::int32_t>(schema::v1::ArchiveType::ArrayV1))
    return invalid(format(kWrongType, "ArrayV1", schema::v1::archive_type_debug(meta.archive_type)));
  auto header = QEL_TRY(io::lift(reader.read_message<schema::v1::ArrayHeader>()));
  std::size_t n = header.shape.size();
  // The dimension count is checked before anything is sized by it.
  if (n > dimension::NDIM_MAX)
    return make_error(ErrorKind::TooManyDimensions, format(kTooManyDims, n, dimension::NDIM_MAX));
  if (header.block_shape.size() != n) return invalid(format(kBlockNdim, header.block_shape.size(), n));

  HeaderInfo info;
  info.shape = dimension::DimDyn(header.shape);
  // Extents of 2^32 or more keep their low 32 bits, then meet the range check.
  for (std::uint64_t b : header.block_shape) info.block_shape.push(static_cast<std::uint32_t>(b));
  for (std::size_t d = 0; d < n; ++d) {
    std::uint64_t s = info.shape[d];
    std::uint32_t b = info.block_shape[d];
    // A block extent must lie in [1, max(s, 1)]: for s = 10 any of 1..10 passes, and for s = 0
    // only 1.
    if (b < 1 || b > std::max<std::uint64_t>(s, 1))
      return invalid(format(kBadBlockShape, bracketed(info.block_shape), bracketed(info.shape)));
  }
  // Padded item count: the product of ceil(s / b) * b, exact in 64 bits.
  std::optional<std::uint64_t> padded = 1;
  std::uint64_t grid = 1;
  bool empty = false;
  for (std::size_t d = 0; d < n; ++d) {
    std::uint64_t s = info.shape[d];
    std::uint64_t b = info.block_shape[d];
    // Ceiling division without s + b - 1, which could overflow: s = 10, b = 4 gives 2 + 1 = 3
    // blocks and a padded extent of 12.
    std::uint64_t blocks = s / b + (s % b != 0);
    if (s == 0) empty = true;
    auto term = util::checked_mul(blocks, b);
    // Once any term or product overflows, padded stays nullopt for the remaining dimensions.
    padded = term && padded ? util::checked_mul(*padded, *term) : std::nullopt;
    // If padded has overflowed, grid may wrap here, but that case is refused at the padded check
    // below.
    grid = blocks == 0 ? 0 : grid * blocks;  // never above padded
  }
  // A zero extent makes the array empty whatever the other extents are, even when their padded
  // product overflowed: shape [0, 2^63, 2^63] still yields zero items and zero blocks.
  if (empty) {
    padded = 0;
    grid = 0;
  }
  if (!padded) return invalid(format(kTooManyItems, bracketed(info.shape), bracketed(info.block_shape)));
  std::uint64_t block_items = 1;
  for (std::uint32_t b : info.block_shape) {
    // Before each multiply block_items is below 2^32 and b is below 2^32, so the product cannot
    // wrap 64 bits before the check.
    block_items *= b;
    if (block_items > UINT32_MAX) return invalid(format(kBlockTooBig, bracketed(info.block_shape)));
  }
  info.block_items = static_cast<std::uint32_t>(block_items);
  info.padded_items = *padded;
  info.grid_blocks = grid;
  return info;
}

template <typename Sections>
Result<ArchiveContents<Sections>> agree(HeaderInfo info, block::LoadedTable<Sections> table) {
  // The table must agree with the header on block size, on total items and on block count, checked
  // in that order.
  if (table.block_size != info.block_items)
    return invalid(format(kBlockSizeMismatch, table.block_size, info.block_items,
                          bracketed(info.block_shape)));
  // Shape [10] with blocks [4] needs a table of 3 blocks of 4 items: 12 padded items and a grid of
  // 3.
  std::uint64_t nitems = table.nblocks * table.block_size;
  if (nitems != info.padded_items) return invalid(format(kNitemsMismatch, nitems, info.padded_items));
  if (table.nblocks != info.grid_blocks)
    return invalid(format(kNblocksMismatch, table.nblocks, info.grid_blocks));
  return ArchiveContents<Sections>{info.shape, info.block_shape, std::move(table)};
}

// Lengths and offsets above 2^63 - 1 reach lseek as negative numbers and are
// refused there, as the system refuses them.
Status seek_start(io::FdFile& f, std::uint64_t offset) {
  // The seek is absolute, from the start of the file.
  QEL_TRY(io::lift(f.seek(io::SeekOrigin::Start, static_cast<std::int64_t>(offset))));
  return {};
}

}  // namespace

Result<ArchiveContents<block::OwnedSections>> read_archive(io::BufReader reader,
                                                           std::optional<std::uint64_t> len,
                                                           bool strict) {
  // Headers, then block content, then the cross-check: the reader consumes the stream in that
  // order.
  auto archive = QEL_TRY(common::ArchiveReader::open(std::move(reader), len));
  HeaderInfo info = QEL_TRY(read_headers(archive));
  auto table = QEL_TRY(block::read_content(archive, strict));
  return agree(std::move(info), std::move(table));
}

// base is the file offset where the archive starts, so mapped sections are found at base plus
// their archive offsets.
Result<ArchiveContents<block::MappedSections>> read_archive(
    io::BufReader reader, std::optional<std::uint64_t> len,
    std::shared_ptr<const mmap::Mapping> mapping, std::uint64_t base, bool strict) {
  auto archive = QEL_TRY(common::ArchiveReader::open(std::move(reader), len));
  HeaderInfo info = QEL_TRY(read_headers(archive));
  auto table = QEL_TRY(block::read_content(archive, std::move(mapping), base, strict));
  return agree(std::move(info), std::move(table));
}

Result<ArchiveContents<block::OwnedSections>> read_file_section(const std::string& path,
                                                                std::uint64_t offset,
                                                                std::uint64_t len, bool strict) {
  // The archive is read from offset onward, bounded by len.
  auto f = QEL_TRY(io::lift(io::FdFile::open_read(path)));
  QEL_TRY(seek_start(*f, offset));
  return read_archive(io::BufReader(std::move(f)), len, strict);
}

Result<ArchiveContents<block::MappedSections>> read_file_mmap(const std::string& path,
                                                              std::uint64_t offset,
                                                              std::uint64_t len, bool strict) {
  auto f = QEL_TRY(io::lift(io::FdFile::open_read(path)));
  std::uint64_t size = QEL_TRY(io::lift(f->size()));
  // The whole file is mapped from its start; the reader is positioned at offset only afterwards,
  // and offset is passed on as base.
  auto mapping = QEL_TRY(io::lift(mmap::Mapping::map_file(f->fd(), size)));
  QEL_TRY(seek_start(*f, offset));
  return read_archive(io::BufReader(std::move(f)), len, std::move(mapping), offset, strict);
}

}  // namespace qel::archive::array

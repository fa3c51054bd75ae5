/*
 * Reads an array archive. It opens the container, checks that the metadata names the array type,
 * validates the header's shape and block shape, then reads the block table and checks it against
 * the header before building storage. read_headers must run before block::read_content, because
 * both consume messages in order from the same archive reader. One path reads blocks into memory
 * and another views them through a file mapping; the file helpers seek the descriptor to the
 * archive's offset before wrapping it in a buffered reader.
 */
#include "archive/read.hpp"

#include "util/checked.hpp"
#include "util/fmt.hpp"

namespace qel::archive::read {

namespace {

using util::fmt::bracketed;
using util::fmt::format;

std::unexpected<Error> invalid(std::string message) {
  return make_error(ErrorKind::InvalidArchive, std::move(message));
}

// What the array header says, checked.
struct HeaderInfo {
  dimension::DimDyn shape;
  BlockShape block_shape;
  std::uint32_t block_items = 1;
  // The item count with each extent rounded up to a whole number of blocks; it is 0 when any
  // extent is 0.
  std::uint64_t padded_items = 1;
  std::uint64_t grid_blocks = 1;
};

Result<HeaderInfo> read_headers(common::ArchiveReader& reader) {
  auto meta = QEL_TRY(io::lift(reader.read_file_meta()));
  if (meta.archive_type != static_cast<std::int32_t>(schema::v1::ArchiveType::ArrayV1))
    return invalid(format(kWrongType, "ArrayV1", schema::v1::archive_type_debug(meta.archive_type)));
  auto header = QEL_TRY(io::lift(reader.read_message<schema::v1::ArrayHeader>()));
  std::size_t n = header.shape.size();
  // The dimension count is checked before it is used to compare with the block shape.
  QEL_TRY(dimension::check_max_ndim(n));
  if (header.block_shape.size() != n) return invalid(format(kBlockNdim, header.block_shape.size(), n));

  HeaderInfo info;
  info.shape = dimension::DimDyn(header.shape);
  // Extents of 2^32 or more keep their low 32 bits, then meet the range check.
  for (std::uint64_t b : header.block_shape) info.block_shape.push(static_cast<std::uint32_t>(b));
  for (std::size_t d = 0; d < n; ++d) {
    std::uint64_t s = info.shape[d];
    std::uint32_t b = info.block_shape[d];
    // A block extent must lie between 1 and its array extent, and a zero extent still allows 1:
    // shape [10, 0] accepts block [4, 1] but not [11, 1].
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
    // Example: shape [10, 6] with block [4, 3] gives 3 and 2 blocks, a padded count of 12 * 6 =
    // 72, and a grid of 6.
    std::uint64_t blocks = util::checked::ceil_div(s, b);
    if (s == 0) empty = true;
    auto term = util::checked_mul(blocks, b);
    // Once any multiplication overflows, padded stays empty for the rest of the loop.
    padded = term && padded ? util::checked_mul(*padded, *term) : std::nullopt;
    grid = blocks == 0 ? 0 : grid * blocks;  // never above padded
  }
  // Any zero extent makes the array empty, so both counts become 0, whatever the other extents are
  // and even if they overflowed.
  if (empty) {
    padded = 0;
    grid = 0;
  }
  if (!padded) return invalid(format(kTooManyItems, bracketed(info.shape), bracketed(info.block_shape)));
  std::uint64_t block_items = 1;
  // Checking after each factor keeps the running product below 2^32, so the next multiplication
  // cannot overflow 64 bits.
  for (std::uint32_t b : info.block_shape) {
    block_items *= b;
    if (block_items > UINT32_MAX) return invalid(format(kBlockTooBig, bracketed(info.block_shape)));
  }
  info.block_items = static_cast<std::uint32_t>(block_items);
  info.padded_items = *padded;
  info.grid_blocks = grid;
  return info;
}

// The block table must describe the array header's grid; then the storage
// takes the archive's block shape, pinned.
template <typename Kind>
Result<storage::compressed::ArrayBlockTableStorageBase<Kind>> agree(
    const HeaderInfo& info, storage::block::BlockTable<Kind> table, storage::params::ArrayParams& params) {
  // Continuing the example above, the table must report block size 12, 72 items, and 72 / 12 = 6
  // blocks.
  if (table.block_size() != info.block_items)
    return invalid(format(kBlockSizeMismatch, table.block_size(), info.block_items,
                          bracketed(info.block_shape)));
  if (table.nitems() != info.padded_items)
    return invalid(format(kNitemsMismatch, table.nitems(), info.padded_items));
  std::uint64_t nblocks = table.nitems() / table.block_size();
  if (nblocks != info.grid_blocks) return invalid(format(kNblocksMismatch, nblocks, info.grid_blocks));
  params.set_block_shape(info.block_shape.span());
  params.set_block_shape_tag(
      storage::params::BlockShapeTags::filled(info.block_shape.size(), storage::params::BlockShapeTag::Fixed));
  return storage::compressed::ArrayBlockTableStorageBase<Kind>::make(std::move(table), info.shape.span(),
                                                                     params);
}

// Lengths and offsets above 2^63 - 1 reach lseek as negative numbers and are
// refused there, as the system refuses them.
Status seek_start(io::FdFile& f, std::uint64_t offset) {
  QEL_TRY(io::lift(f.seek(io::SeekOrigin::Start, static_cast<std::int64_t>(offset))));
  return {};
}

}  // namespace

Result<storage::compressed::Compact> read_from(io::BufReader reader, std::optional<std::uint64_t> len,
                                               storage::params::ArrayParams& params, bool strict) {
  auto archive = QEL_TRY(common::ArchiveReader::open(std::move(reader), len));
  // The header messages come before the block content in the stream, so they are read first.
  HeaderInfo info = QEL_TRY(read_headers(archive));
  auto table = QEL_TRY(block::read_content(archive, strict));
  return agree(info, std::move(table), params);
}

Result<storage::compressed::CompactMmap> read_from(io::BufReader reader,
                                                   std::optional<std::uint64_t> len,
                                                   std::shared_ptr<const mmap::Mapping> mapping,
                                                   std::uint64_t base,
                                                   storage::params::ArrayParams& params, bool strict) {
  auto archive = QEL_TRY(common::ArchiveReader::open(std::move(reader), len));
  HeaderInfo info = QEL_TRY(read_headers(archive));
  auto table = QEL_TRY(block::read_content(archive, std::move(mapping), base, strict));
  return agree(info, std::move(table), params);
}

Result<qel::array::Array<storage::compressed::Compact>> read_from_file_section(
    const std::string& path, std::uint64_t offset, std::uint64_t len,
    storage::params::ArrayParams& params, bool strict) {
  auto f = QEL_TRY(io::lift(io::FdFile::open_read(path)));
  QEL_TRY(seek_start(*f, offset));
  auto storage = QEL_TRY(read_from(io::BufReader(std::move(f)), len, params, strict));
  return qel::array::Array<storage::compressed::Compact>(std::move(storage));
}

Result<qel::array::Array<storage::compressed::CompactMmap>> read_from_file_mmap(
    const std::string& path, std::uint64_t offset, std::uint64_t len,
    storage::params::ArrayParams& params, bool strict) {
  auto f = QEL_TRY(io::lift(io::FdFile::open_read(path)));
  // The whole file is mapped from offset 0, and the section's offset is passed along as base.
  std::uint64_t size = QEL_TRY(io::lift(f->size()));
  // The mapping is made before the seek, and under POSIX it stays valid after the descriptor is
  // closed.
  auto mapping = QEL_TRY(io::lift(mmap::Mapping::map_file(f->fd(), size)));
  QEL_TRY(seek_start(*f, offset));
  auto storage = QEL_TRY(read_from(io::BufReader(std::move(f)), len, std::move(mapping), offset, params, strict));
  return qel::array::Array<storage::compressed::CompactMmap>(std::move(storage));
}

}  // namespace qel::archive::read

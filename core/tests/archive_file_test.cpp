/*
 * Exercises the array archive format end to end: archives are written into in-memory buffers or
 * temporary files, read back through the reader with a caller-given start position and length, and
 * their blocks are checked to decode to known contents. Blocks written by write_archive hold a
 * pattern derived from their index, so expect_blocks_decode can verify any archive built that way
 * without keeping a source copy. RawArchive assembles an archive field by field so corruption
 * cases can alter one thing and check the exact error kind and message, in strict or minimal mode.
 * The later tests go through write_to_with and compaction, checking round trips, the order blocks
 * land in, a source failing mid-write, and concurrent reads of a memory-mapped file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <algorithm>
#include <thread>
#include <vector>

#include "archive/read.hpp"
#include "archive/write.hpp"
#include "storage/compact.hpp"
#include "storage_test_util.hpp"
#include "archive/block.hpp"
#include "archive/common.hpp"
#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/read_context.hpp"

namespace qel::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;
using block::BlockLocationPair;
using block::BlockTableSections;
using codec::filter::Filter;
using dtype::Dtype;
using dtype::DtypeScalarKind;
namespace v1 = schema::v1;

// --- writing ---------------------------------------------------------------

// Contents of block k: its bytes are a pattern of k, so every block differs.
Bytes block_bytes(std::uint64_t k, std::size_t n) {
  Bytes b(n);
  // i / 3 makes runs of three equal bytes, and the uint8 cast wraps the sum modulo 256; for
  // example k = 1, i = 7 gives 31 + 2 = 33.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(k * 31 + i / 3);
  return b;
}

// Describes one archive for write_archive: array shape, block shape of the same rank, element
// type, filter chain and the order in which blocks are handed to the writer.
struct WriteSpec {
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> block_shape;
  Dtype dtype = Dtype::scalar(DtypeScalarKind::F32);
  std::vector<Filter> filters = {Filter::ByteShuffle};
  std::vector<std::uint64_t> order;  // block order; empty means ascending
};

// Builds a WriteSpec from the struct's defaults so each case fits on one line; arguments are moved
// in.
WriteSpec ws(std::vector<std::uint64_t> shape, std::vector<std::uint64_t> block_shape,
             Dtype dtype = Dtype::scalar(DtypeScalarKind::F32),
             std::vector<Filter> filters = {Filter::ByteShuffle},
             std::vector<std::uint64_t> order = {}) {
  return WriteSpec{std::move(shape), std::move(block_shape), std::move(dtype), std::move(filters),
                   std::move(order)};
}

std::uint64_t grid_blocks(const WriteSpec& s) {
  std::uint64_t n = 1;
  // Product over axes of the extent divided by the block extent, rounded up so a padded edge block
  // counts: shape {10} with block {4} gives (10 + 3) / 4 = 3. An empty shape gives 1, a zero
  // extent gives 0, and a zero block extent would divide by zero.
  for (std::size_t d = 0; d < s.shape.size(); ++d)
    n *= (s.shape[d] + s.block_shape[d] - 1) / s.block_shape[d];
  return n;
}

// Items per block is the product of the block extents, each truncated to 32 bits: block {4, 4}
// gives 16, an empty block shape gives 1.
std::uint32_t block_items(const WriteSpec& s) {
  std::uint32_t n = 1;
  for (auto b : s.block_shape) n *= static_cast<std::uint32_t>(b);
  return n;
}

// Writes one archive at the stream's position; returns the position after it.
std::uint64_t write_archive(io::BufWriter& out, const WriteSpec& s) {
  // Output goes in this order: the archive writer with its file type, the array header, then the
  // block writer started with the block count, items per block, dtype and filters.
  auto w = common::ArchiveWriter::create(out, v1::ArchiveType::ArrayV1);
  EXPECT_TRUE(w);
  EXPECT_TRUE(w->write_message(v1::ArrayHeader{s.shape, s.block_shape}));
  std::uint64_t nblocks = grid_blocks(s);
  auto bw = block::BlockArchiveWriter::start(*w, nblocks, block_items(s), s.dtype, s.filters);
  EXPECT_TRUE(bw) << bw.error().message();
  // The encoder gets the same filter list that is passed to the block writer, which
  // ShapesOfTheGrid reads back from the table.
  codec::EncoderParams params;
  EXPECT_TRUE(params.set_filters(s.filters));
  auto enc = codec::Encoder::create(params, s.dtype);
  EXPECT_TRUE(enc);
  std::vector<std::uint64_t> order = s.order;
  // An empty order means blocks 0 to nblocks - 1 ascending; a custom order has to name each block
  // once for expect_blocks_decode to pass afterwards.
  if (order.empty())
    for (std::uint64_t k = 0; k < nblocks; ++k) order.push_back(k);
  // Raw bytes per block are items per block times item size, e.g. 1024 F32 items give 4096 bytes;
  // edge blocks are written full-sized too.
  std::size_t raw_len = std::size_t{block_items(s)} * s.dtype.itemsize();
  for (std::uint64_t k : order) {
    Bytes raw = block_bytes(k, raw_len);
    // The output buffer is sized by the encoder's worst-case bound and then shrunk to the encoded
    // length before the block is written under its index k.
    Bytes stored(codec::Encoder::encode_bound(raw.size()));
    auto n = enc->encode(raw, stored);
    EXPECT_TRUE(n);
    stored.resize(*n);
    EXPECT_TRUE(bw->write_block(k, stored));
  }
  // finalize consumes the block writer; the position read after it is the archive's end, where a
  // following archive may start.
  EXPECT_TRUE(std::move(*bw).finalize());
  auto end = out.position();
  EXPECT_TRUE(end);
  return *end;
}

// Writes one archive into a fresh shared buffer whose first start bytes are 0xAB filler; the
// memory file begins writing at start, so an archive can sit at an unaligned absolute position.
// The flush makes all bytes land in the buffer before it is returned.
std::shared_ptr<Bytes> archive_bytes(const WriteSpec& s, std::size_t start = 0) {
  auto bytes = std::make_shared<Bytes>(start, 0xAB);
  io::BufWriter out(std::make_unique<io::MemoryFile>(bytes, start));
  write_archive(out, s);
  EXPECT_TRUE(out.flush());
  return bytes;
}

// Decodes the 32-byte section record at pos into table and data offsets and lengths, which count
// from the archive's start.
BlockTableSections record_at(const Bytes& b, std::size_t pos) {
  return BlockTableSections::from_bytes(std::span<const std::uint8_t, 32>(b.data() + pos, 32));
}

using storage::compressed::Compact;

// Block count is nitems over block size, e.g. 12 / 4 = 3 for shape {10} padded to blocks of {4}.
template <typename Table>
std::uint64_t nblocks_of(const Table& t) {
  return t.nitems() / t.block_size();
}

// Decodes each block through the table's own read_block and compares it with block_bytes(k), so it
// fits only archives whose block k was written from block_bytes(k), as write_archive does. The
// ASSERT stops at the first block that fails to decode.
template <typename Storage>
void expect_blocks_decode(const Storage& s) {
  const auto& t = s.block_table();
  codec::ReadContext ctx;
  std::size_t raw_len = std::size_t{t.block_size()} * t.dtype().itemsize();
  for (std::uint64_t k = 0; k < nblocks_of(t); ++k) {
    Bytes out(raw_len);
    auto st = t.read_block(k, out, ctx);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(out, block_bytes(k, raw_len)) << "block " << k;
  }
}

// Reads an archive from a memory buffer with reading begun at pos; len bounds the archive and
// nullopt gives no bound, strict chooses full validation over minimal, and params stay at their
// defaults.
Result<Compact> read_bytes(std::shared_ptr<Bytes> bytes, std::optional<std::uint64_t> len,
                           bool strict = true, std::uint64_t pos = 0) {
  storage::params::ArrayParams params;
  return read::read_from(io::BufReader(std::make_unique<io::MemoryFile>(std::move(bytes), pos)), len,
                         params, strict);
}

// Pins the layout of a four-block F32 archive: the header prefix, the section record at 49 with
// its padding, the table and data offsets, and a data section that ends the buffer.
TEST(ArchiveLayout, WorkedExample) {
  WriteSpec s = ws({4096}, {1024});
  auto b = archive_bytes(s);
  // Expected first 49 bytes, the magic followed by the encoded headers, compared byte for byte.
  const Bytes head = {'q', 'e', 'l', '1', 0x06, 0x08, 0x02, 0x10, 0x80, 0x80, 0x08,
                      0x08, 0x0A, 0x02, 0x80, 0x20, 0x12, 0x02, 0x80, 0x08,
                      0x1C, 0x0A, 0x0A, 0x0A, 0x04, 0x08, 0x0A, 0x10, 0x01, 0x20, 0x04,
                      0x28, 0x04, 0x10, 0x80, 0x20, 0x18, 0x80, 0x08, 0x22, 0x02, 0x0A,
                      0x00, 0x2A, 0x02, 0x0A, 0x00, 0x3A, 0x00};
  ASSERT_GE(b->size(), 136u);
  EXPECT_EQ(Bytes(b->begin(), b->begin() + 49), head);
  // The record spans 49 to 81; zero padding to the next multiple of 8 fills 81 to 88, so the table
  // starts at 88. Four blocks need two 24-byte entries, 48 bytes, so data starts at 88 + 48 = 136.
  BlockTableSections r = record_at(*b, 49);
  EXPECT_EQ(r.table_offset, 88u);
  EXPECT_EQ(r.table_len, 48u);
  EXPECT_EQ(r.data_offset, 136u);
  EXPECT_EQ(r.data_offset + r.data_len, b->size());
  EXPECT_EQ(Bytes(b->begin() + 81, b->begin() + 88), Bytes(7, 0));
  auto a = read_bytes(b, b->size());
  ASSERT_TRUE(a) << a.error().message();
  // The storage's data view has to span exactly the data length given by the record.
  EXPECT_EQ(a->block_table().data().size(), r.data_len);
  expect_blocks_decode(*a);

  // Written at absolute position 3: the record ends at 84, four bytes of
  // padding, offsets relative to 3.
  auto b3 = archive_bytes(s, 3);
  BlockTableSections r3 = record_at(*b3, 3 + 49);
  // Padding still ends at absolute 88, which is 88 - 3 = 85 from the archive start, and data
  // begins at 136 - 3 = 133.
  EXPECT_EQ(r3.table_offset, 85u);
  EXPECT_EQ(r3.data_offset, 133u);
  EXPECT_EQ(Bytes(b3->begin() + 84, b3->begin() + 88), Bytes(4, 0));
  // The reader gets the start 3 and the archive's own length, not the buffer's length.
  auto a3 = read_bytes(b3, b3->size() - 3, true, 3);
  ASSERT_TRUE(a3) << a3.error().message();
  expect_blocks_decode(*a3);
}

// Each case carries its expected block count; the table holds one entry per two blocks, so an odd
// count leaves the second slot of the last entry, at index nblocks, zeroed.
TEST(ArchiveLayout, ShapesOfTheGrid) {
  struct Case {
    WriteSpec spec;
    std::uint64_t nblocks;
  };
  // A zero-dimensional array is one block; an empty axis gives none; {10} in {4} rounds up to 3;
  // {10, 10} in {4, 4} gives 3 x 3 = 9; {4, 4} in {1, 2} gives 4 x 2 = 8, written in a scrambled
  // order with no filters.
  std::vector<Case> cases = {
      {ws({}, {}), 1},      // zero-dimensional
      {ws({0}, {1}), 0},    // empty axis
      {ws({10}, {4}), 3},   // odd count, padded edge
      {ws({10, 10}, {4, 4}, Dtype::scalar(DtypeScalarKind::U16), {Filter::BitShuffle}), 9},
      {ws({4, 4}, {1, 2}, Dtype::scalar(DtypeScalarKind::ComplexF64), {}, {7, 0, 5, 2, 1, 6, 3, 4}), 8},
  };
  for (const auto& c : cases) {
    auto b = archive_bytes(c.spec);
    auto a = read_bytes(b, b->size());
    ASSERT_TRUE(a) << a.error().message();
    const auto& t = a->block_table();
    EXPECT_EQ(nblocks_of(t), c.nblocks);
    // Entries are nblocks / 2 rounded up: 9 blocks give 5, 8 give 4, 0 give 0.
    EXPECT_EQ(t.num_records(), c.nblocks / 2 + c.nblocks % 2);
    if (c.nblocks % 2 == 1) {
      EXPECT_EQ(t.location(c.nblocks)->offset, 0u);
      EXPECT_EQ(t.location(c.nblocks)->length, 0u);
    }
    EXPECT_EQ(t.dtype(), c.spec.dtype);
    EXPECT_EQ(std::vector<Filter>(t.filters().begin(), t.filters().end()), c.spec.filters);
    expect_blocks_decode(*a);
    if (c.nblocks == 0) {
      EXPECT_TRUE(t.data().empty());
    }
  }
}

// Three U8 blocks of 4 items are written in order 2, 0, 1 without filters; the data section holds
// them back to back in write order while the table still addresses them by block index.
TEST(ArchiveLayout, OutOfOrderBlocksAreStoredInWriteOrder) {
  WriteSpec s = ws({12}, {4}, Dtype::scalar(DtypeScalarKind::U8), {}, {2, 0, 1});
  auto b = archive_bytes(s);
  auto a = read_bytes(b, b->size());
  ASSERT_TRUE(a);
  const auto& t = a->block_table();
  // Block 2 was written first.
  EXPECT_EQ(t.location(2)->offset, 0u);
  // Block 0 follows block 2 directly and block 1 follows both, so offsets accumulate in write
  // order with no gaps.
  EXPECT_EQ(t.location(0)->offset, t.location(2)->length);
  EXPECT_EQ(t.location(1)->offset, t.location(2)->length + t.location(0)->length);
  expect_blocks_decode(*a);
}

// --- files: sections, two archives in one file, mapping -------------------

struct TempFile {
  // Owns a unique path under /tmp: mkstemp creates the file, the descriptor is closed at once and
  // write reopens the file by path; the destructor removes it.
  std::string path;
  TempFile() {
    char tmpl[] = "/tmp/qel_archive_test_XXXXXX";
    // mkstemp replaces the trailing XXXXXX of tmpl in place, so path is taken from tmpl after the
    // call.
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    ::close(fd);
    path = tmpl;
  }
  ~TempFile() { std::remove(path.c_str()); }
  void write(const Bytes& b) const {
    // Each write truncates, so the file holds exactly the given bytes.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

// Two archives go back to back into one stream: end1 is where the first ends and the second
// begins, end2 is the stream's end. Each archive is then read from the file by section and by
// mapping with its own offset and length.
TEST(ArchiveFile, TwoArchivesInOneFileBySectionAndMapping) {
  WriteSpec first = ws({100, 7}, {32, 7}, Dtype::scalar(DtypeScalarKind::I64));
  WriteSpec second = ws({5}, {2}, Dtype::scalar(DtypeScalarKind::Bool), {Filter::BitShuffle, Filter::ByteShuffle});
  auto bytes = std::make_shared<Bytes>();
  std::uint64_t end1, end2;
  {
    // The writer lives in its own scope, and the flush gets every byte into the shared buffer
    // before it is copied to the file.
    io::BufWriter out(std::make_unique<io::MemoryFile>(bytes));
    end1 = write_archive(out, first);
    end2 = write_archive(out, second);
    ASSERT_TRUE(out.flush());
  }
  EXPECT_EQ(end2, bytes->size());
  TempFile tmp;
  tmp.write(*bytes);

  storage::params::ArrayParams params;
  auto a1 = read::read_from_file_section(tmp.path, 0, end1, params, true);
  ASSERT_TRUE(a1) << a1.error().message();
  expect_blocks_decode(a1->storage());
  // The second archive starts at end1, so its section length is end2 - end1.
  auto a2 = read::read_from_file_section(tmp.path, end1, end2 - end1, params, true);
  ASSERT_TRUE(a2) << a2.error().message();
  EXPECT_EQ(a2->storage().dtype(), second.dtype);
  expect_blocks_decode(a2->storage());

  // Mapped reads of both sections have to decode the same blocks as the section reads above.
  auto m1 = read::read_from_file_mmap(tmp.path, 0, end1, params, true);
  ASSERT_TRUE(m1) << m1.error().message();
  expect_blocks_decode(m1->storage());
  auto m2 = read::read_from_file_mmap(tmp.path, end1, end2 - end1, params, true);
  ASSERT_TRUE(m2) << m2.error().message();
  expect_blocks_decode(m2->storage());

  // The first archive's length keeps the second out of sight: a length one
  // byte short cuts the data section.
  auto short1 = read::read_from_file_section(tmp.path, 0, end1 - 1, params, true);
  ASSERT_FALSE(short1);
  EXPECT_EQ(short1.error().message(), "section is out of archive bounds");
}

// With the archive copied to file offset 3, reading the section into memory still succeeds, but
// the mapped reader reports the data section offset as misaligned.
TEST(ArchiveFile, MappingNeedsTheTableAlignedInTheFile) {
  WriteSpec s = ws({64}, {16}, Dtype::scalar(DtypeScalarKind::U32));
  auto b = archive_bytes(s);
  // Three zero bytes before the archive shift every section by 3 within the file.
  Bytes shifted(3, 0);
  shifted.insert(shifted.end(), b->begin(), b->end());
  TempFile tmp;
  tmp.write(shifted);
  storage::params::ArrayParams params;
  auto owned = read::read_from_file_section(tmp.path, 3, b->size(), params, true);
  ASSERT_TRUE(owned) << owned.error().message();
  auto mapped = read::read_from_file_mmap(tmp.path, 3, b->size(), params, true);
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().kind(), ErrorKind::InvalidArchive);
  EXPECT_EQ(mapped.error().message(), "data section offset is not properly aligned");
}

// The file loses its last 5 bytes while the caller still claims the full length: the section
// reader fails filling its buffer, the mapped reader rejects the bounds, and a missing file gives
// the OS error.
TEST(ArchiveFile, CallerLengthBeyondTheFile) {
  WriteSpec s = ws({64}, {16}, Dtype::scalar(DtypeScalarKind::U32));
  auto b = archive_bytes(s);
  // Cut the data section's end off the file, but claim the full length.
  Bytes cut(b->begin(), b->end() - 5);
  TempFile tmp;
  tmp.write(cut);
  storage::params::ArrayParams params;
  auto owned = read::read_from_file_section(tmp.path, 0, b->size(), params, true);
  ASSERT_FALSE(owned);
  EXPECT_EQ(owned.error().message(), "IO error: failed to fill whole buffer");
  auto mapped = read::read_from_file_mmap(tmp.path, 0, b->size(), params, true);
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().message(), "section is out of archive bounds");
  // A huge length changes nothing.
  auto huge = read::read_from_file_section(tmp.path, 0, ~0ull, params, true);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "IO error: failed to fill whole buffer");
  auto missing = read::read_from_file_section(tmp.path + ".missing", 0, 10, params, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "IO error: No such file or directory (os error 2)");
}

// --- corrupted archives ----------------------------------------------------

// An archive assembled field by field, so each test can break one thing.
struct RawArchive {
  // The defaults form a valid archive: shape {10} in blocks of {4}, a table header for 12 items in
  // blocks of 4 (three blocks, the last padded), filters left at their default, 30 data bytes and
  // two location entries. record stays empty so bytes() derives the section record itself.
  v1::FileMetadata meta{2, 0x20000};
  v1::ArrayHeader header{{10}, {4}};
  v1::BlockTableHeader table_header;
  std::vector<BlockLocationPair> locations;
  Bytes data;
  std::optional<BlockTableSections> record;  // computed when absent

  RawArchive() {
    table_header.dtype = schema::v1::Dtype{v1::DtypeScalar{5, 1}, {}, 1, 1};
    table_header.nitems = 12;
    table_header.block_size = 4;
    table_header.codec = v1::Codec{v1::Empty{}};
    table_header.sectioned = v1::Empty{};
    data = Bytes(30, 0x11);
    // Two entries cover four slots: blocks 0, 1 and 2 take 10 bytes each at offsets 0, 10 and 20,
    // and the fourth slot is (0, 0). Block 2 ends at 30, exactly the data length.
    locations = {{{0, 10}, {10, 10}}, {{20, 0}, {10, 0}}};
  }

  // Lays out the magic, the three length-delimited messages, a 32-byte slot for the section
  // record, zero padding to a multiple of 8, the location table and the data. The record is
  // written into its slot last because the table offset depends on the padding.
  Bytes bytes() const {
    Bytes out = {'q', 'e', 'l', '1'};
    v1::encode_length_delimited(meta, out);
    v1::encode_length_delimited(header, out);
    v1::encode_length_delimited(table_header, out);
    std::size_t record_pos = out.size();
    out.resize(out.size() + 32);
    while (out.size() % 8 != 0) out.push_back(0);
    // Default record: the table right after the padding with 24 bytes per entry (48 here), the
    // data right after the table. Offsets are positions in this buffer, where the archive starts
    // at 0.
    BlockTableSections r{out.size(), locations.size() * 24, out.size() + locations.size() * 24,
                         data.size()};
    if (record) r = *record;
    auto rb = r.to_bytes();
    std::copy(rb.begin(), rb.end(), out.begin() + static_cast<std::ptrdiff_t>(record_pos));
    // Copies the entries' in-memory bytes as the table, relying on each BlockLocationPair
    // occupying 24 bytes in the layout the reader takes.
    const auto* lp = reinterpret_cast<const std::uint8_t*>(locations.data());
    out.insert(out.end(), lp, lp + locations.size() * 24);
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
};

// One corruption case: a label for failure output, the change applied to a valid RawArchive, the
// expected error kind and message, and whether the read is strict. A message of "<read>" means the
// read has to succeed.
struct Corruption {
  const char* what;
  std::function<void(RawArchive&)> mutate;
  ErrorKind kind;
  std::string message;
  bool strict = true;
};

// Reads b with its full size as the length. On success returns "<read>" and leaves *kind
// untouched; otherwise stores the kind when asked and returns the message.
std::string read_error(const Bytes& b, bool strict, ErrorKind* kind = nullptr) {
  auto a = read_bytes(std::make_shared<Bytes>(b), b.size(), strict);
  if (a) return "<read>";
  if (kind) *kind = a.error().kind();
  return a.error().message();
}

TEST(ArchiveCorruption, HeaderAndTableChecks) {
  using K = ErrorKind;
  // Replaces the section record: clears any earlier override, rebuilds the bytes to find the data
  // start (data comes last) and the table start just before it, builds the default record, lets fn
  // change it and keeps it as the override.
  auto set_record = [](RawArchive& r, auto fn) {
    r.record.reset();
    Bytes b = r.bytes();
    std::size_t data_start = b.size() - r.data.size();
    std::size_t table_start = data_start - r.locations.size() * 24;
    BlockTableSections rec{table_start, r.locations.size() * 24, data_start, r.data.size()};
    fn(rec);
    r.record = rec;
  };
  // Each case starts from a fresh RawArchive. Worked values: 2^63 x 3 items and ~0 plus rounding
  // up both pass 64 bits; 65536 x 65536 = 2^32 items do not fit a 32-bit block; nitems 20 over
  // block_size 4 gives 5 blocks needing 3 entries; nitems ~0 with block_size 1 needs 2^63 entries;
  // location length 11 makes block 2 end at 31, past the 30 data bytes, which minimal mode lets
  // through.
  const std::vector<Corruption> cases = {
      {"archive type BlockTable", [](RawArchive& r) { r.meta.archive_type = 1; }, K::InvalidArchive,
       "unexpected qel file type: expected ArrayV1, actual Ok(BlockTable)"},
      {"archive type 7", [](RawArchive& r) { r.meta.archive_type = 7; }, K::InvalidArchive,
       "unexpected qel file type: expected ArrayV1, actual Err(UnknownEnumValue(7))"},
      {"archive type unspecified", [](RawArchive& r) { r.meta.archive_type = 0; }, K::InvalidArchive,
       "unexpected qel file type: expected ArrayV1, actual Ok(Unspecified)"},
      {"nine axes", [](RawArchive& r) { r.header = {std::vector<std::uint64_t>(9, 1), {}}; },
       K::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
      {"block ndim", [](RawArchive& r) { r.header = {{3, 3, 3}, {1, 1}}; }, K::InvalidArchive,
       "array block_shape has different ndim 2 than shape 3"},
      {"block larger than extent", [](RawArchive& r) { r.header = {{5}, {6}}; }, K::InvalidArchive,
       "invalid block shape [6] for array shape [5]"},
      {"block 2 on empty axis", [](RawArchive& r) { r.header = {{0}, {2}}; }, K::InvalidArchive,
       "invalid block shape [2] for array shape [0]"},
      {"block extent 0", [](RawArchive& r) { r.header = {{4}, {0}}; }, K::InvalidArchive,
       "invalid block shape [0] for array shape [4]"},
      {"block extent 2^32 + 4 keeps its low bits",
       [](RawArchive& r) { r.header = {{10}, {(1ull << 32) + 4}}; }, K::InvalidArchive,
       "<read>"},
      {"padded count overflows",
       [](RawArchive& r) { r.header = {{1ull << 63, 3}, {1, 1}}; }, K::InvalidArchive,
       "array shape [9223372036854775808, 3] with block shape [1, 1] has too many items"},
      {"padding overflows",
       [](RawArchive& r) { r.header = {{~0ull}, {2}}; }, K::InvalidArchive,
       "array shape [18446744073709551615] with block shape [2] has too many items"},
      {"block items beyond 32 bits",
       [](RawArchive& r) { r.header = {{1 << 20, 1 << 20}, {1 << 16, 1 << 16}}; }, K::InvalidArchive,
       "block shape [65536, 65536] has too many items for a block"},
      {"codec missing", [](RawArchive& r) { r.table_header.codec.reset(); }, K::InvalidArchive,
       "unknown or missing codec in header"},
      {"codec without member", [](RawArchive& r) { r.table_header.codec = v1::Codec{}; },
       K::InvalidArchive, "unknown or missing codec in header"},
      {"filter without member", [](RawArchive& r) { r.table_header.filters = {v1::Filter{}}; },
       K::InvalidArchive, "unknown filter in header"},
      {"no body description", [](RawArchive& r) { r.table_header.sectioned.reset(); },
       K::InvalidArchive, "missing or unknown body description in header"},
      {"data past the end",
       [&](RawArchive& r) { set_record(r, [](auto& s) { s.data_len += 1; }); }, K::InvalidArchive,
       "section is out of archive bounds"},
      {"data offset negative",
       [&](RawArchive& r) { set_record(r, [](auto& s) { s.data_offset = 1ull << 63; }); },
       K::InvalidArchive, "section is out of archive bounds"},
      {"data section overflowing",
       [&](RawArchive& r) { set_record(r, [](auto& s) { s.data_len = ~0ull - 4; }); },
       K::InvalidArchive, "section is out of archive bounds"},
      {"table past the end",
       [&](RawArchive& r) { set_record(r, [](auto& s) { s.table_offset += 1000; }); },
       K::InvalidArchive, "section is out of archive bounds"},
      {"table not a multiple of 24",
       [&](RawArchive& r) { set_record(r, [](auto& s) { s.table_len = 47; }); }, K::InvalidArchive,
       "section size is not a multiple of item size"},
      {"block_size 0 (after both sections)", [](RawArchive& r) { r.table_header.block_size = 0; },
       K::InvalidArchive, "block_size must be > 0"},
      {"block_size 2^32 keeps its low bits", [](RawArchive& r) { r.table_header.block_size = 1ull << 32; },
       K::InvalidArchive, "block_size must be > 0"},
      {"nitems not a multiple", [](RawArchive& r) { r.table_header.nitems = 10; }, K::InvalidArchive,
       "nitems 10 is not a multiple of block_size 4"},
      {"two entries for five blocks", [](RawArchive& r) { r.table_header.nitems = 20; },
       K::InvalidArchive, "block locations length 2 does not match expected 3 for 5 blocks"},
      {"huge block count", [](RawArchive& r) { r.table_header.nitems = ~0ull; r.table_header.block_size = 1; },
       K::InvalidArchive,
       "block locations length 2 does not match expected 9223372036854775808 for 18446744073709551615 blocks"},
      {"location past the data", [](RawArchive& r) { r.locations[1].length[0] = 11; }, K::InvalidArchive,
       "invalid block location: an (offset, len) pair is out of bounds"},
      {"location offset overflowing",
       [](RawArchive& r) { r.locations[0].offset[1] = ~0ull - 2; }, K::InvalidArchive,
       "invalid block location: an (offset, len) pair is out of bounds"},
      {"minimal accepts a bad location", [](RawArchive& r) { r.locations[1].length[0] = 11; },
       K::InvalidArchive, "<read>", false},
      {"unused second slot is not examined", [](RawArchive& r) { r.locations[1].offset[1] = ~0ull; },
       K::InvalidArchive, "<read>"},
      {"location (data_len, 0) passes", [](RawArchive& r) { r.locations[1] = {{30, 0}, {0, 0}}; },
       K::InvalidArchive, "<read>"},
      {"five filters, after the locations",
       [](RawArchive& r) {
         // With both five filters and a bad location, the expected message is the location error,
         // so locations are checked before the filter count.
         r.table_header.filters.assign(5, v1::Filter{v1::Filter::Kind::ByteShuffle});
         r.locations[1].length[0] = 11;
       },
       K::InvalidArchive, "invalid block location: an (offset, len) pair is out of bounds"},
      {"five filters",
       [](RawArchive& r) { r.table_header.filters.assign(5, v1::Filter{v1::Filter::Kind::ByteShuffle}); },
       K::InvalidArchive, "too many filters in header"},
      {"dtype missing", [](RawArchive& r) { r.table_header.dtype.reset(); }, K::InvalidArchive,
       "block table header is missing dtype"},
      {"dtype refused", [](RawArchive& r) { r.table_header.dtype->alignment = 3; }, K::InvalidArchive,
       "invalid dtype alignment: 3"},
      {"zero-sized dtype",
       [](RawArchive& r) { r.table_header.dtype = v1::Dtype{v1::DtypeStruct{}, {}, 0, 1}; },
       K::InvalidArchive, "dtype Dtype::Scalar { fields: [], shape: [], itemsize: 0, alignment: 1 } has item size 0; zero-sized elements are not supported"},
      {"block size against block shape", [](RawArchive& r) { r.header = {{10}, {2}}; },
       K::InvalidArchive, "array blocks have block size 4 that does not match expected 2 from block shape [2]"},
      {"nitems one block short", [](RawArchive& r) { r.header = {{16}, {4}}; }, K::InvalidArchive,
       "array blocks nitems 12 does not match shape product 16"},
  };
  for (const auto& tc : cases) {
    RawArchive raw;
    tc.mutate(raw);
    ErrorKind kind = ErrorKind::InvalidArchive;
    // kind keeps its initial value when the read succeeds, so it is compared only for cases that
    // expect an error.
    EXPECT_EQ(read_error(raw.bytes(), tc.strict, &kind), tc.message) << tc.what;
    if (tc.message != "<read>") {
      EXPECT_EQ(kind, tc.kind) << tc.what;
    }
  }
}

// Cuts a valid three-block U16 archive at each header and section boundary and checks the message
// for every cut.
TEST(ArchiveCorruption, TruncationAtEveryBoundary) {
  WriteSpec s = ws({10}, {4}, Dtype::scalar(DtypeScalarKind::U16));
  auto b = archive_bytes(s);
  BlockTableSections r;
  // Header ends: magic 4, metadata 7, array header and block table header.
  std::size_t meta_end = 11;
  // The test takes each message's length as the single byte at its start, so a message ends at its
  // start plus one plus that byte.
  std::size_t array_end = meta_end + 1 + (*b)[meta_end];
  std::size_t table_header_end = array_end + 1 + (*b)[array_end];
  r = record_at(*b, table_header_end);
  struct Cut {
    std::size_t len;
    std::string message;
  };
  // Cuts inside the headers fail on end of input; once the full 32-byte record is present, every
  // later cut fails the section bounds check.
  const std::vector<Cut> cuts = {
      {2, "qel file too short: length=2"},
      {4, "IO error: unexpected end of file while reading message"},
      {8, "IO error: failed to fill whole buffer"},
      {meta_end, "IO error: unexpected end of file while reading message"},
      {array_end, "IO error: unexpected end of file while reading message"},
      {table_header_end, "IO error: failed to fill whole buffer"},
      {table_header_end + 32, "section is out of archive bounds"},
      {r.table_offset, "section is out of archive bounds"},
      {r.data_offset, "section is out of archive bounds"},
      {b->size() - 1, "section is out of archive bounds"},
  };
  for (const auto& c : cuts) {
    // Both with the cut length and with the bytes really missing.
    EXPECT_EQ(read_error(Bytes(b->begin(), b->begin() + c.len), true), c.message) << c.len;
    // Here all bytes are present and only the given length is short, yet the messages equal those
    // of the truncated buffer.
    auto a = read_bytes(b, c.len);
    ASSERT_FALSE(a) << c.len;
    EXPECT_EQ(a.error().message(), c.message) << c.len;
  }
  // Without a length, missing bytes end in end-of-input errors.
  auto open = read_bytes(std::make_shared<Bytes>(b->begin(), b->end() - 1), std::nullopt);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(), "IO error: failed to fill whole buffer");
  auto whole = read_bytes(b, std::nullopt);
  ASSERT_TRUE(whole) << whole.error().message();
  // A changed first magic byte is reported with the four leading bytes as they were read.
  auto magic = *b;
  magic[0] = 'Q';
  EXPECT_EQ(read_error(magic, true), "invalid qel file: invalid header magic [81, 101, 108, 49]");
}

// entry_count is half the block count rounded up: 0 gives 0, 5 gives 3, and 2^64 - 1 gives 2^63
// without overflowing. The writer refuses 2^60 blocks as a table too large to allocate, and 2^40
// blocks of 2^30 items, 2^70 in all, as more than 64 bits can count.
TEST(ArchiveWriterLimits, EntryCountAndHugeTables) {
  EXPECT_EQ(block::entry_count(0), 0u);
  EXPECT_EQ(block::entry_count(5), 3u);
  EXPECT_EQ(block::entry_count(~0ull), 1ull << 63);
  auto bytes = std::make_shared<Bytes>();
  io::BufWriter out(std::make_unique<io::MemoryFile>(bytes));
  auto w = common::ArchiveWriter::create(out, v1::ArchiveType::ArrayV1);
  ASSERT_TRUE(w);
  auto bw = block::BlockArchiveWriter::start(*w, 1ull << 60, 1, Dtype::scalar(DtypeScalarKind::U8), {});
  ASSERT_FALSE(bw);
  EXPECT_EQ(bw.error().message(), "block location table for 1152921504606846976 blocks is too large to allocate");
  auto over = block::BlockArchiveWriter::start(*w, 1ull << 40, 1u << 30, Dtype::scalar(DtypeScalarKind::U8), {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "1099511627776 blocks of 1073741824 items are more items than an archive can record");
}

}  // namespace
}  // namespace qel::archive

// --- writing arrays through compaction ------------------------------------

namespace qel::archive {
namespace {

using test::plain_from_bytes;
using test::random_bytes;

// Reads the whole array through read_data over the full region into product(shape) x itemsize
// bytes; a zero-dimensional shape has product 1, an empty axis gives 0 bytes.
Bytes read_all(const storage::core::ArrayStorage& s) {
  std::uint64_t n = 1;
  for (auto e : s.shape()) n *= e;
  Bytes out(n * s.dtype().itemsize());
  auto region = dimension::full_region(s.shape());
  codec::ReadContext ctx;
  auto st = s.read_data(region.span(), out, ctx);
  EXPECT_TRUE(st) << st.error().message();
  return out;
}

// Writes src as an archive at the stream's position with the given params and returns the position
// after it.
std::uint64_t write_array_to(io::BufWriter& out, const qel::array::ArrayAny& src,
                             storage::params::ArrayParams params) {
  codec::ReadContext ctx;
  auto st = write::write_to_with(src, out, std::move(params), ctx);
  EXPECT_TRUE(st) << st.error().message();
  return *out.position();
}

// Params pinning the block shape, with every axis tagged Fixed; RoundTripsThroughCompaction checks
// that such a shape is kept.
storage::params::ArrayParams block_params(std::vector<std::uint32_t> block) {
  storage::params::ArrayParams p;
  p.set_block_shape(block);
  p.set_block_shape_tag(storage::params::BlockShapeTags::filled(block.size(), storage::params::BlockShapeTag::Fixed));
  return p;
}

// Arrays of several ranks and dtypes are written at offset 5 of a buffer and read back; shape,
// dtype, data and, when fixed, the block shape have to survive. An empty block list leaves params
// at their defaults so the shape is tuned.
TEST(ArchiveWrite, RoundTripsThroughCompaction) {
  struct Case {
    std::vector<std::uint64_t> shape;
    Dtype dtype;
    std::vector<std::uint32_t> block;  // empty: tuned
  };
  const std::vector<Case> cases = {
      {{}, Dtype::scalar(DtypeScalarKind::F64), {}},
      {{0, 3}, Dtype::scalar(DtypeScalarKind::I16), {1, 3}},
      {{10}, Dtype::scalar(DtypeScalarKind::U32), {4}},
      {{33, 17}, Dtype::scalar(DtypeScalarKind::ComplexF32), {8, 4}},
      {{5, 6, 7}, Dtype::scalar(DtypeScalarKind::Bool), {}},
      {{1000}, Dtype::scalar(DtypeScalarKind::F16), {}},
  };
  for (const auto& c : cases) {
    std::uint64_t n = 1;
    for (auto e : c.shape) n *= e;
    Bytes data = random_bytes(n * c.dtype.itemsize(), 7);
    // Bool data is masked to 0 or 1 so each byte is a valid boolean before the read-back
    // comparison.
    if (c.dtype == Dtype::scalar(DtypeScalarKind::Bool))
      for (auto& b : data) b &= 1;
    qel::array::ArrayAny src(plain_from_bytes(data, c.shape, c.dtype));
    auto bytes = std::make_shared<Bytes>(5, 0);  // the archive starts at 5
    {
      io::BufWriter out(std::make_unique<io::MemoryFile>(bytes, 5));
      write_array_to(out, src, c.block.empty() ? storage::params::ArrayParams{} : block_params(c.block));
    }
    // Reads from position 5 with the length minus the 5 leading bytes.
    auto back = read_bytes(bytes, bytes->size() - 5, true, 5);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(std::vector<std::uint64_t>(back->shape().begin(), back->shape().end()), c.shape);
    EXPECT_EQ(back->dtype(), c.dtype);
    if (!c.block.empty()) {
      EXPECT_EQ(std::vector<std::uint32_t>(back->spec().block_shape.begin(), back->spec().block_shape.end()),
                c.block);
    }
    EXPECT_EQ(read_all(*back), data);
  }
}

TEST(ArchiveWrite, BlocksLandInWindowOrder) {
  // 8 x 8 u8 with a read size of 16 items, written in blocks of 2 x 2: the
  // source is read in windows of 2 x 2 blocks.
  Bytes data(64);
  for (std::size_t i = 0; i < 64; ++i) data[i] = static_cast<std::uint8_t>(i);
  qel::array::ArrayAny plain(plain_from_bytes(data, {8, 8}, Dtype::scalar(DtypeScalarKind::U8)));
  // The source is first compacted into 4 x 4 blocks so the write reads from block storage rather
  // than a plain array.
  auto first = block_params({4, 4});
  first.read_size = 16;
  codec::ReadContext ctx;
  auto compacted = qel::storage::compact::compact_with(plain.storage(), first, ctx);
  ASSERT_TRUE(compacted) << compacted.error().message();
  qel::array::ArrayAny src = qel::array::Array(std::move(*compacted)).into_any();
  auto params = block_params({2, 2});
  params.read_size = 16;
  auto bytes = std::make_shared<Bytes>();
  {
    io::BufWriter out(std::make_unique<io::MemoryFile>(bytes));
    write_array_to(out, src, params);
  }
  auto back = read_bytes(bytes, bytes->size());
  ASSERT_TRUE(back) << back.error().message();
  const auto& t = back->block_table();
  // Sorting block indices by stored offset recovers the write order. The 4 x 4 grid of blocks is
  // numbered row by row, so the first window holds 0, 1, 4, 5 and windows go left to right, then
  // down.
  std::vector<std::uint64_t> order(16);
  for (std::uint64_t k = 0; k < 16; ++k) order[k] = k;
  std::sort(order.begin(), order.end(),
            [&](auto x, auto y) { return t.location(x)->offset < t.location(y)->offset; });
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}));
  EXPECT_EQ(read_all(*back), data);
}

TEST(ArchiveWrite, FailedSourceLeavesTheRecordZero) {
  Bytes data = random_bytes(64, 9);
  storage::params::ArrayParams spy_params = block_params({4});
  spy_params.read_size = 4;  // one block per window
  auto spy = std::make_shared<const test::SpyStorage>(
      plain_from_bytes(data, {64}, Dtype::scalar(DtypeScalarKind::U8)), spy_params, 3);
  qel::array::ArrayAny src{storage::any::ArrayStorageAny(spy)};
  auto bytes = std::make_shared<Bytes>();
  {
    io::BufWriter out(std::make_unique<io::MemoryFile>(bytes));
    codec::ReadContext ctx;
    auto st = write::write_to_with(src, out, block_params({4}), ctx);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "spy failure");
  }
  // The headers and the blocks written so far are in the stream, but the
  // section record is still zero, so the archive does not read.
  auto back = read_bytes(bytes, bytes->size());
  ASSERT_FALSE(back);
  // 64 items in blocks of 4 give 16 blocks needing 8 entries, while the zero record gives a table
  // of length 0.
  EXPECT_EQ(back.error().message(), "block locations length 0 does not match expected 8 for 16 blocks");
}

TEST(ArchiveRead, StoredBlockShapeWinsOverParams) {
  Bytes data = random_bytes(12 * 10 * 4, 3);
  qel::array::ArrayAny src(plain_from_bytes(data, {12, 10}, Dtype::scalar(DtypeScalarKind::I32)));
  auto bytes = std::make_shared<Bytes>();
  {
    io::BufWriter out(std::make_unique<io::MemoryFile>(bytes));
    // Blocks of 3 x 5 split the 12 x 10 array into a 4 x 2 grid.
    write_array_to(out, src, block_params({3, 5}));
  }
  // Tags "any" would let tuning choose another block shape: the stored one
  // must be kept, or reads would decode the blocks with the wrong geometry.
  storage::params::ArrayParams params;
  params.set_block_shape(std::vector<std::uint32_t>{12, 10});
  params.set_block_shape_tag(std::vector{storage::params::BlockShapeTag::Any, storage::params::BlockShapeTag::Any});
  auto back = read::read_from(io::BufReader(std::make_unique<io::MemoryFile>(bytes)), bytes->size(), params, true);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(std::vector<std::uint32_t>(back->spec().block_shape.begin(), back->spec().block_shape.end()),
            (std::vector<std::uint32_t>{3, 5}));
  EXPECT_EQ(read_all(*back), data);
}

// Block 2's length 11 reaches byte 31 of 30: strict validation rejects the archive, minimal
// accepts it, and reading block 2 then still fails with InvalidArchive.
TEST(ArchiveRead, MinimalValidationStillChecksEachBlock) {
  RawArchive raw;
  raw.locations[1].length[0] = 11;  // block 2 runs past the data
  auto bytes = std::make_shared<Bytes>(raw.bytes());
  auto strict = read_bytes(bytes, bytes->size(), true);
  ASSERT_FALSE(strict);
  auto minimal = read_bytes(bytes, bytes->size(), false);
  ASSERT_TRUE(minimal) << minimal.error().message();
  codec::ReadContext ctx;
  Bytes out(4);
  auto st = minimal->block_table().read_block(2, out, ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), ErrorKind::InvalidArchive);
}

// Eight threads read the whole mapped array at once through the same storage; each read_all builds
// its own ReadContext, and each thread records whether it got the source bytes.
TEST(ArchiveRead, MappedArrayReadByManyThreads) {
  Bytes data = random_bytes(64 * 48 * 8, 11);
  qel::array::ArrayAny src(plain_from_bytes(data, {64, 48}, Dtype::scalar(DtypeScalarKind::F64)));
  auto bytes = std::make_shared<Bytes>();
  {
    io::BufWriter out(std::make_unique<io::MemoryFile>(bytes));
    write_array_to(out, src, block_params({8, 16}));
  }
  TempFile tmp;
  tmp.write(*bytes);
  storage::params::ArrayParams params;
  auto a = read::read_from_file_mmap(tmp.path, 0, bytes->size(), params, true);
  ASSERT_TRUE(a) << a.error().message();
  std::vector<std::thread> threads;
  // vector<int> rather than vector<bool>: each thread writes its own element, whereas the packed
  // bits of vector<bool> would put those writes in shared words.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { ok[i] = read_all(a->storage()) == data; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

}  // namespace
}  // namespace qel::archive

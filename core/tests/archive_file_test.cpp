#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <vector>

#include "archive/array.hpp"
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
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(k * 31 + i / 3);
  return b;
}

struct WriteSpec {
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> block_shape;
  Dtype dtype = Dtype::scalar(DtypeScalarKind::F32);
  std::vector<Filter> filters = {Filter::ByteShuffle};
  std::vector<std::uint64_t> order;  // block order; empty means ascending
};

WriteSpec ws(std::vector<std::uint64_t> shape, std::vector<std::uint64_t> block_shape,
             Dtype dtype = Dtype::scalar(DtypeScalarKind::F32),
             std::vector<Filter> filters = {Filter::ByteShuffle},
             std::vector<std::uint64_t> order = {}) {
  return WriteSpec{std::move(shape), std::move(block_shape), std::move(dtype), std::move(filters),
                   std::move(order)};
}

std::uint64_t grid_blocks(const WriteSpec& s) {
  std::uint64_t n = 1;
  for (std::size_t d = 0; d < s.shape.size(); ++d)
    n *= (s.shape[d] + s.block_shape[d] - 1) / s.block_shape[d];
  return n;
}

std::uint32_t block_items(const WriteSpec& s) {
  std::uint32_t n = 1;
  for (auto b : s.block_shape) n *= static_cast<std::uint32_t>(b);
  return n;
}

// Writes one archive at the stream's position; returns the position after it.
std::uint64_t write_archive(io::BufWriter& out, const WriteSpec& s) {
  auto w = common::ArchiveWriter::create(out, v1::ArchiveType::ArrayV1);
  EXPECT_TRUE(w);
  EXPECT_TRUE(w->write_message(v1::ArrayHeader{s.shape, s.block_shape}));
  std::uint64_t nblocks = grid_blocks(s);
  auto bw = block::BlockArchiveWriter::start(*w, nblocks, block_items(s), s.dtype, s.filters);
  EXPECT_TRUE(bw) << bw.error().message();
  codec::EncoderParams params;
  EXPECT_TRUE(params.set_filters(s.filters));
  auto enc = codec::Encoder::create(params, s.dtype);
  EXPECT_TRUE(enc);
  std::vector<std::uint64_t> order = s.order;
  if (order.empty())
    for (std::uint64_t k = 0; k < nblocks; ++k) order.push_back(k);
  std::size_t raw_len = std::size_t{block_items(s)} * s.dtype.itemsize();
  for (std::uint64_t k : order) {
    Bytes raw = block_bytes(k, raw_len);
    Bytes stored(codec::Encoder::encode_bound(raw.size()));
    auto n = enc->encode(raw, stored);
    EXPECT_TRUE(n);
    stored.resize(*n);
    EXPECT_TRUE(bw->write_block(k, stored));
  }
  EXPECT_TRUE(bw->finalize());
  auto end = out.position();
  EXPECT_TRUE(end);
  return *end;
}

std::shared_ptr<Bytes> archive_bytes(const WriteSpec& s, std::size_t start = 0) {
  auto bytes = std::make_shared<Bytes>(start, 0xAB);
  io::BufWriter out(std::make_unique<io::MemoryFile>(bytes, start));
  write_archive(out, s);
  EXPECT_TRUE(out.flush());
  return bytes;
}

BlockTableSections record_at(const Bytes& b, std::size_t pos) {
  return BlockTableSections::from_bytes(std::span<const std::uint8_t, 32>(b.data() + pos, 32));
}

template <typename Sections>
void expect_blocks_decode(const array::ArchiveContents<Sections>& a) {
  const auto& t = a.table;
  codec::ReadContext ctx;
  std::size_t raw_len = std::size_t{t.block_size} * t.dtype.itemsize();
  for (std::uint64_t k = 0; k < t.nblocks; ++k) {
    const BlockLocationPair& e = t.sections.locations[k / 2];
    std::uint64_t off = k % 2 ? e.offset1 : e.offset0;
    std::uint64_t len = k % 2 ? e.len1 : e.len0;
    Bytes out(raw_len);
    auto st = codec::Decoder(ctx, t.dtype, t.filters.span())
                  .decode(std::span(t.sections.data).subspan(off, len), out);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(out, block_bytes(k, raw_len)) << "block " << k;
  }
}

Result<array::ArchiveContents<block::OwnedSections>> read_bytes(std::shared_ptr<Bytes> bytes,
                                                                std::optional<std::uint64_t> len,
                                                                bool strict = true,
                                                                std::uint64_t pos = 0) {
  return array::read_archive(io::BufReader(std::make_unique<io::MemoryFile>(std::move(bytes), pos)),
                             len, strict);
}

TEST(ArchiveLayout, WorkedExample) {
  WriteSpec s = ws({4096}, {1024});
  auto b = archive_bytes(s);
  const Bytes head = {'q', 'e', 'l', '1', 0x06, 0x08, 0x02, 0x10, 0x80, 0x80, 0x08,
                      0x08, 0x0A, 0x02, 0x80, 0x20, 0x12, 0x02, 0x80, 0x08,
                      0x1C, 0x0A, 0x0A, 0x0A, 0x04, 0x08, 0x0A, 0x10, 0x01, 0x20, 0x04,
                      0x28, 0x04, 0x10, 0x80, 0x20, 0x18, 0x80, 0x08, 0x22, 0x02, 0x0A,
                      0x00, 0x2A, 0x02, 0x0A, 0x00, 0x3A, 0x00};
  ASSERT_GE(b->size(), 136u);
  EXPECT_EQ(Bytes(b->begin(), b->begin() + 49), head);
  BlockTableSections r = record_at(*b, 49);
  EXPECT_EQ(r.table_offset, 88u);
  EXPECT_EQ(r.table_len, 48u);
  EXPECT_EQ(r.data_offset, 136u);
  EXPECT_EQ(r.data_offset + r.data_len, b->size());
  EXPECT_EQ(Bytes(b->begin() + 81, b->begin() + 88), Bytes(7, 0));
  auto a = read_bytes(b, b->size());
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->table.sections.data.size(), r.data_len);
  expect_blocks_decode(*a);

  // Written at absolute position 3: the record ends at 84, four bytes of
  // padding, offsets relative to 3.
  auto b3 = archive_bytes(s, 3);
  BlockTableSections r3 = record_at(*b3, 3 + 49);
  EXPECT_EQ(r3.table_offset, 85u);
  EXPECT_EQ(r3.data_offset, 133u);
  EXPECT_EQ(Bytes(b3->begin() + 84, b3->begin() + 88), Bytes(4, 0));
  auto a3 = read_bytes(b3, b3->size() - 3, true, 3);
  ASSERT_TRUE(a3) << a3.error().message();
  expect_blocks_decode(*a3);
}

TEST(ArchiveLayout, ShapesOfTheGrid) {
  struct Case {
    WriteSpec spec;
    std::uint64_t nblocks;
  };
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
    EXPECT_EQ(a->table.nblocks, c.nblocks);
    EXPECT_EQ(a->table.sections.locations.size(), c.nblocks / 2 + c.nblocks % 2);
    if (c.nblocks % 2 == 1) {
      EXPECT_EQ(a->table.sections.locations.back().offset1, 0u);
      EXPECT_EQ(a->table.sections.locations.back().len1, 0u);
    }
    EXPECT_EQ(a->table.dtype, c.spec.dtype);
    EXPECT_EQ(std::vector<Filter>(a->table.filters.begin(), a->table.filters.end()), c.spec.filters);
    expect_blocks_decode(*a);
    if (c.nblocks == 0) {
      EXPECT_TRUE(a->table.sections.data.empty());
    }
  }
}

TEST(ArchiveLayout, OutOfOrderBlocksAreStoredInWriteOrder) {
  WriteSpec s = ws({12}, {4}, Dtype::scalar(DtypeScalarKind::U8), {}, {2, 0, 1});
  auto b = archive_bytes(s);
  auto a = read_bytes(b, b->size());
  ASSERT_TRUE(a);
  const auto& loc = a->table.sections.locations;
  // Block 2 was written first.
  EXPECT_EQ(loc[1].offset0, 0u);
  EXPECT_EQ(loc[0].offset0, loc[1].len0);
  EXPECT_EQ(loc[0].offset1, loc[1].len0 + loc[0].len0);
  expect_blocks_decode(*a);
}

// --- files: sections, two archives in one file, mapping -------------------

struct TempFile {
  std::string path;
  TempFile() {
    char tmpl[] = "/tmp/qel_archive_test_XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    ::close(fd);
    path = tmpl;
  }
  ~TempFile() { std::remove(path.c_str()); }
  void write(const Bytes& b) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

TEST(ArchiveFile, TwoArchivesInOneFileBySectionAndMapping) {
  WriteSpec first = ws({100, 7}, {32, 7}, Dtype::scalar(DtypeScalarKind::I64));
  WriteSpec second = ws({5}, {2}, Dtype::scalar(DtypeScalarKind::Bool), {Filter::BitShuffle, Filter::ByteShuffle});
  auto bytes = std::make_shared<Bytes>();
  std::uint64_t end1, end2;
  {
    io::BufWriter out(std::make_unique<io::MemoryFile>(bytes));
    end1 = write_archive(out, first);
    end2 = write_archive(out, second);
    ASSERT_TRUE(out.flush());
  }
  EXPECT_EQ(end2, bytes->size());
  TempFile tmp;
  tmp.write(*bytes);

  auto a1 = array::read_file_section(tmp.path, 0, end1, true);
  ASSERT_TRUE(a1) << a1.error().message();
  expect_blocks_decode(*a1);
  auto a2 = array::read_file_section(tmp.path, end1, end2 - end1, true);
  ASSERT_TRUE(a2) << a2.error().message();
  EXPECT_EQ(a2->table.dtype, second.dtype);
  expect_blocks_decode(*a2);

  auto m1 = array::read_file_mmap(tmp.path, 0, end1, true);
  ASSERT_TRUE(m1) << m1.error().message();
  expect_blocks_decode(*m1);
  block::MappedSections keep;
  {
    auto m2 = array::read_file_mmap(tmp.path, end1, end2 - end1, true);
    ASSERT_TRUE(m2) << m2.error().message();
    expect_blocks_decode(*m2);
    keep = std::move(m2->table.sections);
  }
  // The views keep the mapping alive on their own.
  EXPECT_EQ(keep.mapping.use_count(), 1);
  EXPECT_FALSE(keep.data.empty());

  // The first archive's length keeps the second out of sight: a length one
  // byte short cuts the data section.
  auto short1 = array::read_file_section(tmp.path, 0, end1 - 1, true);
  ASSERT_FALSE(short1);
  EXPECT_EQ(short1.error().message(), "section is out of archive bounds");
}

TEST(ArchiveFile, MappingNeedsTheTableAlignedInTheFile) {
  WriteSpec s = ws({64}, {16}, Dtype::scalar(DtypeScalarKind::U32));
  auto b = archive_bytes(s);
  Bytes shifted(3, 0);
  shifted.insert(shifted.end(), b->begin(), b->end());
  TempFile tmp;
  tmp.write(shifted);
  auto owned = array::read_file_section(tmp.path, 3, b->size(), true);
  ASSERT_TRUE(owned) << owned.error().message();
  auto mapped = array::read_file_mmap(tmp.path, 3, b->size(), true);
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().kind(), ErrorKind::InvalidArchive);
  EXPECT_EQ(mapped.error().message(), "data section offset is not properly aligned");
}

TEST(ArchiveFile, CallerLengthBeyondTheFile) {
  WriteSpec s = ws({64}, {16}, Dtype::scalar(DtypeScalarKind::U32));
  auto b = archive_bytes(s);
  // Cut the data section's end off the file, but claim the full length.
  Bytes cut(b->begin(), b->end() - 5);
  TempFile tmp;
  tmp.write(cut);
  auto owned = array::read_file_section(tmp.path, 0, b->size(), true);
  ASSERT_FALSE(owned);
  EXPECT_EQ(owned.error().message(), "IO error: failed to fill whole buffer");
  auto mapped = array::read_file_mmap(tmp.path, 0, b->size(), true);
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().message(), "section is out of archive bounds");
  // A huge length changes nothing.
  auto huge = array::read_file_section(tmp.path, 0, ~0ull, true);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "IO error: failed to fill whole buffer");
  auto missing = array::read_file_section(tmp.path + ".missing", 0, 10, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "IO error: No such file or directory (os error 2)");
}

// --- corrupted archives ----------------------------------------------------

// An archive assembled field by field, so each test can break one thing.
struct RawArchive {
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
    locations = {{0, 10, 10, 10}, {20, 0, 10, 0}};
  }

  Bytes bytes() const {
    Bytes out = {'q', 'e', 'l', '1'};
    v1::encode_length_delimited(meta, out);
    v1::encode_length_delimited(header, out);
    v1::encode_length_delimited(table_header, out);
    std::size_t record_pos = out.size();
    out.resize(out.size() + 32);
    while (out.size() % 8 != 0) out.push_back(0);
    BlockTableSections r{out.size(), locations.size() * 24, out.size() + locations.size() * 24,
                         data.size()};
    if (record) r = *record;
    auto rb = r.to_bytes();
    std::copy(rb.begin(), rb.end(), out.begin() + static_cast<std::ptrdiff_t>(record_pos));
    const auto* lp = reinterpret_cast<const std::uint8_t*>(locations.data());
    out.insert(out.end(), lp, lp + locations.size() * 24);
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
};

struct Corruption {
  const char* what;
  std::function<void(RawArchive&)> mutate;
  ErrorKind kind;
  std::string message;
  bool strict = true;
};

std::string read_error(const Bytes& b, bool strict, ErrorKind* kind = nullptr) {
  auto a = read_bytes(std::make_shared<Bytes>(b), b.size(), strict);
  if (a) return "<read>";
  if (kind) *kind = a.error().kind();
  return a.error().message();
}

TEST(ArchiveCorruption, HeaderAndTableChecks) {
  using K = ErrorKind;
  auto set_record = [](RawArchive& r, auto fn) {
    r.record.reset();
    Bytes b = r.bytes();
    std::size_t data_start = b.size() - r.data.size();
    std::size_t table_start = data_start - r.locations.size() * 24;
    BlockTableSections rec{table_start, r.locations.size() * 24, data_start, r.data.size()};
    fn(rec);
    r.record = rec;
  };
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
      {"location past the data", [](RawArchive& r) { r.locations[1].len0 = 11; }, K::InvalidArchive,
       "invalid block location: an (offset, len) pair is out of bounds"},
      {"location offset overflowing",
       [](RawArchive& r) { r.locations[0].offset1 = ~0ull - 2; }, K::InvalidArchive,
       "invalid block location: an (offset, len) pair is out of bounds"},
      {"minimal accepts a bad location", [](RawArchive& r) { r.locations[1].len0 = 11; },
       K::InvalidArchive, "<read>", false},
      {"unused second slot is not examined", [](RawArchive& r) { r.locations[1].offset1 = ~0ull; },
       K::InvalidArchive, "<read>"},
      {"location (data_len, 0) passes", [](RawArchive& r) { r.locations[1] = {30, 0, 0, 0}; },
       K::InvalidArchive, "<read>"},
      {"five filters, after the locations",
       [](RawArchive& r) {
         r.table_header.filters.assign(5, v1::Filter{v1::Filter::Kind::ByteShuffle});
         r.locations[1].len0 = 11;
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
    EXPECT_EQ(read_error(raw.bytes(), tc.strict, &kind), tc.message) << tc.what;
    if (tc.message != "<read>") {
      EXPECT_EQ(kind, tc.kind) << tc.what;
    }
  }
}

TEST(ArchiveCorruption, TruncationAtEveryBoundary) {
  WriteSpec s = ws({10}, {4}, Dtype::scalar(DtypeScalarKind::U16));
  auto b = archive_bytes(s);
  BlockTableSections r;
  // Header ends: magic 4, metadata 7, array header and block table header.
  std::size_t meta_end = 11;
  std::size_t array_end = meta_end + 1 + (*b)[meta_end];
  std::size_t table_header_end = array_end + 1 + (*b)[array_end];
  r = record_at(*b, table_header_end);
  struct Cut {
    std::size_t len;
    std::string message;
  };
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
  auto magic = *b;
  magic[0] = 'Q';
  EXPECT_EQ(read_error(magic, true), "invalid qel file: invalid header magic [81, 101, 108, 49]");
}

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

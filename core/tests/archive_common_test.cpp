/*
 * Tests of the archive framing. ArchiveWriter puts the magic and length-prefixed messages at the
 * stream's current position. BufWriter writes out what it buffered when dropped. ArchiveReader,
 * through LimitedReader, confines every read and seek to the archive's declared length, and when a
 * declared size is huge it fails at the stream's end instead of reserving that size up front.
 * Streams are MemoryFile objects over a shared byte vector, so a test can inspect the bytes after
 * the writer is gone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

#include "archive/common.hpp"

namespace qel::archive::common {
namespace {

using Bytes = std::vector<std::uint8_t>;
using io::BufReader;
using io::BufWriter;
using io::MemoryFile;

std::shared_ptr<Bytes> shared(Bytes b = {}) { return std::make_shared<Bytes>(std::move(b)); }

// The reader starts at pos, so an archive can begin partway into the stream.
BufReader reader_over(std::shared_ptr<Bytes> bytes, std::uint64_t pos = 0) {
  return BufReader(std::make_unique<MemoryFile>(std::move(bytes), pos));
}

TEST(ArchiveWriter, MagicAndMetadataAtTheStreamPosition) {
  // The 0xEE filler stands before the archive and must stay untouched; archive_start reports where
  // the magic was written.
  for (std::uint64_t start : {0u, 3u}) {
    auto bytes = shared(Bytes(start, 0xEE));
    {
      BufWriter out(std::make_unique<MemoryFile>(bytes, start));
      auto w = ArchiveWriter::create(out, schema::v1::ArchiveType::ArrayV1);
      ASSERT_TRUE(w);
      EXPECT_EQ(w->archive_start(), start);
      ASSERT_TRUE(w->write_message(schema::v1::ArrayHeader{{4096}, {1024}}));
      ASSERT_TRUE(out.flush());
    }
    Bytes expected(start, 0xEE);
    // The four magic bytes, then the two messages as fixed bytes.
    Bytes tail = {'q', 'e', 'l', '1', 0x06, 0x08, 0x02, 0x10, 0x80, 0x80, 0x08,
                  0x08, 0x0A, 0x02, 0x80, 0x20, 0x12, 0x02, 0x80, 0x08};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(*bytes, expected);
  }
}

// A sink whose position query fails.
class NoSeekSink final : public io::ByteSink {
 public:
  io::IoResult<std::size_t> write(std::span<const std::uint8_t> src) override {
    written += src.size();
    return src.size();
  }
  io::IoResult<std::uint64_t> seek(io::SeekOrigin, std::int64_t) override {
    return io::io_fail(io::IoError::other("OSError: not seekable"));
  }
  std::size_t written = 0;
};

// Creating the writer asks for the stream's position first, so a failing query ends it before any
// byte reaches the sink, and the error carries the stream's own text after "IO error: ".
TEST(ArchiveWriter, FailedPositionQueryWritesNothing) {
  auto sink = std::make_unique<NoSeekSink>();
  NoSeekSink* raw = sink.get();
  {
    BufWriter out(std::move(sink));
    auto w = ArchiveWriter::create(out, schema::v1::ArchiveType::ArrayV1);
    ASSERT_FALSE(w);
    EXPECT_EQ(io::to_error(w.error()).message(), "IO error: OSError: not seekable");
    EXPECT_EQ(raw->written, 0u);
  }
}

TEST(BufWriter, WritesOutWhatIsBufferedWhenDroppedButNotWhileUnwinding) {
  // While an exception unwinds, the write has failed; the sink (a Python
  // stream, say) is not called from the destructor.
  for (bool unwinding : {false, true}) {
    auto bytes = shared();
    try {
      BufWriter out(std::make_unique<MemoryFile>(bytes));
      ASSERT_TRUE(out.write_all(Bytes{1, 2, 3}));
      if (unwinding) throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    // Dropped normally, the writer delivers its three buffered bytes to the MemoryFile; dropped
    // during the throw, it delivers none.
    EXPECT_EQ(bytes->size(), unwinding ? 0u : 3u) << unwinding;
  }
}

std::string open_failure(Bytes bytes, std::optional<std::uint64_t> len) {
  auto r = ArchiveReader::open(reader_over(shared(std::move(bytes))), len);
  if (r) return "<opened>";
  return r.error().message();
}

TEST(ArchiveReader, LengthAndMagic) {
  // A declared length shorter than the four magic bytes is refused before anything is read, even
  // though the stream holds them.
  for (std::uint64_t n : {0u, 1u, 2u, 3u})
    EXPECT_EQ(open_failure({'q', 'e', 'l', '1'}, n), "qel file too short: length=" + std::to_string(n));
  EXPECT_EQ(open_failure({'q', 'e'}, std::nullopt), "IO error: failed to fill whole buffer");
  EXPECT_EQ(open_failure({'q', 'e', 'l'}, 4), "IO error: failed to fill whole buffer");
  EXPECT_EQ(open_failure({'Q', 'E', 'L', '1'}, std::nullopt),
            "invalid qel file: invalid header magic [81, 69, 76, 49]");
  // Without a declared length the archive is taken as unbounded, so archive_len is all ones.
  auto r = ArchiveReader::open(reader_over(shared({'q', 'e', 'l', '1'})), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->archive_len(), ~0ull);
}

std::string message_failure(Bytes bytes, std::optional<std::uint64_t> len = std::nullopt) {
  auto r = ArchiveReader::open(reader_over(shared(std::move(bytes))), len);
  // The "open: " prefix keeps an open failure apart from a message failure.
  if (!r) return "open: " + r.error().message();
  auto m = r->read_file_meta();
  if (m) return "<read>";
  return io::to_error(m.error()).message();
}

TEST(ArchiveReader, MessageFraming) {
  // Each stream below ends, or is cut by the declared length, at a different point of the first
  // message; the expected text names the read that failed.
  EXPECT_EQ(message_failure({'q', 'e', 'l', '1'}),
            "IO error: unexpected end of file while reading message");
  EXPECT_EQ(message_failure({'q', 'e', 'l', '1', 0x80}), "IO error: unexpected end of file");
  EXPECT_EQ(message_failure({'q', 'e', 'l', '1', 0x06, 0x08, 0x02}),
            "IO error: failed to fill whole buffer");
  // The length cuts a message that the stream holds in full.
  EXPECT_EQ(message_failure({'q', 'e', 'l', '1', 0x06, 0x08, 0x02, 0x10, 0x80, 0x80, 0x08}, 10),
            "IO error: failed to fill whole buffer");
  EXPECT_EQ(message_failure({'q', 'e', 'l', '1', 0x02, 0x08}),
            "IO error: failed to fill whole buffer");
  EXPECT_EQ(message_failure({'q', 'e', 'l', '1', 0x01, 0x00}),
            "IO error: failed to decode Protobuf message: invalid tag value: 0");
  // A declared length near 2^63 with no archive length fails at the end of
  // the stream instead of reserving that much memory.
  EXPECT_EQ(message_failure({'q', 'e', 'l', '1', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0x7F, 0x08, 0x02}),
            "IO error: failed to fill whole buffer");

  // Two zero bytes after the magic read as two messages, each with every field at its default.
  auto r = ArchiveReader::open(reader_over(shared({'q', 'e', 'l', '1', 0x00, 0x00})), std::nullopt);
  ASSERT_TRUE(r);
  auto meta = r->read_file_meta();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->archive_type, 0);
  auto header = r->read_message<schema::v1::ArrayHeader>();
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->shape.empty());
}

TEST(ArchiveReader, SectionBounds) {
  auto r = ArchiveReader::open(reader_over(shared({'q', 'e', 'l', '1', 0, 0, 0, 0, 0, 0})), 10);
  ASSERT_TRUE(r);
  // An empty section at the very end and sections reaching exactly to the end pass. Below, a
  // section past the end, negative offsets, and offset-plus-length sums that overflow all get the
  // same error, so none wraps around into range.
  EXPECT_TRUE(r->check_section_bounds(10, 0));
  EXPECT_TRUE(r->check_section_bounds(4, 6));
  EXPECT_TRUE(r->check_section_bounds(0, 10));
  for (auto [off, len] : std::vector<std::pair<std::int64_t, std::uint64_t>>{
           {10, 1}, {-1, 0}, {INT64_MIN, 0}, {1, ~0ull}, {INT64_MAX, INT64_MAX}}) {
    auto st = r->check_section_bounds(off, len);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), ErrorKind::InvalidArchive);
    EXPECT_EQ(st.error().message(), "section is out of archive bounds");
  }
}

TEST(ArchiveReader, WindowConfinesReadsAndSeeks) {
  // A second archive follows the first; with the first's length its bytes
  // are invisible.
  Bytes bytes = {'q', 'e', 'l', '1', 0x00, 'q', 'e', 'l', '1', 0x00};
  auto r = ArchiveReader::open(reader_over(shared(bytes)), 5);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->read_file_meta());
  EXPECT_EQ(io::to_error(r->read_file_meta().error()).message(),
            "IO error: unexpected end of file while reading message");
  LimitedReader& lim = r->limited();
  // Positions count from the archive's start. A seek one past the end, one before the start, or by
  // INT64_MIN is refused, while going back exactly to the start is allowed and rereads the same
  // bytes.
  EXPECT_EQ(lim.position(), 5u);
  EXPECT_EQ(lim.seek_relative(1).error().text, "invalid input parameter");
  EXPECT_EQ(lim.seek_relative(-6).error().text, "invalid input parameter");
  EXPECT_EQ(lim.seek_relative(INT64_MIN).error().text, "invalid input parameter");
  ASSERT_TRUE(lim.seek_relative(-5));
  std::uint8_t first[5];
  ASSERT_TRUE(lim.read_exact(first));
  EXPECT_EQ(Bytes(first, first + 5), Bytes(bytes.begin(), bytes.begin() + 5));

  // Archive at offset 5 of the stream: positions are relative to it.
  auto second = ArchiveReader::open(reader_over(shared(bytes), 5), 5);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->read_file_meta());
}

TEST(LimitedReader, LargeAppendGrowsWithTheData) {
  Bytes big(3 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  LimitedReader lim(reader_over(shared(big)), ~0ull);
  Bytes out;
  ASSERT_TRUE(lim.read_exact_append(out, big.size()));
  EXPECT_EQ(out, big);
  Bytes more;
  auto st = lim.read_exact_append(more, 1ull << 40);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "failed to fill whole buffer");
  // The failed request for 2^40 bytes leaves the vector under 4 MiB: the reader grows it only as
  // data arrives, rather than reserving the declared size.
  EXPECT_LT(more.capacity(), 1u << 22);
}

// A stream that cannot tell how much follows (a pipe, a Python object).
class Opaque final : public io::ByteSource {
 public:
  // Only read and seek are forwarded, so the reader learns nothing more of the MemoryFile behind
  // it.
  explicit Opaque(std::shared_ptr<Bytes> b) : inner_(std::move(b)) {}
  io::IoResult<std::size_t> read(std::span<std::uint8_t> dst) override { return inner_.read(dst); }
  io::IoResult<std::uint64_t> seek(io::SeekOrigin o, std::int64_t d) override { return inner_.seek(o, d); }

 private:
  MemoryFile inner_;
};

TEST(LimitedReader, HugeDeclaredLengthOnAnOpaqueStream) {
  LimitedReader lim(BufReader(std::make_unique<Opaque>(shared(Bytes(100, 1)))), ~0ull);
  Bytes out;
  // 2^63−1 bytes are asked of a 100-byte stream, and the read fails at its end.
  auto st = lim.read_exact_append(out, ~0ull >> 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "failed to fill whole buffer");
  // The same holds for a message whose declared length, read from the stream, is near 2^63.
  auto r = ArchiveReader::open(BufReader(std::make_unique<Opaque>(shared(
                                   {'q', 'e', 'l', '1', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}))),
                               std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(io::to_error(r->read_file_meta().error()).message(), "IO error: failed to fill whole buffer");
}

}  // namespace
}  // namespace qel::archive::common

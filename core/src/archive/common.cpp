/*
 * Frames the archive container: the writer puts the four-byte magic and a length-delimited file
 * metadata message at the stream's current position. The reader checks that magic, then pulls
 * varint-prefixed messages through a LimitedReader that keeps every read and relative seek inside
 * the archive's declared length. LimitedReader counts `remaining_` down from the window size, so
 * its position is always window minus remaining. ArchiveReader clears and refills one message
 * buffer for each message.
 */
#include "archive/common.hpp"

#include <algorithm>
#include <limits>

#include "util/fmt.hpp"

namespace qel::archive::common {

using io::IoError;
using io::IoResult;
using io::IoStatus;
using io::io_fail;

// --- ArchiveWriter ---------------------------------------------------------

IoResult<ArchiveWriter> ArchiveWriter::create(io::BufWriter& dest, schema::v1::ArchiveType type) {
  // Taking the position flushes the writer's buffer first, so the start is the absolute offset
  // where the magic lands.
  auto start = dest.position();
  if (!start) return io_fail(std::move(start).error());
  if (auto st = dest.write_all(kMagic); !st) return io_fail(std::move(st).error());
  ArchiveWriter writer(dest, *start);
  schema::v1::FileMetadata meta{static_cast<std::int32_t>(type), kLibVersionSemver};
  schema::v1::encode_length_delimited(meta, writer.message_);
  auto st = dest.write_all(writer.message_);
  // The buffer is emptied before the status is checked, so write_message later starts from an
  // empty buffer whether or not this write failed.
  writer.message_.clear();
  if (!st) return io_fail(std::move(st).error());
  return writer;
}

// --- LimitedReader ---------------------------------------------------------

IoResult<std::size_t> LimitedReader::read(std::span<std::uint8_t> dst) {
  // A spent window reads as end of input (0) without touching the underlying reader.
  if (remaining_ == 0) return 0;
  // The request is cut to the window: with 10 bytes left and a 4096-byte dst, only 10 bytes are
  // asked for.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(dst.size(), remaining_));
  auto n = reader_.read(dst.first(want));
  if (!n) return n;
  // Only bytes actually returned are counted, so a short read leaves the rest of the window
  // available.
  remaining_ -= *n;
  return n;
}

IoStatus LimitedReader::read_exact(std::span<std::uint8_t> dst) { return io::read_exact_from(*this, dst); }

namespace {

// The two buffers read_exact_append fills, seen alike: room for `total`
// bytes, `step` more bytes at the end to read into, and a cut back.
std::span<std::uint8_t> extend(std::vector<std::uint8_t>& out, std::size_t step) {
  std::size_t old = out.size();
  out.resize(old + step);
  return std::span(out).subspan(old);
}
std::span<std::uint8_t> extend(util::GrowBytes& out, std::size_t step) { return out.append_uninit(step); }
void reserve_total(std::vector<std::uint8_t>& out, std::size_t total) { out.reserve(total); }
void reserve_total(util::GrowBytes& out, std::size_t total) { out.reserve(total - out.size()); }
void cut(std::vector<std::uint8_t>& out, std::size_t n) { out.resize(n); }
void cut(util::GrowBytes& out, std::size_t n) { out.truncate(n); }

}  // namespace

template <typename Buf>
IoStatus LimitedReader::read_exact_append_to(Buf& out, std::uint64_t n) {
  // Beyond the window the read must fail at the window's end anyway.
  if (n > remaining_) n = remaining_ + 1;
  // One mebibyte: the smallest growth step, and the reservation used when the stream cannot report
  // its size.
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;
  // Reserve what the stream is known to hold, or one chunk when it cannot
  // tell; never the declared length alone.
  std::uint64_t want = std::min(n, reader_.available().value_or(kChunk));
  // Example: a declared n of 5 GB while available() reports 300 bytes reserves only 300 bytes; the
  // read then fails at end of input.
  reserve_total(out, out.size() + static_cast<std::size_t>(want));
  std::uint64_t left = n;
  while (left > 0) {
    // Grow geometrically, never by more than what is left to read.
    std::uint64_t step = std::min<std::uint64_t>(left, std::max<std::uint64_t>(kChunk, out.size()));
    std::size_t old = out.size();
    auto st = read_exact(extend(out, static_cast<std::size_t>(step)));
    if (!st) {
      // Only this step's bytes are dropped; bytes appended by earlier steps stay in out.
      cut(out, old);
      return st;
    }
    left -= step;
  }
  return {};
}

IoStatus LimitedReader::read_exact_append(std::vector<std::uint8_t>& out, std::uint64_t n) {
  return read_exact_append_to(out, n);
}

IoStatus LimitedReader::read_exact_append(util::GrowBytes& out, std::uint64_t n) {
  return read_exact_append_to(out, n);
}

IoStatus LimitedReader::seek_relative(std::int64_t distance) {
  auto target = io::offset_by(position(), distance);
  // The target is checked before the underlying reader moves, so a refused seek leaves both the
  // reader and remaining_ unchanged.
  if (!target || *target > window_) return io_fail(IoError::invalid_input());
  if (auto st = reader_.seek_relative(distance); !st) return st;
  // Example: at position 40 in a 100-byte window, a seek of -30 gives target 10 and remaining 90.
  remaining_ = window_ - *target;
  return {};
}

// --- ArchiveReader ---------------------------------------------------------

Result<ArchiveReader> ArchiveReader::open(io::BufReader reader, std::optional<std::uint64_t> len) {
  // An absent length becomes the largest 64-bit value, so the window is effectively unbounded.
  std::uint64_t l = len.value_or(std::numeric_limits<std::uint64_t>::max());
  if (l < 4) return make_error(ErrorKind::InvalidArchive, util::fmt::format(kTooShort, l));
  LimitedReader limited(std::move(reader), l);
  std::array<std::uint8_t, 4> magic{};
  if (auto st = limited.read_exact(magic); !st) return std::unexpected(io::to_error(st.error()));
  if (magic != kMagic)
    return make_error(ErrorKind::InvalidArchive,
                      util::fmt::format(kBadMagic, util::fmt::bracketed(std::array<unsigned, 4>{
                                                       magic[0], magic[1], magic[2], magic[3]})));
  return ArchiveReader(std::move(limited), l);
}

IoStatus ArchiveReader::read_message_bytes() {
  std::uint64_t len = 0;
  unsigned count = 0;
  // Decodes the length prefix as a base-128 varint, low 7 bits first, ending at a byte with the
  // high bit clear; for example, bytes 0x96 0x01 give 22 + (1 << 7) = 150.
  for (;;) {
    std::uint8_t byte = 0;
    auto n = reader_.read(std::span(&byte, 1));
    if (!n) return io_fail(std::move(n).error());
    // End of input before the first prefix byte and end of input inside the prefix get different
    // texts.
    if (*n == 0)
      return io_fail(IoError::unexpected_eof(std::string(count == 0 ? kEofBeforeMessage : kEofInPrefix)));
    len |= std::uint64_t{byte & 0x7Fu} << ((7 * count) % 64);
    ++count;
    if ((byte & 0x80) == 0) break;
  }
  message_.clear();
  // The body goes through the bounded reader, so a length past the archive's end fails there.
  return reader_.read_exact_append(message_, len);
}

IoResult<ArchiveReader::FileMeta> ArchiveReader::read_file_meta() {
  auto meta = read_message<schema::v1::FileMetadata>();
  if (!meta) return io_fail(std::move(meta).error());
  return FileMeta{meta->archive_type, meta->lib_version_semver};
}

Status ArchiveReader::check_section_bounds(std::int64_t offset, std::uint64_t length) const {
  std::uint64_t end;
  // The negative test comes first, so the cast only sees non-negative offsets. Example: offset 90
  // and length 20 in a 100-byte archive give end 110, which is refused.
  if (offset < 0 || __builtin_add_overflow(static_cast<std::uint64_t>(offset), length, &end) ||
      end > len_)
    return make_error(ErrorKind::InvalidArchive, std::string(kSectionOutOfBounds));
  return {};
}

}  // namespace qel::archive::common

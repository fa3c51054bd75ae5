// The archive container's framing: the writer of the magic and the header
// messages, and the reader that confines all reading to one archive's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "archive/io.hpp"
#include "archive/schema/v1.hpp"
#include "error.hpp"
#include "util/grow_bytes.hpp"

namespace qel::archive::common {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'q', 'e', 'l', '1'};
inline constexpr std::uint64_t kLibVersionSemver = 0x20000;

inline constexpr std::string_view kTooShort = "qel file too short: length={}";
inline constexpr std::string_view kBadMagic = "invalid qel file: invalid header magic {}";
inline constexpr std::string_view kSectionOutOfBounds = "section is out of archive bounds";
inline constexpr std::string_view kEofBeforeMessage =
    "unexpected end of file while reading message";
inline constexpr std::string_view kEofInPrefix = "unexpected end of file";

class ArchiveWriter {
 public:
  // Writes the magic and the file metadata at the stream's position, which
  // becomes the archive start.
  static io::IoResult<ArchiveWriter> create(io::BufWriter& dest, schema::v1::ArchiveType type);

  // One length-delimited header message through the reused buffer.
  template <typename Msg>
  Status write_message(const Msg& msg) {
    message_.clear();
    schema::v1::encode_length_delimited(msg, message_);
    auto st = dest_->write_all(message_);
    message_.clear();
    if (!st) return std::unexpected(io::to_error(st.error()));
    return {};
  }

  io::BufWriter& dest() { return *dest_; }
  std::uint64_t archive_start() const { return archive_start_; }

 private:
  ArchiveWriter(io::BufWriter& dest, std::uint64_t start) : dest_(&dest), archive_start_(start) {}

  std::vector<std::uint8_t> message_;
  io::BufWriter* dest_;
  std::uint64_t archive_start_;
};

// The buffered reader seen through a window of `window` bytes from the
// archive start.
class LimitedReader {
 public:
  LimitedReader(io::BufReader reader, std::uint64_t window)
      : reader_(std::move(reader)), window_(window), remaining_(window) {}

  io::IoResult<std::size_t> read(std::span<std::uint8_t> dst);
  io::IoStatus read_exact(std::span<std::uint8_t> dst);
  // Appends exactly n bytes to `out`. Memory grows with the bytes actually
  // read, never ahead of what the stream holds, so a damaged length fails
  // with end of input instead of a huge allocation.
  io::IoStatus read_exact_append(std::vector<std::uint8_t>& out, std::uint64_t n);
  io::IoStatus read_exact_append(util::GrowBytes& out, std::uint64_t n);
  // Relative move; the target must stay within [0, window].
  io::IoStatus seek_relative(std::int64_t distance);

  std::uint64_t position() const { return window_ - remaining_; }
  std::uint64_t remaining() const { return remaining_; }

 private:
  template <typename Buf>
  io::IoStatus read_exact_append_to(Buf& out, std::uint64_t n);

  io::BufReader reader_;
  std::uint64_t window_;
  std::uint64_t remaining_;
};

class ArchiveReader {
 public:
  // Checks the length and the magic. `len` absent means unbounded.
  static Result<ArchiveReader> open(io::BufReader reader, std::optional<std::uint64_t> len);

  template <typename Msg>
  io::IoResult<Msg> read_message() {
    if (auto st = read_message_bytes(); !st) return std::unexpected(std::move(st).error());
    auto msg = schema::v1::decode<Msg>(message_);
    if (!msg) return io::io_fail(io::IoError{io::IoErrorKind::InvalidData, msg.error().text()});
    return std::move(*msg);
  }

  struct FileMeta {
    std::int32_t archive_type;
    std::uint64_t lib_version_semver;
  };
  io::IoResult<FileMeta> read_file_meta();

  // A section (offset, length) relative to the archive start must lie within
  // the archive.
  Status check_section_bounds(std::int64_t offset, std::uint64_t length) const;

  std::uint64_t archive_len() const { return len_; }
  LimitedReader& limited() { return reader_; }

 private:
  ArchiveReader(LimitedReader reader, std::uint64_t len) : reader_(std::move(reader)), len_(len) {}
  io::IoStatus read_message_bytes();

  std::vector<std::uint8_t> message_;
  LimitedReader reader_;
  std::uint64_t len_;
};

}  // namespace qel::archive::common

// Byte streams under the archive code: an abstract source and sink (a file
// descriptor here, a Python file-like object in the binding layer), and the
// 8192-byte buffered reader and writer over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "error.hpp"

namespace qel::archive::io {

enum class IoErrorKind : std::uint8_t {
  UnexpectedEof,
  InvalidInput,
  InvalidData,
  WriteZero,
  Other,
  Os,  // carries `os_errno`
};

// An input/output failure with the text users see inside "IO error: {}".
struct IoError {
  IoErrorKind kind;
  std::string text;
  int os_errno = 0;

  static IoError os(int errnum);
  static IoError unexpected_eof(std::string text = "failed to fill whole buffer") {
    return {IoErrorKind::UnexpectedEof, std::move(text)};
  }
  static IoError invalid_input() { return {IoErrorKind::InvalidInput, "invalid input parameter"}; }
  static IoError other(std::string text) { return {IoErrorKind::Other, std::move(text)}; }
};

template <typename T>
using IoResult = std::expected<T, IoError>;
using IoStatus = IoResult<void>;

inline std::unexpected<IoError> io_fail(IoError e) { return std::unexpected<IoError>(std::move(e)); }

// The library error of an input/output failure: kind Io, "IO error: {}".
inline Error to_error(const IoError& e) { return Error::io(e.text); }

// An input/output result as a library result, for QEL_TRY.
template <typename T>
Result<T> lift(IoResult<T>&& r) {
  if (!r) return std::unexpected(to_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Repeats `reader.read` until `dst` is full; meeting the end of input first
// is "failed to fill whole buffer".
template <typename Reader>
IoStatus read_exact_from(Reader& reader, std::span<std::uint8_t> dst) {
  while (!dst.empty()) {
    auto n = reader.read(dst);
    if (!n) return io_fail(std::move(n).error());
    if (*n == 0) return io_fail(IoError::unexpected_eof());
    dst = dst.subspan(*n);
  }
  return {};
}

// base + distance, or nothing when it leaves 0 .. 2^64 - 1.
inline std::optional<std::uint64_t> offset_by(std::uint64_t base, std::int64_t distance) {
  std::uint64_t target;
  bool bad = distance >= 0 ? __builtin_add_overflow(base, static_cast<std::uint64_t>(distance), &target)
                           : __builtin_sub_overflow(base, -static_cast<std::uint64_t>(distance), &target);
  if (bad) return std::nullopt;
  return target;
}

enum class SeekOrigin : std::uint8_t { Start = 0, Current = 1, End = 2 };

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Places at most dst.size() bytes at the front of dst; 0 means end of input.
  virtual IoResult<std::size_t> read(std::span<std::uint8_t> dst) = 0;
  // Returns the new absolute position.
  virtual IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t distance) = 0;
  // Bytes known to follow the current position, when the source knows (a
  // regular file does); lets readers size buffers without trusting lengths
  // read from the stream.
  virtual std::optional<std::uint64_t> available() { return std::nullopt; }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Returns how many bytes were accepted, at most src.size().
  virtual IoResult<std::size_t> write(std::span<const std::uint8_t> src) = 0;
  virtual IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t distance) = 0;
  // Flushes the sink itself (not the buffered writer above it).
  virtual IoStatus flush() { return {}; }
};

// A file descriptor owned by the stream and closed with it.
class FdFile final : public ByteSource, public ByteSink {
 public:
  explicit FdFile(int fd) : fd_(fd) {}
  ~FdFile() override;
  FdFile(const FdFile&) = delete;
  FdFile& operator=(const FdFile&) = delete;

  static IoResult<std::unique_ptr<FdFile>> open_read(const std::string& path);

  int fd() const { return fd_; }
  IoResult<std::uint64_t> size() const;

  IoResult<std::size_t> read(std::span<std::uint8_t> dst) override;
  IoResult<std::size_t> write(std::span<const std::uint8_t> src) override;
  IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t distance) override;
  std::optional<std::uint64_t> available() override;

 private:
  int fd_;
};

// A seekable stream over bytes held in memory (shared with whoever made it),
// used for archives that arrive as bytes and by tests.
class MemoryFile final : public ByteSource, public ByteSink {
 public:
  explicit MemoryFile(std::shared_ptr<std::vector<std::uint8_t>> bytes, std::uint64_t pos = 0)
      : bytes_(std::move(bytes)), pos_(pos) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> dst) override;
  IoResult<std::size_t> write(std::span<const std::uint8_t> src) override;
  IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t distance) override;
  std::optional<std::uint64_t> available() override;

 private:
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  std::uint64_t pos_;
};

inline constexpr std::size_t kBufferSize = 8192;

class BufReader {
 public:
  explicit BufReader(std::unique_ptr<ByteSource> inner, std::size_t capacity = kBufferSize);

  IoResult<std::size_t> read(std::span<std::uint8_t> dst);
  IoStatus read_exact(std::span<std::uint8_t> dst);
  // Moves by `distance` from the logical position, inside the buffer when the
  // target is buffered.
  IoStatus seek_relative(std::int64_t distance);
  IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t distance);
  std::optional<std::uint64_t> available();

 private:
  std::unique_ptr<ByteSource> inner_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
};

class BufWriter {
 public:
  explicit BufWriter(std::unique_ptr<ByteSink> inner, std::size_t capacity = kBufferSize);
  // Writes out what is buffered, ignoring failures (the caller's explicit
  // flush reports them); not while an exception unwinds through it, as the
  // write has failed then and the sink may allocate or call into Python.
  ~BufWriter();
  BufWriter(const BufWriter&) = delete;
  BufWriter& operator=(const BufWriter&) = delete;

  // All of `src`: into the buffer when it fits, else straight through.
  IoStatus write_all(std::span<const std::uint8_t> src);
  // Writes out the buffer only.
  IoStatus flush_buf();
  // Writes out the buffer, then flushes the sink.
  IoStatus flush();
  // Absolute position (buffer written out first).
  IoResult<std::uint64_t> position();
  IoResult<std::uint64_t> seek_to(std::uint64_t absolute);

  ByteSink& inner() { return *inner_; }

 private:
  IoStatus write_through(std::span<const std::uint8_t> src);

  std::unique_ptr<ByteSink> inner_;
  std::vector<std::uint8_t> buf_;
  std::size_t capacity_;
  int uncaught_at_start_;
};

}  // namespace qel::archive::io

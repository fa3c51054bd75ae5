/*
 * Implements the byte streams. FdFile wraps a POSIX descriptor and retries calls interrupted by
 * signals. MemoryFile serves a shared byte vector with file-like positions. BufReader and
 * BufWriter put a buffer in front of either kind of stream. BufReader's logical position trails
 * the inner source by the unread buffered bytes (filled_ - pos_), so its seek and available()
 * correct for that gap. BufWriter holds bytes in buf_ until they would exceed its capacity, and
 * flushes them before any position query or seek so that the sink's position matches the logical
 * one.
 */
#include "archive/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>

namespace qel::archive::io {

IoError IoError::os(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  // The text is the system message with the error number appended in parentheses.
  return {IoErrorKind::Os, std::string(text) + " (os error " + std::to_string(errnum) + ")",
          errnum};
}

// --- FdFile ----------------------------------------------------------------

FdFile::~FdFile() {
  // A negative descriptor is treated as not owned, and close errors go unreported here.
  if (fd_ >= 0) ::close(fd_);
}

IoResult<std::unique_ptr<FdFile>> FdFile::open_read(const std::string& path) {
  int fd;
  // open is retried while a signal interrupts it; O_CLOEXEC keeps the descriptor out of programs
  // started by exec.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return io_fail(IoError::os(errno));
  return std::make_unique<FdFile>(fd);
}

IoResult<std::uint64_t> FdFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return io_fail(IoError::os(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<std::size_t> FdFile::read(std::span<std::uint8_t> dst) {
  // The request is capped at the largest ssize_t so the count fits. A short count is returned as
  // is, and read_exact_from loops on it.
  std::size_t n = std::min<std::size_t>(dst.size(), std::numeric_limits<ssize_t>::max());
  for (;;) {
    ssize_t got = ::read(fd_, dst.data(), n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return io_fail(IoError::os(errno));
  }
}

IoResult<std::size_t> FdFile::write(std::span<const std::uint8_t> src) {
  std::size_t n = std::min<std::size_t>(src.size(), std::numeric_limits<ssize_t>::max());
  for (;;) {
    ssize_t put = ::write(fd_, src.data(), n);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return io_fail(IoError::os(errno));
  }
}

IoResult<std::uint64_t> FdFile::seek(SeekOrigin origin, std::int64_t distance) {
  int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR
                                                                                       : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(distance), whence);
  if (r < 0) return io_fail(IoError::os(errno));
  return static_cast<std::uint64_t>(r);
}

std::optional<std::uint64_t> FdFile::available() {
  struct stat st;
  // Only regular files report a count; other descriptors give nothing, and readers then fall back
  // to their default reservation.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return std::nullopt;
  // A position past the end counts as 0 bytes rather than wrapping.
  return st.st_size > pos ? static_cast<std::uint64_t>(st.st_size - pos) : 0;
}

// --- MemoryFile ------------------------------------------------------------

IoResult<std::size_t> MemoryFile::read(std::span<std::uint8_t> dst) {
  if (pos_ >= bytes_->size()) return 0;
  std::size_t n = std::min<std::uint64_t>(dst.size(), bytes_->size() - pos_);
  std::memcpy(dst.data(), bytes_->data() + pos_, n);
  pos_ += n;
  return n;
}

IoResult<std::size_t> MemoryFile::write(std::span<const std::uint8_t> src) {
  if (src.empty()) return 0;
  std::uint64_t end;
  // The end is checked for 64-bit overflow and against the vector's max_size before any resize.
  if (__builtin_add_overflow(pos_, src.size(), &end) || end > bytes_->max_size())
    return io_fail(IoError::invalid_input());
  // Writing past the end fills the gap with zeros, as a file does.
  if (end > bytes_->size()) bytes_->resize(end);
  std::memcpy(bytes_->data() + pos_, src.data(), src.size());
  pos_ = end;
  return src.size();
}

IoResult<std::uint64_t> MemoryFile::seek(SeekOrigin origin, std::int64_t distance) {
  std::uint64_t base = origin == SeekOrigin::Start ? 0 : origin == SeekOrigin::Current ? pos_ : bytes_->size();
  auto target = offset_by(base, distance);
  // Targets above the largest int64 are refused, so the position stays within what a signed seek
  // distance can express.
  if (!target || *target > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return io_fail(IoError::invalid_input());
  pos_ = *target;
  return pos_;
}

std::optional<std::uint64_t> MemoryFile::available() {
  return pos_ < bytes_->size() ? bytes_->size() - pos_ : 0;
}

// --- BufReader -------------------------------------------------------------

BufReader::BufReader(std::unique_ptr<ByteSource> inner, std::size_t capacity)
    : inner_(std::move(inner)), buf_(capacity) {}

IoResult<std::size_t> BufReader::read(std::span<std::uint8_t> dst) {
  if (dst.empty()) return 0;
  // Large reads with an empty buffer bypass it.
  if (pos_ == filled_ && dst.size() >= buf_.size()) {
    // The large read goes straight to the source, which saves a copy.
    auto n = inner_->read(dst);
    // A source that claims more bytes than dst holds is refused rather than trusted.
    if (n && *n > dst.size()) return io_fail(IoError::other("read returned more bytes than requested"));
    return n;
  }
  if (pos_ == filled_) {
    auto n = inner_->read(buf_);
    if (!n) return io_fail(std::move(n).error());
    if (*n > buf_.size()) return io_fail(IoError::other("read returned more bytes than requested"));
    // A refill of 0 bytes leaves an empty buffer, and 0 is returned below as end of input.
    pos_ = 0;
    filled_ = *n;
  }
  std::size_t n = std::min(dst.size(), filled_ - pos_);
  std::memcpy(dst.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

IoStatus BufReader::read_exact(std::span<std::uint8_t> dst) { return read_exact_from(*this, dst); }

IoStatus BufReader::seek_relative(std::int64_t distance) {
  auto ahead = static_cast<std::int64_t>(filled_ - pos_);
  auto behind = static_cast<std::int64_t>(pos_);
  // Example: with 100 bytes buffered and pos_ at 30, any distance from -30 to 70 only moves pos_.
  if (distance >= -behind && distance <= ahead) {
    pos_ = static_cast<std::size_t>(static_cast<std::int64_t>(pos_) + distance);
    return {};
  }
  auto r = seek(SeekOrigin::Current, distance);
  if (!r) return io_fail(std::move(r).error());
  return {};
}

IoResult<std::uint64_t> BufReader::seek(SeekOrigin origin, std::int64_t distance) {
  if (origin == SeekOrigin::Current) {
    // The underlying stream stands `ahead` bytes past the logical position.
    auto ahead = static_cast<std::int64_t>(filled_ - pos_);
    std::int64_t inner_distance;
    // When subtracting the buffered gap would overflow int64, the seek is split into two steps:
    // back to the logical position, then the full distance.
    if (__builtin_sub_overflow(distance, ahead, &inner_distance)) {
      auto r = inner_->seek(SeekOrigin::Current, -ahead);
      pos_ = filled_ = 0;
      if (!r) return r;
      return inner_->seek(SeekOrigin::Current, distance);
    }
    distance = inner_distance;
  }
  // Any seek discards the buffer, because its bytes no longer follow the new position.
  pos_ = filled_ = 0;
  return inner_->seek(origin, distance);
}

std::optional<std::uint64_t> BufReader::available() {
  auto inner = inner_->available();
  if (!inner) return std::nullopt;
  // Buffered but unread bytes lie after the logical position, so they count as available.
  return *inner + (filled_ - pos_);
}

// --- BufWriter -------------------------------------------------------------

BufWriter::BufWriter(std::unique_ptr<ByteSink> inner, std::size_t capacity)
    : inner_(std::move(inner)), capacity_(capacity), uncaught_at_start_(std::uncaught_exceptions()) {
  // Reserving the full capacity up front means appends within capacity never reallocate.
  buf_.reserve(capacity);
}

BufWriter::~BufWriter() {
  if (inner_ && std::uncaught_exceptions() <= uncaught_at_start_) (void)flush_buf();
}

IoStatus BufWriter::write_through(std::span<const std::uint8_t> src) {
  while (!src.empty()) {
    auto n = inner_->write(src);
    if (!n) return io_fail(std::move(n).error());
    // A sink that accepts nothing of a non-empty span ends the loop as WriteZero instead of
    // spinning.
    if (*n == 0) return io_fail(IoError{IoErrorKind::WriteZero, "failed to write whole buffer"});
    if (*n > src.size())
      return io_fail(IoError::other("write reported more bytes than it was given"));
    src = src.subspan(*n);
  }
  return {};
}

IoStatus BufWriter::write_all(std::span<const std::uint8_t> src) {
  // Example with capacity 8192: with 8000 bytes buffered, a 500-byte write flushes first and then
  // appends; any write of 8192 bytes or more goes straight through.
  if (src.size() > capacity_ - buf_.size()) {
    if (auto st = flush_buf(); !st) return st;
  }
  if (src.size() >= capacity_) return write_through(src);
  buf_.insert(buf_.end(), src.begin(), src.end());
  return {};
}

IoStatus BufWriter::flush_buf() {
  // Bytes already accepted leave the buffer even when a later write fails,
  // so nothing is written twice.
  std::span<const std::uint8_t> rest(buf_);
  IoStatus st;
  while (!rest.empty()) {
    auto n = inner_->write(rest);
    if (!n) {
      st = io_fail(std::move(n).error());
      break;
    }
    if (*n == 0) {
      st = io_fail(IoError{IoErrorKind::WriteZero, "failed to write whole buffer"});
      break;
    }
    if (*n > rest.size()) {
      st = io_fail(IoError::other("write reported more bytes than it was given"));
      // The bad count leaves progress unknown, so the whole buffer counts as written and is
      // dropped.
      rest = {};
      break;
    }
    rest = rest.subspan(*n);
  }
  // Only the accepted prefix is erased; the rest stays buffered for the next flush.
  buf_.erase(buf_.begin(), buf_.end() - static_cast<std::ptrdiff_t>(rest.size()));
  return st;
}

IoStatus BufWriter::flush() {
  if (auto st = flush_buf(); !st) return st;
  // The sink's own flush runs only after the buffer has gone out completely.
  return inner_->flush();
}

IoResult<std::uint64_t> BufWriter::position() {
  if (auto st = flush_buf(); !st) return io_fail(std::move(st).error());
  // A zero-distance relative seek returns the sink's absolute position.
  return inner_->seek(SeekOrigin::Current, 0);
}

IoResult<std::uint64_t> BufWriter::seek_to(std::uint64_t absolute) {
  if (auto st = flush_buf(); !st) return io_fail(std::move(st).error());
  if (absolute > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return io_fail(IoError::invalid_input());
  return inner_->seek(SeekOrigin::Start, static_cast<std::int64_t>(absolute));
}

}  // namespace qel::archive::io

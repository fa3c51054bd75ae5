// A growable byte buffer with a power-of-two alignment chosen at run time
// (an element's alignment, or 128 bytes for codec scratch), so kernels and
// shuffles can work on it in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qel::util::aligned_vec {

inline constexpr std::string_view CAPACITY_OVERFLOW_MSG = "capacity overflow";
inline constexpr std::string_view ALIGNMENT_NOT_POW2_MSG = "alignment ({}) is not a power of two.";

// The allocation: with capacity 0 nothing is allocated and the pointer holds
// the alignment value itself (non-null, aligned, never dereferenced).
class RawAlignedBytes {
 public:
  explicit RawAlignedBytes(std::size_t align = 1);
  // n bytes at alignment align; n = 0 allocates nothing.
  RawAlignedBytes(std::size_t n, std::size_t align);
  ~RawAlignedBytes();
  RawAlignedBytes(RawAlignedBytes&& other) noexcept;
  RawAlignedBytes& operator=(RawAlignedBytes&& other) noexcept;
  RawAlignedBytes(const RawAlignedBytes&) = delete;
  RawAlignedBytes& operator=(const RawAlignedBytes&) = delete;

  std::uint8_t* ptr() const { return ptr_; }
  std::size_t capacity() const { return cap_; }
  std::size_t alignment() const { return align_; }

  // Grows so that `len + additional` bytes fit: to the largest of the need,
  // twice the capacity and 8 bytes, keeping the alignment and the contents.
  // Never shrinks.
  void grow_amortized(std::size_t len, std::size_t additional);

 private:
  void release() noexcept;

  std::uint8_t* ptr_;
  std::size_t cap_;
  std::size_t align_;
};

// An aligned buffer plus the number of bytes in use.
class AlignedBytes {
 public:
  explicit AlignedBytes(std::size_t align = 1) : raw_(align) {}
  // Empty buffer with room for `capacity` bytes.
  AlignedBytes(std::size_t capacity, std::size_t align) : raw_(capacity, align) {}
  AlignedBytes(AlignedBytes&& other) noexcept;
  AlignedBytes& operator=(AlignedBytes&& other) noexcept;
  AlignedBytes(const AlignedBytes&) = delete;
  AlignedBytes& operator=(const AlignedBytes&) = delete;

  std::size_t size() const { return len_; }
  std::size_t len() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::size_t capacity() const { return raw_.capacity(); }
  std::size_t alignment() const { return raw_.alignment(); }

  std::uint8_t* data() { return raw_.ptr(); }
  const std::uint8_t* data() const { return raw_.ptr(); }
  std::span<std::uint8_t> span() { return {raw_.ptr(), len_}; }
  std::span<const std::uint8_t> span() const { return {raw_.ptr(), len_}; }

  // Makes room for `additional` more bytes beyond the length; the length and
  // the contents are unchanged, new bytes are uninitialised.
  void reserve(std::size_t additional) {
    if (additional > raw_.capacity() - len_) raw_.grow_amortized(len_, additional);
  }

  // Sets the length; it must not exceed the capacity.
  void set_len(std::size_t n);
  // Sets the length to `n`, growing by the amortised rule when needed; the
  // contents are not cleared.
  void set_len_growing(std::size_t n) {
    clear();
    reserve(n);
    set_len(n);
  }
  // Sets the length, growing as needed; new bytes are set to `fill`.
  void resize(std::size_t n, std::uint8_t fill = 0);
  void clear() { len_ = 0; }
  void extend_from_slice(std::span<const std::uint8_t> bytes);

 private:
  RawAlignedBytes raw_;
  std::size_t len_ = 0;
};

}  // namespace qel::util::aligned_vec

namespace qel::util {
using aligned_vec::AlignedBytes;
}  // namespace qel::util

// A growable byte buffer in its own anonymous memory mapping. Growing moves
// the mapping's pages (mremap) instead of copying them, so a buffer that is
// appended to block after block never holds two copies of its contents and
// never touches (and so never commits) memory much beyond what was written. It
// asks for transparent huge pages, which the system may or may not give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qel::util::grow_bytes {

class GrowBytes {
 public:
  GrowBytes() = default;
  ~GrowBytes();
  GrowBytes(GrowBytes&& other) noexcept;
  GrowBytes& operator=(GrowBytes&& other) noexcept;
  GrowBytes(const GrowBytes&) = delete;
  GrowBytes& operator=(const GrowBytes&) = delete;

  static GrowBytes copy_of(std::span<const std::uint8_t> bytes);

  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  // Bytes mapped, in use or not (whole pages).
  std::size_t capacity() const { return cap_; }
  std::uint8_t* data() { return ptr_; }
  const std::uint8_t* data() const { return ptr_; }
  std::span<std::uint8_t> span() { return {ptr_, len_}; }
  std::span<const std::uint8_t> span() const { return {ptr_, len_}; }

  // Makes room for `additional` bytes beyond the length; may move the
  // contents (so spans taken before are stale). Throws std::bad_alloc when
  // the system refuses the memory.
  void reserve(std::size_t additional);
  // The mapped bytes past the length, for writing in place before `commit`.
  std::span<std::uint8_t> spare() { return {ptr_ + len_, cap_ - len_}; }
  // Takes `n` bytes of `spare()` into the length.
  void commit(std::size_t n);
  void append(std::span<const std::uint8_t> bytes);
  // Extends the length by `n` uninitialised bytes and returns them.
  std::span<std::uint8_t> append_uninit(std::size_t n);
  // Shortens the length to `n` (at most the current length).
  void truncate(std::size_t n);
  // Returns the pages past the length to the system.
  void shrink_to_fit();

 private:
  void remap(std::size_t new_cap);

  std::uint8_t* ptr_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace qel::util::grow_bytes

namespace qel::util {
using grow_bytes::GrowBytes;
}  // namespace qel::util

// Pool of aligned scratch buffers. Reads of lazy expressions take scratch
// buffers for every window; the pool hands the same buffers back (last in,
// first out) so that only the first window allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "dtype.hpp"
#include "util/aligned_vec.hpp"

namespace qel::codec {

class TmpBuf;

class TmpBufferPool {
 public:
  // Requests of alignment up to this are served from one list at this alignment.
  static constexpr std::size_t DEFAULT_ALIGNMENT = 128;
  static constexpr std::size_t MAX_ALIGNMENT = 32768;

  TmpBufferPool() = default;
  // Movable only while no buffer is lent (a TmpBuf points back at its pool).
  TmpBufferPool(TmpBufferPool&&) noexcept = default;
  TmpBufferPool& operator=(TmpBufferPool&&) noexcept = default;
  TmpBufferPool(const TmpBufferPool&) = delete;
  TmpBufferPool& operator=(const TmpBufferPool&) = delete;

  // A buffer of exactly `length` bytes (contents unspecified) whose address
  // is a multiple of max(alignment, 128). `alignment` must be a power of two.
  TmpBuf get(std::size_t length, dtype::Alignment alignment);

  // The free list serving `alignment` (created if needed) and the alignment
  // its buffers have.
  std::pair<std::vector<util::AlignedBytes>*, std::size_t> get_pool(std::size_t alignment);

  // Returns a buffer to the list of its alignment (used by TmpBuf).
  void put(util::AlignedBytes buffer);

  // Inspection: the free buffers of the default list, and the alignments of
  // the other lists in their (ascending) order.
  const std::vector<util::AlignedBytes>& default_list() const { return default_; }
  std::vector<std::size_t> aligned_list_alignments() const;
  // The free list for an alignment above 128, or null when there is none.
  const std::vector<util::AlignedBytes>* aligned_list(std::size_t alignment) const;

 private:
  std::vector<util::AlignedBytes> default_;
  std::vector<std::pair<std::size_t, std::vector<util::AlignedBytes>>> aligned_;
};

// A buffer lent by a pool; goes back to the pool when released.
class TmpBuf {
 public:
  TmpBuf(util::AlignedBytes buffer, TmpBufferPool& pool) : buffer_(std::move(buffer)), pool_(&pool) {}
  ~TmpBuf();
  TmpBuf(TmpBuf&& other) noexcept
      : buffer_(std::move(other.buffer_)), pool_(std::exchange(other.pool_, nullptr)) {}
  TmpBuf& operator=(TmpBuf&& other) noexcept;
  TmpBuf(const TmpBuf&) = delete;
  TmpBuf& operator=(const TmpBuf&) = delete;

  std::uint8_t* data() { return buffer_.data(); }
  const std::uint8_t* data() const { return buffer_.data(); }
  std::size_t size() const { return buffer_.size(); }
  std::span<std::uint8_t> span() { return buffer_.span(); }
  std::span<const std::uint8_t> span() const { return buffer_.span(); }
  util::AlignedBytes& bytes() { return buffer_; }

 private:
  void give_back() noexcept;

  util::AlignedBytes buffer_;
  TmpBufferPool* pool_;
};

}  // namespace qel::codec

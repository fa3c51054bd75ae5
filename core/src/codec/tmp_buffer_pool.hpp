// Pool of aligned scratch buffers. Reads of lazy expressions take scratch
// buffers for every window; the pool hands the same buffers back (last in,
// first out) so that only the first window allocates. A buffer goes back
// from a destructor, also while a failed allocation unwinds, so each list
// keeps room for all the buffers lent from it: giving one back never
// allocates.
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

  // Adds a buffer that was not lent to the list of its alignment (a lent
  // one goes back through its TmpBuf).
  void put(util::AlignedBytes buffer);

  // Inspection: the free buffers of the default list, and the alignments of
  // the other lists in their (ascending) order.
  const std::vector<util::AlignedBytes>& default_list() const { return default_.free; }
  std::vector<std::size_t> aligned_list_alignments() const;
  // The free list for an alignment above 128, or null when there is none.
  const std::vector<util::AlignedBytes>* aligned_list(std::size_t alignment) const;

 private:
  friend class TmpBuf;

  // A free list, whose capacity is at least its size plus `lent`.
  struct FreeList {
    std::vector<util::AlignedBytes> free;
    std::size_t lent = 0;  // buffers lent from it and not yet back
  };

  FreeList& list_for(std::size_t alignment);
  // Room for one more buffer than the list holds and has lent.
  static void make_room(FreeList& list);
  // The way back of a lent buffer: into the room kept for it. A buffer that
  // finds none (its TmpBuf's bytes were swapped for another alignment's) is
  // freed instead.
  void take_back(util::AlignedBytes buffer) noexcept;

  FreeList default_;
  std::vector<std::pair<std::size_t, FreeList>> aligned_;
};

// A buffer lent by a pool; goes back to the pool when released.
class TmpBuf {
 public:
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
  // The buffer, to grow in place; it goes back to the list it came from.
  util::AlignedBytes& bytes() { return buffer_; }

 private:
  friend class TmpBufferPool;
  // Only a pool lends, so every buffer was counted in its list.
  TmpBuf(util::AlignedBytes buffer, TmpBufferPool& pool) : buffer_(std::move(buffer)), pool_(&pool) {}
  void give_back() noexcept;

  util::AlignedBytes buffer_;
  TmpBufferPool* pool_;
};

}  // namespace qel::codec

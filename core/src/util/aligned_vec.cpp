/*
 * Manages aligned byte storage in two layers: RawAlignedBytes owns a block from aligned operator
 * new or, at capacity 0, a non-null placeholder pointer equal to the alignment. AlignedBytes adds
 * a length and grows through reserve, which calls grow_amortized only when the spare capacity is
 * too small. A move hands over the block and leaves the source empty but usable, keeping its
 * alignment.
 */
#include "util/aligned_vec.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "error.hpp"
#include "util/fmt.hpp"

namespace qel::util::aligned_vec {

namespace {

// The cap keeps n + align and a doubled capacity inside 64 bits.
constexpr std::size_t MAX_ALLOC = std::size_t{1} << 63;

bool is_pow2(std::size_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::uint8_t* dangling(std::size_t align) {
  // A power-of-two alignment used as an address is non-zero and aligned to itself.
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(align));
}

// Allocation failure ends in std::bad_alloc, like every other allocation,
// with the size asked for.
std::uint8_t* allocate(std::size_t n, std::size_t align) {
  if (!is_pow2(align)) error::panic(util::fmt::format(ALIGNMENT_NOT_POW2_MSG, align));
  if (n > MAX_ALLOC - align) error::panic(std::string(CAPACITY_OVERFLOW_MSG));
  try {
    return static_cast<std::uint8_t*>(::operator new(n, std::align_val_t(align)));
  } catch (const std::bad_alloc&) {
    throw error::AllocationFailure(util::fmt::format(error::ALLOCATION_FAILED_MSG, n));
  }
}

}  // namespace

RawAlignedBytes::RawAlignedBytes(std::size_t align) : ptr_(dangling(align)), cap_(0), align_(align) {}

RawAlignedBytes::RawAlignedBytes(std::size_t n, std::size_t align)
    : ptr_(dangling(align)), cap_(0), align_(align) {
  if (n == 0) return;
  ptr_ = allocate(n, align);
  cap_ = n;
}

RawAlignedBytes::~RawAlignedBytes() { release(); }

RawAlignedBytes::RawAlignedBytes(RawAlignedBytes&& other) noexcept
    : ptr_(other.ptr_), cap_(other.cap_), align_(other.align_) {
  other.ptr_ = dangling(other.align_);
  other.cap_ = 0;
}

RawAlignedBytes& RawAlignedBytes::operator=(RawAlignedBytes&& other) noexcept {
  if (this != &other) {
    release();
    ptr_ = std::exchange(other.ptr_, dangling(other.align_));
    cap_ = std::exchange(other.cap_, 0);
    // The alignment travels with the block, because the block must be freed with the alignment it
    // was made with.
    align_ = other.align_;
  }
  return *this;
}

void RawAlignedBytes::release() noexcept {
  // Only a real block is freed; the placeholder pointer was never allocated.
  if (cap_ != 0) ::operator delete(ptr_, std::align_val_t(align_));
  ptr_ = dangling(align_);
  cap_ = 0;
}

void RawAlignedBytes::grow_amortized(std::size_t len, std::size_t additional) {
  std::size_t new_cap;
  if (cap_ == 0) {
    // With no block there are no bytes to keep, so only additional counts: asking for 3 bytes
    // gives 8.
    new_cap = std::max<std::size_t>(additional, 8);
  } else {
    // Example: capacity 8, length 8 and one more byte needed give max(9, 16, 8) = 16.
    std::size_t needed;
    if (__builtin_add_overflow(len, additional, &needed)) {
      error::panic(std::string(CAPACITY_OVERFLOW_MSG));
    }
    // Twice the capacity cannot overflow: the capacity is below 2^63.
    new_cap = std::max({needed, cap_ * 2, std::size_t{8}});
  }
  if (new_cap <= cap_) return;
  if (new_cap > MAX_ALLOC - align_) error::panic(std::string(CAPACITY_OVERFLOW_MSG));
  std::uint8_t* fresh = allocate(new_cap, align_);
  if (cap_ != 0) {
    // The whole old capacity is copied, because this layer does not know how many bytes are in
    // use.
    std::memcpy(fresh, ptr_, cap_);
    ::operator delete(ptr_, std::align_val_t(align_));
  }
  ptr_ = fresh;
  cap_ = new_cap;
}

AlignedBytes::AlignedBytes(AlignedBytes&& other) noexcept
    : raw_(std::move(other.raw_)), len_(std::exchange(other.len_, 0)) {}

AlignedBytes& AlignedBytes::operator=(AlignedBytes&& other) noexcept {
  if (this != &other) {
    raw_ = std::move(other.raw_);
    len_ = std::exchange(other.len_, 0);
  }
  return *this;
}

void AlignedBytes::set_len(std::size_t n) {
  QEL_ASSERT(n <= raw_.capacity());
  len_ = n;
}

void AlignedBytes::resize(std::size_t n, std::uint8_t fill) {
  // Growing writes fill only into the new tail; shrinking just lowers the length and keeps the
  // capacity.
  if (n > len_) {
    reserve(n - len_);
    std::memset(raw_.ptr() + len_, fill, n - len_);
  }
  len_ = n;
}

void AlignedBytes::extend_from_slice(std::span<const std::uint8_t> bytes) {
  reserve(bytes.size());
  // The copy is skipped for an empty slice, whose data pointer may be null.
  if (!bytes.empty()) std::memcpy(raw_.ptr() + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

}  // namespace qel::util::aligned_vec

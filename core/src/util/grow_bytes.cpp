#include "util/grow_bytes.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "error.hpp"
#include "util/fmt.hpp"

namespace qel::util::grow_bytes {

namespace {

// Growth doubles the mapping, but adds at most this much address space at a
// time beyond the need: a huge buffer then never reserves gigabytes it may
// not use (which strict overcommit would count against the system).
constexpr std::size_t MAX_GROW_STEP = std::size_t{1} << 30;

std::size_t page_size() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// n rounded up to whole pages; std::bad_alloc past the address space.
std::size_t round_to_pages(std::size_t n) {
  const std::size_t page = page_size();
  if (n > SIZE_MAX - (page - 1)) throw std::bad_alloc();
  return (n + page - 1) / page * page;
}

}  // namespace

GrowBytes::~GrowBytes() {
  if (cap_ != 0) ::munmap(ptr_, cap_);
}

GrowBytes::GrowBytes(GrowBytes&& other) noexcept
    : ptr_(std::exchange(other.ptr_, nullptr)),
      len_(std::exchange(other.len_, 0)),
      cap_(std::exchange(other.cap_, 0)) {}

GrowBytes& GrowBytes::operator=(GrowBytes&& other) noexcept {
  if (this != &other) {
    if (cap_ != 0) ::munmap(ptr_, cap_);
    ptr_ = std::exchange(other.ptr_, nullptr);
    len_ = std::exchange(other.len_, 0);
    cap_ = std::exchange(other.cap_, 0);
  }
  return *this;
}

GrowBytes GrowBytes::copy_of(std::span<const std::uint8_t> bytes) {
  GrowBytes out;
  out.append(bytes);
  return out;
}

void GrowBytes::remap(std::size_t new_cap) {
  void* p;
  if (cap_ == 0) {
    p = ::mmap(nullptr, new_cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    p = ::mremap(ptr_, cap_, new_cap, MREMAP_MAYMOVE);
  }
  if (p == MAP_FAILED) {
    throw error::AllocationFailure(util::fmt::format(error::ALLOCATION_FAILED_MSG, new_cap));
  }
#ifdef MADV_HUGEPAGE
  // Huge pages make filling a big buffer fault once per 2 MiB instead of per
  // page; the advice stays with the mapping as it is remapped. A refusal
  // only costs speed.
  if (cap_ == 0) (void)::madvise(p, new_cap, MADV_HUGEPAGE);
#endif
  ptr_ = static_cast<std::uint8_t*>(p);
  cap_ = new_cap;
}

void GrowBytes::reserve(std::size_t additional) {
  if (additional <= cap_ - len_) return;
  if (additional > SIZE_MAX - len_) throw std::bad_alloc();
  const std::size_t need = len_ + additional;
  const std::size_t doubled = cap_ + std::min(cap_, MAX_GROW_STEP);
  remap(round_to_pages(std::max(need, doubled)));
}

void GrowBytes::commit(std::size_t n) {
  QEL_ASSERT(n <= cap_ - len_);
  len_ += n;
}

void GrowBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  reserve(bytes.size());
  std::memcpy(ptr_ + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

std::span<std::uint8_t> GrowBytes::append_uninit(std::size_t n) {
  reserve(n);
  std::span<std::uint8_t> out(ptr_ + len_, n);
  len_ += n;
  return out;
}

void GrowBytes::truncate(std::size_t n) {
  QEL_ASSERT(n <= len_);
  len_ = n;
}

void GrowBytes::shrink_to_fit() {
  const std::size_t keep = round_to_pages(len_);
  if (keep == cap_) return;
  if (keep == 0) {
    ::munmap(ptr_, cap_);
    ptr_ = nullptr;
    cap_ = 0;
    return;
  }
  // Shrinking in place never moves the pages that stay.
  ::munmap(ptr_ + keep, cap_ - keep);
  cap_ = keep;
}

}  // namespace qel::util::grow_bytes

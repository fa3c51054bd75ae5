#include "codec/tmp_buffer_pool.hpp"

#include <algorithm>
#include <string>

#include "error.hpp"
#include "util/fmt.hpp"

namespace qel::codec {

namespace {

constexpr std::string_view NOT_POW2_MSG = "alignment ({}) is not a power of two.";
constexpr std::string_view INVALID_ALIGNMENT_MSG =
    "invalid alignment {}: must be a non-zero power of two, and less than or equal to 32768";

void check_alignment(std::size_t a) {
  if ((a & (a - 1)) != 0 && a != 0) error::panic(util::fmt::format(NOT_POW2_MSG, a));
  if (a == 0 || a > TmpBufferPool::MAX_ALIGNMENT) {
    Error e(ErrorKind::InvalidArgument, util::fmt::format(INVALID_ALIGNMENT_MSG, a));
    error::panic("called `Result::unwrap()` on an `Err` value: " + e.debug());
  }
}

}  // namespace

std::pair<std::vector<util::AlignedBytes>*, std::size_t> TmpBufferPool::get_pool(
    std::size_t alignment) {
  if (alignment <= DEFAULT_ALIGNMENT) return {&default_, DEFAULT_ALIGNMENT};
  auto it = std::find_if(aligned_.begin(), aligned_.end(),
                         [&](const auto& entry) { return entry.first >= alignment; });
  if (it == aligned_.end() || it->first != alignment) {
    it = aligned_.emplace(it, alignment, std::vector<util::AlignedBytes>{});
  }
  return {&it->second, alignment};
}

TmpBuf TmpBufferPool::get(std::size_t length, dtype::Alignment alignment) {
  if (alignment != 0 && (alignment & (alignment - 1)) != 0) {
    error::panic(util::fmt::format(NOT_POW2_MSG, alignment));
  }
  auto [list, effective] = get_pool(alignment);
  if (list->empty()) {
    util::AlignedBytes fresh(length, effective);
    fresh.set_len(length);
    return TmpBuf(std::move(fresh), *this);
  }
  util::AlignedBytes buffer = std::move(list->back());
  list->pop_back();
  buffer.set_len(0);
  buffer.reserve(length);
  buffer.set_len(length);
  return TmpBuf(std::move(buffer), *this);
}

void TmpBufferPool::put(util::AlignedBytes buffer) {
  check_alignment(buffer.alignment());
  buffer.set_len(0);
  get_pool(buffer.alignment()).first->push_back(std::move(buffer));
}

std::vector<std::size_t> TmpBufferPool::aligned_list_alignments() const {
  std::vector<std::size_t> out;
  for (const auto& entry : aligned_) out.push_back(entry.first);
  return out;
}

const std::vector<util::AlignedBytes>* TmpBufferPool::aligned_list(std::size_t alignment) const {
  for (const auto& entry : aligned_)
    if (entry.first == alignment) return &entry.second;
  return nullptr;
}

TmpBuf::~TmpBuf() { give_back(); }

TmpBuf& TmpBuf::operator=(TmpBuf&& other) noexcept {
  if (this != &other) {
    give_back();
    buffer_ = std::move(other.buffer_);
    pool_ = std::exchange(other.pool_, nullptr);
  }
  return *this;
}

void TmpBuf::give_back() noexcept {
  if (pool_ == nullptr) return;
  // Taken out first so that nothing is returned twice.
  util::AlignedBytes buffer = std::move(buffer_);
  std::exchange(pool_, nullptr)->put(std::move(buffer));
}

}  // namespace qel::codec

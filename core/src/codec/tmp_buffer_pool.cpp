/*
 * Keeps one free list for alignments up to DEFAULT_ALIGNMENT and one list per larger alignment,
 * with those lists held in ascending order in aligned_. get pops the most recently returned buffer
 * or allocates a new one, and counts it as lent. make_room keeps vector capacity for every held
 * and lent buffer plus one, so take_back, reached from TmpBuf's destructor, pushes without
 * reallocating. put adds outside buffers after checking their alignment.
 */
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

// A non-power-of-two panics with the first message; zero or anything above MAX_ALIGNMENT panics
// with the unwrap-style one.
void check_alignment(std::size_t a) {
  if ((a & (a - 1)) != 0 && a != 0) error::panic(util::fmt::format(NOT_POW2_MSG, a));
  if (a == 0 || a > TmpBufferPool::MAX_ALIGNMENT) {
    Error e(ErrorKind::InvalidArgument, util::fmt::format(INVALID_ALIGNMENT_MSG, a));
    error::panic("called `Result::unwrap()` on an `Err` value: " + e.debug());
  }
}

}  // namespace

TmpBufferPool::FreeList& TmpBufferPool::list_for(std::size_t alignment) {
  if (alignment <= DEFAULT_ALIGNMENT) return default_;
  // The search stops at the first alignment not below the request and inserts a new list there
  // unless it matches exactly; with lists 256 and 1024, a request of 512 lands between them.
  auto it = std::find_if(aligned_.begin(), aligned_.end(),
                         [&](const auto& entry) { return entry.first >= alignment; });
  if (it == aligned_.end() || it->first != alignment) it = aligned_.emplace(it, alignment, FreeList{});
  return it->second;
}

std::pair<std::vector<util::AlignedBytes>*, std::size_t> TmpBufferPool::get_pool(
    std::size_t alignment) {
  return {&list_for(alignment).free, std::max(alignment, DEFAULT_ALIGNMENT)};
}

void TmpBufferPool::make_room(FreeList& list) {
  // need counts held, lent and the one about to be added; growth at least doubles capacity.
  const std::size_t need = list.free.size() + list.lent + 1;
  if (list.free.capacity() < need) list.free.reserve(std::max(need, 2 * list.free.capacity()));
}

TmpBuf TmpBufferPool::get(std::size_t length, dtype::Alignment alignment) {
  // Zero passes this check and is served from the default list.
  if (alignment != 0 && (alignment & (alignment - 1)) != 0) {
    error::panic(util::fmt::format(NOT_POW2_MSG, alignment));
  }
  FreeList& list = list_for(alignment);
  const std::size_t effective = std::max<std::size_t>(alignment, DEFAULT_ALIGNMENT);
  util::AlignedBytes buffer(effective);
  if (list.free.empty()) {
    // Room is reserved before the buffer is lent, so its later return cannot allocate.
    make_room(list);
    buffer = util::AlignedBytes(length, effective);
  } else {
    buffer = std::move(list.free.back());
    list.free.pop_back();
    buffer.set_len(0);
    buffer.reserve(length);
  }
  buffer.set_len(length);
  ++list.lent;
  return TmpBuf(std::move(buffer), *this);
}

void TmpBufferPool::put(util::AlignedBytes buffer) {
  check_alignment(buffer.alignment());
  FreeList& list = list_for(buffer.alignment());
  // make_room also counts lent buffers, so the room kept for them survives this addition.
  make_room(list);
  buffer.set_len(0);
  list.free.push_back(std::move(buffer));
}

void TmpBufferPool::take_back(util::AlignedBytes buffer) noexcept {
  // The list is found by exact alignment without creating one, so nothing allocates; when no list
  // matches or none is lent, the buffer is freed on return.
  FreeList* list = buffer.alignment() <= DEFAULT_ALIGNMENT ? &default_ : nullptr;
  for (auto& [a, l] : aligned_)
    if (a == buffer.alignment()) list = &l;
  if (list == nullptr || list->lent == 0) return;
  --list->lent;
  buffer.clear();
  list->free.push_back(std::move(buffer));  // into the room `get` kept
}

std::vector<std::size_t> TmpBufferPool::aligned_list_alignments() const {
  std::vector<std::size_t> out;
  for (const auto& entry : aligned_) out.push_back(entry.first);
  return out;
}

const std::vector<util::AlignedBytes>* TmpBufferPool::aligned_list(std::size_t alignment) const {
  for (const auto& entry : aligned_)
    if (entry.first == alignment) return &entry.second.free;
  return nullptr;
}

TmpBuf::~TmpBuf() { give_back(); }

TmpBuf& TmpBuf::operator=(TmpBuf&& other) noexcept {
  if (this != &other) {
    // The current buffer goes back first, and nulling the source's pool stops its destructor
    // returning anything.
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
  std::exchange(pool_, nullptr)->take_back(std::move(buffer));
}

}  // namespace qel::codec

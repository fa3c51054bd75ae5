/*
 * Implements the read context's per-read bookkeeping and its reclaiming of memory. Memos, parent
 * counts and last outputs are keyed by node address and live only until end_read, which the
 * outermost ReadScope's destructor calls. end_read also trims the block cache and frees the
 * scratch buffers that exceed the retention the cache leaves unused. release_memory drops every
 * retained buffer. Interrupt polling is rate-limited by a steady-clock deadline, which is set when
 * a check is installed.
 */
#include "codec/read_context.hpp"

#include <zstd.h>

#include <algorithm>
#include <string>

namespace qel::codec {

namespace {

constexpr const char* INTERRUPTED = "the read was interrupted";
constexpr const char* DCTX_ALLOC = "failed to allocate a Zstd decompression context";

}  // namespace

void ReadContext::FreeDCtx::operator()(ZSTD_DCtx_s* ctx) const noexcept { ZSTD_freeDCtx(ctx); }

// A context zstd cannot allocate throws AllocationFailure, while a failure to load the empty
// dictionary panics with the unwrap-style message instead of returning an error.
ReadContext::ReadContext() : dctx_(ZSTD_createDCtx()) {
  if (!dctx_) throw error::AllocationFailure(DCTX_ALLOC);
  std::size_t rc = ZSTD_DCtx_loadDictionary(dctx_.get(), nullptr, 0);
  if (ZSTD_isError(rc)) {
    Error e = Error::io(std::string_view(ZSTD_getErrorName(rc)));
    error::panic("called `Result::unwrap()` on an `Err` value: " + e.debug());
  }
}

Result<ReadContext> ReadContext::create() { return ReadContext(); }

// Lookups miss whenever no walk is announced, even if entries are present.
const util::AlignedBytes* ReadContext::memo(const void* node) const {
  if (walk_ == nullptr) return nullptr;
  const auto it = memos_.find(node);
  return it == memos_.end() ? nullptr : &it->second;
}

// Replacing a node's memo subtracts the old size before adding the new one, so memo_total_ counts
// only live memos. For example, with 60 MiB held against the 64 MiB budget, a 4 MiB memo fits and
// a 5 MiB one returns null.
const util::AlignedBytes* ReadContext::keep_memo(const void* node, util::AlignedBytes bytes) {
  if (walk_ == nullptr || !memo_fits(bytes.size())) return nullptr;
  util::AlignedBytes& kept = memos_[node];
  memo_total_ = memo_total_ - kept.size() + bytes.size();
  kept = std::move(bytes);
  return &kept;
}

std::uint64_t ReadContext::parents(const void* node) const {
  const auto it = parents_.find(node);
  return it == parents_.end() ? 0 : it->second;
}

// try_emplace inserts 0 only for an unseen node, so the flag tells the caller whether that node's
// operands still need counting. n = 0 registers a root without giving it a parent.
bool ReadContext::add_parents(const void* node, std::uint64_t n) {
  const auto [it, fresh] = parents_.try_emplace(node, 0);
  it->second += n;
  return fresh;
}

std::span<const std::uint8_t> ReadContext::last_output(const void* node,
                                                      std::span<const dimension::Range> region) const {
  const auto it = last_outputs_.find(node);
  // The region is compared axis by axis, and any other region yields an empty span.
  if (it == last_outputs_.end() || !std::ranges::equal(it->second.region, region)) return {};
  return it->second.bytes.span();
}

void ReadContext::keep_last_output(const void* node, std::span<const dimension::Range> region,
                                   std::span<const std::uint8_t> bytes) {
  LastOutput& kept = last_outputs_[node];
  kept.region = dimension::Region::from_slice(region);
  // The buffer of the node's previous region is reused.
  kept.bytes.clear();
  kept.bytes.extend_from_slice(bytes);
}

void ReadContext::end_read() {
  memos_.clear();
  memo_total_ = 0;
  last_outputs_.clear();
  parents_.clear();
  // The decoded blocks the read leaves for the next one, in the cache or in
  // the decoder's scratch (as byte planes), fit the cache's retention in
  // all, the latest blocks first. Pooled buffers are sized by the reads'
  // windows, not by blocks, and stay.
  block_cache_.trim();
  // keep is the retention left after the cache's reserved bytes, clamped at zero. For example,
  // with RETAIN_BYTES 100 and 70 reserved, keep is 30: a scratch_a of capacity 20 stays, leaving
  // 10, and a scratch_b of capacity 16 is swapped for an empty buffer.
  std::uint64_t keep = BlockCache::RETAIN_BYTES - std::min<std::uint64_t>(BlockCache::RETAIN_BYTES,
                                                                           block_cache_.bytes_reserved());
  for (util::AlignedBytes* scratch : {&scratch_a_, &scratch_b_}) {
    if (scratch->capacity() > keep) {
      *scratch = util::AlignedBytes(SCRATCH_ALIGNMENT);
    } else {
      keep -= scratch->capacity();
    }
  }
}

// Assigning fresh objects releases the old buffers; the decompression context, counters and
// per-read maps are left as they are.
void ReadContext::release_memory() noexcept {
  block_cache_ = BlockCache();
  pool_ = TmpBufferPool();
  scratch_a_ = util::AlignedBytes(SCRATCH_ALIGNMENT);
  scratch_b_ = util::AlignedBytes(SCRATCH_ALIGNMENT);
}

void ReadContext::set_interrupt_check(InterruptCheck check) {
  interrupt_ = check;
  // A read shorter than one period never runs the check.
  if (check != nullptr) next_poll_ = std::chrono::steady_clock::now() + INTERRUPT_PERIOD;
}

Status ReadContext::poll_interrupt() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_poll_) return {};
  // The deadline moves before the check runs, so the next call to the check comes at least one
  // period after this one.
  next_poll_ = now + INTERRUPT_PERIOD;
  if (interrupt_()) return make_error(ErrorKind::Interrupted, INTERRUPTED);
  return {};
}

}  // namespace qel::codec

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/read_context.hpp"
#include "codec/tmp_buffer_pool.hpp"

namespace qel::codec {
namespace {

bool aligned(const void* p, std::uintptr_t a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; }

TEST(TmpBufferPool, ReusesTheLastReturnedBufferAndGrowsIt) {
  ReadContext ctx = ReadContext::create().value();
  TmpBufferPool& pool = ctx.pool();
  EXPECT_TRUE(pool.default_list().empty());

  const std::uint8_t* first;
  {
    TmpBuf b = pool.get(1000, 8);
    EXPECT_EQ(b.size(), 1000u);
    EXPECT_EQ(b.bytes().capacity(), 1000u);
    EXPECT_TRUE(aligned(b.data(), 128));
    first = b.data();
    std::memset(b.data(), 0x5A, 1000);
  }
  ASSERT_EQ(pool.default_list().size(), 1u);
  EXPECT_EQ(pool.default_list()[0].size(), 0u);
  {
    TmpBuf b = pool.get(500, 4);
    EXPECT_EQ(b.data(), first);
    EXPECT_EQ(b.size(), 500u);
    EXPECT_EQ(b.data()[499], 0x5A);  // contents are kept, never cleared
    EXPECT_TRUE(pool.default_list().empty());
  }
  {
    TmpBuf b = pool.get(2000, 8);
    EXPECT_EQ(b.size(), 2000u);
    EXPECT_EQ(b.bytes().capacity(), 2000u);  // max(2000, 2 * 1000, 8)
  }
  EXPECT_EQ(pool.default_list().size(), 1u);
}

TEST(TmpBufferPool, LastInFirstOut) {
  TmpBufferPool pool;
  const std::uint8_t* y_mem;
  {
    TmpBuf x = pool.get(64, 1);
    TmpBuf y = pool.get(64, 1);
    y_mem = y.data();
    { TmpBuf gone = std::move(x); }  // X released first
  }                                  // then Y
  EXPECT_EQ(pool.default_list().size(), 2u);
  TmpBuf next = pool.get(10, 16);
  EXPECT_EQ(next.data(), y_mem);
}

TEST(TmpBufferPool, EmptyRequestAllocatesNothingButIsPooled) {
  TmpBufferPool pool;
  { TmpBuf b = pool.get(0, 16); EXPECT_EQ(b.bytes().capacity(), 0u); }
  ASSERT_EQ(pool.default_list().size(), 1u);
  EXPECT_EQ(pool.default_list()[0].capacity(), 0u);
  TmpBuf b = pool.get(100, 16);
  EXPECT_EQ(b.size(), 100u);
  EXPECT_TRUE(pool.default_list().empty());
}

TEST(TmpBufferPool, AlignedListsKeepAscendingOrder) {
  TmpBufferPool pool;
  for (dtype::Alignment a : {256, 1024, 512, 32768, 1024}) {
    TmpBuf b = pool.get(64, a);
    EXPECT_TRUE(aligned(b.data(), a)) << a;
    EXPECT_EQ(b.bytes().alignment(), a);
  }
  EXPECT_EQ(pool.aligned_list_alignments(), (std::vector<std::size_t>{256, 512, 1024, 32768}));
  EXPECT_EQ(pool.aligned_list(1024)->size(), 1u);
  EXPECT_EQ(pool.aligned_list(2048), nullptr);
  // Requests up to 128 never make a list of their own.
  { TmpBuf b = pool.get(8, 128); }
  { TmpBuf b = pool.get(8, 1); }
  EXPECT_EQ(pool.aligned_list_alignments().size(), 4u);
  EXPECT_EQ(pool.default_list().size(), 1u);
}

TEST(TmpBufferPool, WarmPoolAllocatesNothing) {
  TmpBufferPool pool;
  auto window = [&] {
    TmpBuf a = pool.get(4096, 8);
    TmpBuf b = pool.get(4096, 8);
    TmpBuf c = pool.get(512, 1024);
    return std::vector<const std::uint8_t*>{a.data(), b.data(), c.data()};
  };
  auto first = window();
  for (int i = 0; i < 3; ++i) {
    auto again = window();
    std::sort(again.begin(), again.end());
    auto sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(again, sorted);
  }
  EXPECT_EQ(pool.default_list().size(), 2u);
  EXPECT_EQ(pool.aligned_list(1024)->size(), 1u);
}

TEST(TmpBufferPool, KeepsRoomForEveryLentBuffer) {
  // Buffers come back from destructors, also while a failed allocation
  // unwinds: each list has room for all those lent from it, so coming back
  // never grows it.
  TmpBufferPool pool;
  {
    std::vector<TmpBuf> lent;
    for (std::size_t i = 1; i <= 5; ++i) {
      lent.push_back(pool.get(64, 8));
      lent.push_back(pool.get(64, 4096));
      EXPECT_GE(pool.default_list().capacity(), i);
      EXPECT_GE(pool.aligned_list(4096)->capacity(), i);
    }
    // Returned early, taken again: still room for the five.
    lent.erase(lent.begin(), lent.begin() + 4);
    lent.push_back(pool.get(64, 8));
    EXPECT_GE(pool.default_list().capacity(), pool.default_list().size() + 4);
  }
  EXPECT_EQ(pool.default_list().size(), 5u);
  EXPECT_EQ(pool.aligned_list(4096)->size(), 5u);
  // A buffer swapped for one of an alignment that has no room kept for it
  // is freed rather than pooled.
  {
    TmpBuf b = pool.get(8, 8);
    b.bytes() = util::AlignedBytes(std::size_t{16}, 2048);
  }
  EXPECT_EQ(pool.aligned_list(2048), nullptr);
  EXPECT_EQ(pool.default_list().size(), 4u);
}

TEST(TmpBufferPool, BadAlignmentsPanic) {
  TmpBufferPool pool;
  try {
    pool.get(8, 384);
    FAIL();
  } catch (const error::Panic& p) {
    EXPECT_EQ(p.message(), "alignment (384) is not a power of two.");
  }
  try {
    pool.put(util::AlignedBytes(std::size_t{65536}));
    FAIL();
  } catch (const error::Panic& p) {
    EXPECT_TRUE(p.message().ends_with(
        "Error { kind: InvalidArgument, message: \"invalid alignment 65536: must be a non-zero "
        "power of two, and less than or equal to 32768\" }"))
        << p.message();
  }
}

TEST(ReadContext, StartsEmpty) {
  ReadContext ctx;
  EXPECT_NE(ctx.decompressor(), nullptr);
  EXPECT_EQ(ctx.scratch_a().capacity(), 0u);
  EXPECT_EQ(ctx.scratch_b().capacity(), 0u);
  EXPECT_EQ(ctx.scratch_a().alignment(), 128u);
  EXPECT_EQ(ctx.scratch_b().alignment(), 128u);
  ReadContext moved = std::move(ctx);
  EXPECT_NE(moved.decompressor(), nullptr);
}

int interrupt_asked = 0;
bool stop_now = false;
bool count_and_answer() {
  ++interrupt_asked;
  return stop_now;
}

using Clock = std::chrono::steady_clock;

// Checks as often as a read could, the last time after `end`.
void check_until(ReadContext& ctx, Clock::time_point end) {
  bool last;
  do {
    last = Clock::now() >= end;
    EXPECT_TRUE(ctx.check_interrupt().has_value());
  } while (!last);
}

// Nothing here depends on the machine's speed: a thread put aside for a
// while only checks less often.
TEST(ReadContext, InterruptCheckRunsAtMostOncePerPeriod) {
  constexpr auto PERIOD = ReadContext::INTERRUPT_PERIOD;
  ReadContext ctx;
  EXPECT_TRUE(ctx.check_interrupt().has_value());  // none installed
  interrupt_asked = 0;
  stop_now = false;

  // The first check comes a full period after installing, the next a
  // period after that: never more checks than full periods passed (a read
  // shorter than a period runs none), and at least one over five periods.
  const auto installed = Clock::now();
  ctx.set_interrupt_check(&count_and_answer);
  check_until(ctx, installed + 5 * PERIOD);
  const auto periods = (Clock::now() - installed) / PERIOD;
  EXPECT_GE(interrupt_asked, 1);
  EXPECT_LE(interrupt_asked, periods);

  // A check that says stop ends the read with an Interrupted error.
  stop_now = true;
  Status st;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (st.has_value() && Clock::now() < deadline) st = ctx.check_interrupt();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind(), ErrorKind::Interrupted);

  // With the check taken away nothing asks any more.
  const int asked = interrupt_asked;
  ctx.set_interrupt_check(nullptr);
  check_until(ctx, Clock::now() + 2 * PERIOD);
  EXPECT_EQ(interrupt_asked, asked);
}

TEST(ReadContext, WhatAReadLeavesFitsTheRetention) {
  // Two 20 MiB blocks and 40 MiB of decoder scratch: once the read ends, the
  // latest blocks stay first, then the scratch, 64 MiB in all. Pooled
  // buffers stay as they are.
  constexpr std::size_t MIB = std::size_t{1} << 20;
  ReadContext ctx;
  const std::uint64_t table = BlockCache::next_table_id();
  {
    ReadContext::ReadScope read(ctx);
    for (std::uint64_t i = 0; i < 2; ++i) ctx.block_cache().commit(ctx.block_cache().claim(20 * MIB), table, i);
    ctx.scratch_a().reserve(40 * MIB);
    ctx.scratch_b().reserve(20 * MIB);
    TmpBuf a = ctx.pool().get(40 * MIB, dtype::Alignment(8));
  }
  EXPECT_EQ(ctx.block_cache().blocks_held(), 2u);
  EXPECT_EQ(ctx.scratch_a().capacity(), 0u);
  EXPECT_EQ(ctx.scratch_b().capacity(), 20 * MIB);
  ASSERT_EQ(ctx.pool().default_list().size(), 1u);
  EXPECT_EQ(ctx.pool().default_list()[0].capacity(), 40 * MIB);
}

TEST(ReadContext, ReleasingMemoryLeavesNothingAndTheContextWorks) {
  // As after a failed allocation: a block claimed and never committed, next
  // to blocks, scratch and pooled buffers.
  constexpr std::size_t MIB = std::size_t{1} << 20;
  ReadContext ctx;
  const std::uint64_t table = BlockCache::next_table_id();
  ctx.block_cache().commit(ctx.block_cache().claim(MIB), table, 0);
  ctx.block_cache().claim(2 * MIB);
  ctx.scratch_a().reserve(MIB);
  ctx.scratch_b().reserve(MIB);
  { TmpBuf a = ctx.pool().get(MIB, dtype::Alignment(8)); }
  ctx.release_memory();
  EXPECT_EQ(ctx.block_cache().blocks_held(), 0u);
  EXPECT_EQ(ctx.block_cache().bytes_reserved(), 0u);
  EXPECT_TRUE(ctx.block_cache().find(table, 0).empty());
  EXPECT_EQ(ctx.scratch_a().capacity(), 0u);
  EXPECT_EQ(ctx.scratch_b().capacity(), 0u);
  EXPECT_EQ(ctx.scratch_a().alignment(), 128u);
  EXPECT_TRUE(ctx.pool().default_list().empty());
  const std::size_t slot = ctx.block_cache().claim(8);
  std::memset(ctx.block_cache().bytes(slot).data(), 7, 8);
  ctx.block_cache().commit(slot, table, 1);
  EXPECT_EQ(ctx.block_cache().find(table, 1).size(), 8u);
  EXPECT_EQ(ctx.block_cache().find(table, 1)[7], 7);
}

TEST(ReadContext, MemosOfOneReadShareOneBudget) {
  ReadContext ctx;
  const WalkHint::Axes one = WalkHint::Axes::from_slice(std::vector<std::uint64_t>{1});
  const WalkHint::Axes zero = WalkHint::Axes::from_slice(std::vector<std::uint64_t>{0});
  const WalkHint walk(one, zero, one, one, one, zero);
  // Uninitialised: only the lengths count.
  auto bytes = [](std::size_t n) {
    util::AlignedBytes b(n, 8);
    b.set_len(n);
    return b;
  };
  const int a = 0, b = 0, c = 0;  // nodes
  const std::size_t half = ReadContext::MEMO_BUDGET / 2;
  EXPECT_EQ(ctx.keep_memo(&a, bytes(8)), nullptr);  // no walk
  {
    ReadContext::WalkScope walking(ctx, walk);
    ASSERT_NE(ctx.keep_memo(&a, bytes(half)), nullptr);
    ASSERT_NE(ctx.keep_memo(&b, bytes(half)), nullptr);  // exactly full
    EXPECT_FALSE(ctx.memo_fits(1));
    EXPECT_EQ(ctx.keep_memo(&c, bytes(1)), nullptr);
    EXPECT_EQ(ctx.memo(&c), nullptr);
    EXPECT_EQ(ctx.memo(&a)->size(), half);
  }
  // The next read has the whole budget again.
  const ReadContext::WalkScope walking(ctx, walk);
  EXPECT_EQ(ctx.memo(&a), nullptr);
  EXPECT_NE(ctx.keep_memo(&c, bytes(ReadContext::MEMO_BUDGET)), nullptr);
}

TEST(BlockCache, DroppedBlocksLendTheirBuffersAndRetentionIsCapped) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  BlockCache cache;
  const std::uint64_t table = BlockCache::next_table_id();
  for (std::uint64_t i = 0; i < 3; ++i) {
    const std::size_t slot = cache.claim(MIB);
    cache.bytes(slot)[0] = static_cast<std::uint8_t>(i);
    cache.commit(slot, table, i);
  }
  EXPECT_EQ(cache.find(table, 1)[0], 1);
  EXPECT_TRUE(cache.find(table + 1, 1).empty());
  cache.drop_if(table, [](std::uint64_t i) { return i < 2; });
  EXPECT_TRUE(cache.find(table, 0).empty());
  EXPECT_EQ(cache.blocks_held(), 1u);
  // The next blocks take the dropped buffers: nothing new is reserved.
  const std::size_t reserved = cache.bytes_reserved();
  cache.commit(cache.claim(MIB), table, 3);
  cache.commit(cache.claim(MIB - 100), table, 4);
  EXPECT_EQ(cache.bytes_reserved(), reserved);
  EXPECT_EQ(cache.blocks_held(), 3u);
  EXPECT_EQ(cache.claims(), 5u);

  // Region reads keep the last few blocks.
  for (std::uint64_t i = 5; i < 10; ++i) cache.commit(cache.claim(MIB), table, i);
  EXPECT_EQ(cache.blocks_held(), BlockCache::RETAIN_BLOCKS);
  EXPECT_FALSE(cache.find(table, 9).empty());
  EXPECT_TRUE(cache.find(table, 5).empty());

  // A walk keeps up to the retention in bytes, least recently used first
  // out, spare buffers given back rather than kept beside the blocks...
  for (std::uint64_t i = 10; i < 90; ++i) {
    cache.commit(cache.claim(MIB, true), table, i);
    EXPECT_LE(cache.blocks_held() * MIB, BlockCache::RETAIN_BYTES);
    EXPECT_LE(cache.bytes_reserved(), BlockCache::RETAIN_BYTES + MIB);
  }
  EXPECT_EQ(cache.blocks_held() * MIB, BlockCache::RETAIN_BYTES);
  EXPECT_FALSE(cache.find(table, 89).empty());
  EXPECT_TRUE(cache.find(table, 10).empty());
  // ...and its end trims the cache back to the last few blocks.
  cache.trim();
  EXPECT_EQ(cache.blocks_held(), BlockCache::RETAIN_BLOCKS);
  EXPECT_EQ(cache.bytes_reserved(), BlockCache::RETAIN_BLOCKS * MIB);
  EXPECT_FALSE(cache.find(table, 89).empty());

  // A few blocks stay however large, one per operand of a window.
  cache.drop_if(table, [](std::uint64_t) { return true; });
  for (std::uint64_t i = 100; i < 106; ++i) {
    cache.commit(cache.claim(40 * MIB, true), table, i);
    EXPECT_LE(cache.blocks_held(), BlockCache::RETAIN_BLOCKS);
  }
  EXPECT_EQ(cache.blocks_held(), BlockCache::RETAIN_BLOCKS);
  for (std::uint64_t i = 102; i < 106; ++i) EXPECT_FALSE(cache.find(table, i).empty());
  EXPECT_EQ(cache.bytes_reserved(), BlockCache::RETAIN_BLOCKS * 40 * MIB);
  // Once the read ends, the blocks and spares kept fit the retention in
  // bytes: the most recent block only.
  cache.trim();
  EXPECT_EQ(cache.blocks_held(), 1u);
  EXPECT_FALSE(cache.find(table, 105).empty());
  EXPECT_EQ(cache.bytes_reserved(), 40 * MIB);
}

TEST(BlockCache, AWalkKeepsTheRowsOfBlocksItCutsAcross) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  BlockCache cache;
  const std::uint64_t a = BlockCache::next_table_id(), b = BlockCache::next_table_id();
  // Rows of 48 one-MiB blocks of two tables: both rows stay (96 MiB, over
  // the retention by itself), and the least recently used block goes first
  // past them.
  cache.hold_row(a, 48 * MIB);
  cache.hold_row(b, 40 * MIB);
  cache.hold_row(b, 48 * MIB);
  for (std::uint64_t i = 0; i < 48; ++i) {
    cache.commit(cache.claim(MIB, true), a, i);
    cache.commit(cache.claim(MIB, true), b, i);
  }
  EXPECT_EQ(cache.blocks_held(), 96u);
  cache.commit(cache.claim(MIB, true), a, 48);
  EXPECT_TRUE(cache.find(a, 0).empty());
  EXPECT_FALSE(cache.find(b, 0).empty());
  // The end of the read forgets the rows.
  cache.trim();
  EXPECT_EQ(cache.blocks_held(), BlockCache::RETAIN_BLOCKS);
  for (std::uint64_t i = 49; i < 130; ++i) cache.commit(cache.claim(MIB, true), a, i);
  EXPECT_EQ(cache.blocks_held() * MIB, BlockCache::RETAIN_BYTES);
}

TEST(BlockCache, ManyDroppedBlocksAreReusedAndAFailedClaimIsNoBlock) {
  BlockCache cache;
  const std::uint64_t t = BlockCache::next_table_id();
  // Small blocks of two sizes, dropped a slab at a time: later claims take
  // the dropped buffers of their own size, nothing more is reserved.
  for (std::uint64_t i = 0; i < 4000; ++i) cache.commit(cache.claim(i % 2 ? 64 : 4096, true), t, i);
  const std::size_t reserved = cache.bytes_reserved();
  for (std::uint64_t slab = 1; slab < 4; ++slab) {
    cache.drop_if(t, [&](std::uint64_t i) { return i < slab * 4000; });
    for (std::uint64_t i = slab * 4000; i < (slab + 1) * 4000; ++i)
      cache.commit(cache.claim(i % 2 ? 64 : 4096, true), t, i);
    EXPECT_EQ(cache.bytes_reserved(), reserved);
  }
  // A slot claimed but never committed holds nothing, and its buffer serves
  // the next claim.
  const std::size_t slot = cache.claim(4096, true);
  EXPECT_TRUE(cache.find(t, 99999).empty());
  EXPECT_EQ(cache.claim(4096, true), slot);
  cache.commit(slot, t, 99999);
  EXPECT_FALSE(cache.find(t, 99999).empty());
  cache.trim();
  EXPECT_EQ(cache.blocks_held(), BlockCache::RETAIN_BLOCKS);
}

}  // namespace
}  // namespace qel::codec

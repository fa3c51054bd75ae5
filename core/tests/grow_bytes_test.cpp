/*
 * Tests GrowBytes, a byte buffer whose capacity these tests check is a whole number of pages. The
 * tests cover appends across many growths, writing into spare room and then committing it, moves
 * that hand over the storage, very large reservations, shrinking, and refused sizes raised as
 * std::bad_alloc. Data gets in through append, append_uninit, or spare() followed by commit(n),
 * which adds n bytes already written to size. reserve(n) makes at least n spare bytes available
 * past size.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "util/grow_bytes.hpp"

using qel::util::GrowBytes;

namespace {

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  // The i/251 term breaks the period of 256 that the 7*i term alone would have.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return v;
}

std::vector<std::uint8_t> contents(const GrowBytes& b) { return {b.span().begin(), b.span().end()}; }

std::size_t page() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

TEST(GrowBytes, EmptyMapsNothing) {
  GrowBytes b;
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_TRUE(b.span().empty());
  b.append({});
  b.shrink_to_fit();
  EXPECT_EQ(b.capacity(), 0u);
}

TEST(GrowBytes, AppendsKeepEverythingAcrossGrowths) {
  // Pieces of odd sizes that cross page boundaries and force many remaps.
  GrowBytes b;
  std::vector<std::uint8_t> expected;
  std::size_t last_cap = 0;
  int grown = 0;
  for (std::size_t k = 0; k < 200; ++k) {
    // Piece sizes run from 1 to 65,870 bytes, about 6.6 MB in all.
    auto piece = pattern(1 + k * 331, static_cast<std::uint8_t>(k));
    b.append(piece);
    expected.insert(expected.end(), piece.begin(), piece.end());
    if (b.capacity() != last_cap) ++grown;
    last_cap = b.capacity();
    ASSERT_GE(b.capacity(), b.size());
    ASSERT_EQ(b.capacity() % page(), 0u);
  }
  // More than three capacity changes shows the buffer grew repeatedly rather than in one step.
  EXPECT_GT(grown, 3);
  EXPECT_EQ(contents(b), expected);
}

TEST(GrowBytes, SpareRoomIsWrittenInPlaceThenCommitted) {
  GrowBytes b;
  b.append(pattern(10, 1));
  b.reserve(5000);
  ASSERT_GE(b.spare().size(), 5000u);
  auto more = pattern(3000, 9);
  std::copy(more.begin(), more.end(), b.spare().begin());
  b.commit(3000);
  auto expected = pattern(10, 1);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(contents(b), expected);

  // A reserve that fits changes nothing; truncating keeps the room.
  const std::uint8_t* p = b.data();
  const std::size_t cap = b.capacity();
  // The request equals the spare room exactly, so there is no growth and the data pointer stays
  // the same.
  b.reserve(b.capacity() - b.size());
  EXPECT_EQ(b.data(), p);
  b.truncate(10);
  EXPECT_EQ(b.capacity(), cap);
  EXPECT_EQ(contents(b), pattern(10, 1));
  // append_uninit adds 4 bytes to size and returns them to fill, so 10 + 4 = 14.
  auto tail = b.append_uninit(4);
  std::fill(tail.begin(), tail.end(), 0xab);
  EXPECT_EQ(b.size(), 14u);
  EXPECT_EQ(b.span()[13], 0xab);
}

TEST(GrowBytes, MovesCarryTheMapping) {
  GrowBytes a = GrowBytes::copy_of(pattern(9000, 3));
  const std::uint8_t* p = a.data();
  GrowBytes b(std::move(a));
  EXPECT_EQ(b.data(), p);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.capacity(), 0u);
  a.append(pattern(5, 4));  // a moved-from buffer is empty and usable
  EXPECT_EQ(contents(a), pattern(5, 4));

  GrowBytes c = GrowBytes::copy_of(pattern(100, 5));
  c = std::move(b);  // releases c's own mapping
  EXPECT_EQ(c.data(), p);
  EXPECT_EQ(contents(c), pattern(9000, 3));
  GrowBytes& same = c;  // self-assignment keeps the contents
  c = std::move(same);
  EXPECT_EQ(contents(c), pattern(9000, 3));
}

TEST(GrowBytes, LargeReservationsTouchOnlyWhatIsWritten) {
  // 1.25 GiB of address space, of which only the pages written at both
  // ends are ever touched.
  GrowBytes b;
  b.append(pattern(100, 6));
  // 5 << 28 is 1,342,177,280 bytes, which is 1.25 GiB.
  const std::size_t big = std::size_t{5} << 28;
  b.reserve(big);
  EXPECT_GE(b.capacity(), big + 100);
  b.spare()[big - 1] = 0x5a;
  b.commit(big);
  EXPECT_EQ(b.size(), big + 100);
  EXPECT_EQ(b.span()[big + 99], 0x5a);
  EXPECT_EQ(b.span()[50], pattern(100, 6)[50]);
  // Growing a buffer past 1 GiB by a little adds 1 GiB, not its size.
  const std::size_t before = b.capacity();
  // Asking for one byte more than the spare room forces a growth, and capacity may rise by at most
  // 1 GiB.
  b.reserve(b.capacity() - b.size() + 1);
  EXPECT_LE(b.capacity(), before + (std::size_t{1} << 30));
  EXPECT_EQ(b.span()[big + 99], 0x5a);
  b.truncate(200);
  b.shrink_to_fit();
  // 200 bytes fit in one page, so shrinking releases the rest of the 1.25 GiB.
  EXPECT_EQ(b.capacity(), page());
  EXPECT_EQ(std::vector<std::uint8_t>(b.span().begin(), b.span().begin() + 100), pattern(100, 6));
}

TEST(GrowBytes, ShrinkToFitKeepsContentsAndAllowsGrowthAgain) {
  GrowBytes b;
  b.reserve(1 << 20);
  b.append(pattern(page() + 1, 7));
  b.shrink_to_fit();
  // page()+1 bytes need two pages, so the 1 MiB reservation shrinks to two pages.
  EXPECT_EQ(b.capacity(), 2 * page());
  EXPECT_EQ(contents(b), pattern(page() + 1, 7));
  b.truncate(0);
  b.shrink_to_fit();
  EXPECT_EQ(b.capacity(), 0u);
  b.append(pattern(3, 8));
  EXPECT_EQ(contents(b), pattern(3, 8));
}

TEST(GrowBytes, ImpossibleSizesAreBadAlloc) {
  GrowBytes b;
  b.append(pattern(10, 9));
  EXPECT_THROW(b.reserve(SIZE_MAX - 5), std::bad_alloc);
  EXPECT_THROW(b.reserve(SIZE_MAX / 2), std::bad_alloc);
  // A mapping refused by the system names its size: 2^63 + 9 bytes in pages.
  try {
    b.reserve(SIZE_MAX / 2);
  } catch (const std::bad_alloc& e) {
    // With 4096-byte pages, the 2^63 - 1 bytes asked for plus the 10 held make 2^63 + 9, which
    // rounds up to 2^63 + 4096.
    EXPECT_STREQ(e.what(), "Cannot allocate 9223372036854779904 bytes");
  }
  // The failed reserves leave the contents as they were.
  EXPECT_EQ(contents(b), pattern(10, 9));
}

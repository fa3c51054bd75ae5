/*
 * Unit tests of AlignedBytes, a growable byte buffer that keeps its data aligned and reports
 * misuse by panicking; panic_message catches each panic as text.
 */
#include "util/aligned_vec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "panic_util.hpp"

namespace qel {
namespace {

using testing::panic_message;
using util::AlignedBytes;

TEST(AlignedBytes, CapacityZeroAllocatesNothing) {
  AlignedBytes b(0, 64);
  EXPECT_EQ(b.capacity(), 0u);
  // With nothing allocated, data() is the alignment itself taken as an address: not null and
  // aligned, but with no memory behind it.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()), 64u);
  // Releasing it frees nothing (ASan would flag a bad free).
}

TEST(AlignedBytes, GrowthRule) {
  AlignedBytes b(16);
  // The capacities below follow the larger of size plus request and twice the capacity, with 8 as
  // the least first allocation: 8+100=108 beats 2×8=16, then 2×108=216 beats 100+20=120.
  b.reserve(1);
  EXPECT_EQ(b.capacity(), 8u);
  b.resize(8);
  b.reserve(100);
  EXPECT_EQ(b.capacity(), 108u);
  b.resize(100);
  b.reserve(20);
  EXPECT_EQ(b.capacity(), 216u);  // twice the capacity beats the 120 needed
  b.reserve(10);                   // fits: no change
  EXPECT_EQ(b.capacity(), 216u);
  EXPECT_EQ(b.size(), 100u);
}

TEST(AlignedBytes, KeepsAlignmentAndContents) {
  for (std::size_t align : {1u, 8u, 128u, 4096u}) {
    AlignedBytes b(3, align);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % align, 0u);
    std::vector<std::uint8_t> bytes{1, 2, 3};
    b.extend_from_slice(bytes);
    b.extend_from_slice(std::vector<std::uint8_t>(1000, 7));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % align, 0u);
    ASSERT_EQ(b.size(), 1003u);
    EXPECT_EQ(b.span()[0], 1);
    EXPECT_EQ(b.span()[2], 3);
    EXPECT_EQ(b.span()[1002], 7);
  }
}

TEST(AlignedBytes, MoveLeavesAnEmptyBuffer) {
  AlignedBytes a(32, 16);
  a.resize(10, 0xab);
  AlignedBytes b = std::move(a);
  EXPECT_EQ(b.size(), 10u);
  EXPECT_EQ(b.span()[9], 0xab);
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(a.size(), 0u);
}

TEST(AlignedBytes, Panics) {
  // An alignment of 3 only panics once reserve has to allocate. Besides SIZE_MAX, a total of
  // exactly 2^63 bytes (size 4 plus 2^63−4) also counts as capacity overflow.
  EXPECT_EQ(panic_message([] { AlignedBytes(std::size_t{1} << 63, 8); }), "capacity overflow");
  AlignedBytes odd(0, 3);
  EXPECT_EQ(panic_message([&] { odd.reserve(1); }), "alignment (3) is not a power of two.");
  AlignedBytes b(8);
  b.resize(4);
  EXPECT_EQ(panic_message([&] { b.reserve(SIZE_MAX); }), "capacity overflow");
  EXPECT_EQ(panic_message([&] { b.reserve((std::size_t{1} << 63) - 4); }), "capacity overflow");
  EXPECT_NE(panic_message([&] { b.set_len(b.capacity() + 1); }), "<no panic>");
}

}  // namespace
}  // namespace qel

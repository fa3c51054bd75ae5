/*
 * Tests the two shuffle filters against exact layouts and against reference definitions. Byte
 * shuffle puts byte e of every element into plane e. Bit shuffle stores bit p of each element in a
 * group of eight as one bit of a plane byte, and leaves elements past the last whole group where
 * they are. The helpers size the destination, and the scratch from scratch_len, before each encode
 * or decode. The final tests check that a partial unshuffle writes only its own items, and that
 * broken arguments throw Panic.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/filter/bit_shuffle.hpp"
#include "codec/filter/byte_shuffle.hpp"
#include "error.hpp"

namespace qel::codec::filter {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes iota_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Nine little-endian 4-byte elements 1..9.
Bytes one_to_nine_u32() {
  Bytes b(36, 0);
  for (int i = 0; i < 9; ++i) b[4 * i] = static_cast<std::uint8_t>(i + 1);
  return b;
}

Bytes bit_encode(const Bytes& src, std::size_t itemsize) {
  // scratch_len depends on both length and item size; it is 0 when there is no whole group of
  // eight elements.
  Bytes dst(src.size()), scratch(bit_shuffle::scratch_len(src.size(), itemsize));
  bit_shuffle::encode_with(src, dst, itemsize, scratch);
  return dst;
}

Bytes bit_decode(const Bytes& src, std::size_t itemsize) {
  Bytes dst(src.size()), scratch(bit_shuffle::scratch_len(src.size(), itemsize));
  bit_shuffle::decode_with(src, dst, itemsize, scratch);
  return dst;
}

Bytes byte_encode(const Bytes& src, std::size_t itemsize) {
  Bytes dst(src.size());
  // Only whole items are counted, so these tests pass lengths that are multiples of itemsize.
  byte_shuffle::shuffle(src, dst, itemsize, src.size() / itemsize);
  return dst;
}

// The stored bit layout straight from its definition: bit i of plane p is
// bit p of element i; the elements past the last whole group stay as they are.
Bytes bit_reference(const Bytes& src, std::size_t c) {
  // G counts whole groups of eight elements, and plane p fills bytes p*G to p*G+G-1. Example: 16
  // bytes with c = 2 gives n = 8 and G = 1, so plane p is just byte p.
  std::size_t n = src.size() / c, G = n / 8;
  Bytes out(src);
  for (std::size_t p = 0; p < 8 * c; ++p) {
    for (std::size_t g = 0; g < G; ++g) {
      std::uint8_t byte = 0;
      for (std::size_t r = 0; r < 8; ++r) {
        std::size_t i = 8 * g + r;
        // Bit p of element i is in that element's byte p/8 at bit p%8; it becomes bit r of the
        // plane byte.
        byte |= static_cast<std::uint8_t>(((src[i * c + p / 8] >> (p % 8)) & 1u) << r);
      }
      out[p * G + g] = byte;
    }
  }
  return out;
}

TEST(ByteShuffle, ExactLayouts) {
  // With itemsize 2, the first bytes of the eight elements (the even values) come first, then the
  // second bytes (the odd ones).
  EXPECT_EQ(byte_encode(iota_bytes(16), 2),
            (Bytes{0x00, 0x02, 0x04, 0x06, 0x08, 0x0a, 0x0c, 0x0e, 0x01, 0x03, 0x05, 0x07, 0x09,
                   0x0b, 0x0d, 0x0f}));
  Bytes expected(36, 0);
  for (int i = 0; i < 9; ++i) expected[i] = static_cast<std::uint8_t>(i + 1);
  // Only byte 0 of each element is nonzero, so plane 0 holds 1..9 in order and the other three
  // planes stay zero.
  EXPECT_EQ(byte_encode(one_to_nine_u32(), 4), expected);
  Bytes r = random_bytes(37, 5);
  // With itemsize 1 there is a single plane, so the output equals the input.
  EXPECT_EQ(byte_encode(r, 1), r);
}

TEST(BitShuffle, ExactLayouts) {
  EXPECT_EQ(bit_encode(iota_bytes(16), 2),
            (Bytes{0x00, 0xaa, 0xcc, 0xf0, 0x00, 0x00, 0x00, 0x00, 0xff, 0xaa, 0xcc, 0xf0, 0x00,
                   0x00, 0x00, 0x00}));
  Bytes expected(36, 0);
  // Nine elements make one group of eight. Plane 0 takes bit 0 of 1..8, which is 1,0,1,0,1,0,1,0
  // from bit 0 upward, giving 0x55. Element 9 is past the group, so its first byte stays at offset
  // 32.
  expected[0] = 0x55, expected[1] = 0x66, expected[2] = 0x78, expected[3] = 0x80;
  expected[32] = 0x09;
  EXPECT_EQ(bit_encode(one_to_nine_u32(), 4), expected);
}

TEST(BitShuffle, FewerThanEightElementsUnchanged) {
  for (std::size_t c : {1u, 3u, 8u}) {
    // 7*c + c/2 bytes is seven whole items plus part of one, which is always fewer than eight
    // elements.
    Bytes r = random_bytes(7 * c + c / 2, 11);
    EXPECT_EQ(bit_shuffle::scratch_len(r.size(), c), 0u);
    EXPECT_EQ(bit_encode(r, c), r);
  }
}

TEST(BitShuffle, ItemSizeOneIsEightBitPlanes) {
  Bytes src = random_bytes(8 * 5, 3);
  Bytes out = bit_encode(src, 1);
  // With itemsize 1 and 40 bytes, G is 5 and plane q is the five bytes starting at q*5.
  for (std::size_t q = 0; q < 8; ++q)
    for (std::size_t g = 0; g < 5; ++g)
      for (std::size_t r = 0; r < 8; ++r)
        EXPECT_EQ((out[q * 5 + g] >> r) & 1, (src[8 * g + r] >> q) & 1);
}

// Lengths around the vector widths (16 groups) and ragged tails, every item
// size from 1 to 16 plus a few larger ones.
TEST(Shuffles, MatchDefinitionAndRoundTrip) {
  for (std::size_t c = 1; c <= 24; ++c) {
    for (std::size_t elems : {0u, 1u, 7u, 8u, 9u, 15u, 127u, 128u, 129u, 200u, 1031u}) {
      // A non-zero partial adds trailing bytes that do not form a whole item; the bit encoding
      // must leave them untouched.
      for (std::size_t partial : {std::size_t{0}, c / 2}) {
        std::size_t len = elems * c + partial;
        Bytes src = random_bytes(len, static_cast<std::uint32_t>(c * 1000 + elems));
        SCOPED_TRACE(testing::Message() << "itemsize " << c << " length " << len);

        Bytes bits = bit_encode(src, c);
        EXPECT_EQ(bits, bit_reference(src, c));
        EXPECT_EQ(bit_decode(bits, c), src);

        // The byte shuffle is only given whole items, so it is checked only when there is no
        // partial tail.
        if (partial == 0) {
          Bytes planes = byte_encode(src, c);
          for (std::size_t i = 0; i < elems; ++i)
            for (std::size_t e = 0; e < c; ++e) ASSERT_EQ(planes[e * elems + i], src[i * c + e]);
          Bytes back(len);
          byte_shuffle::unshuffle(planes, back, c, elems);
          EXPECT_EQ(back, src);
        }
      }
    }
  }
}

// Part of the items, read from the whole buffer's planes into a destination
// whose neighbours must stay untouched (the vector stores overlap the next
// item).
TEST(Shuffles, UnshufflePartWritesOnlyItsItems) {
  for (std::size_t c : {2u, 3u, 4u, 5u, 8u, 12u, 16u, 17u}) {
    const std::size_t elems = 300;
    Bytes src = random_bytes(elems * c, static_cast<std::uint32_t>(c));
    Bytes planes = byte_encode(src, c);
    for (auto [first, count] : {std::pair<std::size_t, std::size_t>{0, 300}, {0, 17}, {5, 16}, {283, 17},
                                {100, 33}, {299, 1}, {7, 0}}) {
      SCOPED_TRACE(testing::Message() << "itemsize " << c << " items " << first << " + " << count);
      // A guard of c bytes of 0xEE on each side of the count items catches any store outside their
      // range.
      Bytes dst(count * c + 2 * c, 0xEE);
      // Reads items first to first+count out of planes laid out for all 300 items, and writes them
      // into the middle of dst.
      byte_shuffle::unshuffle_part(planes, elems, first, std::span(dst).subspan(c, count * c), c, count);
      EXPECT_TRUE(std::all_of(dst.begin(), dst.begin() + c, [](std::uint8_t b) { return b == 0xEE; }));
      EXPECT_TRUE(std::equal(dst.begin() + c, dst.end() - c, src.begin() + first * c));
      EXPECT_TRUE(std::all_of(dst.end() - c, dst.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
  }
  Bytes planes(64), dst(64);
  // 4 + 5 items runs past the 8 held.
  EXPECT_THROW(byte_shuffle::unshuffle_part(planes, 8, 4, dst, 8, 5), error::Panic);
  // 9 items of 8 bytes need 72 plane bytes, but only 64 are given.
  EXPECT_THROW(byte_shuffle::unshuffle_part(planes, 9, 0, dst, 8, 1), error::Panic);
  // Two 8-byte items need 16 bytes of destination, but only 15 are given.
  EXPECT_THROW(byte_shuffle::unshuffle_part(planes, 8, 0, std::span(dst).first(15), 8, 2), error::Panic);
}

TEST(Shuffles, BrokenArgumentsPanic) {
  Bytes a(16), b(16), short_dst(15), scratch(16), small(8);
  // The DataPanic handler comes first, so a DataPanic fails the test even if the Panic handler
  // would also match it.
  try {
    bit_shuffle::encode_with(a, b, 0, scratch);
    FAIL();
  } catch (const error::DataPanic&) {
    FAIL() << "a broken invariant with the text of a data panic is not one";
  } catch (const error::Panic& p) {
    EXPECT_EQ(p.message(), "attempt to divide by zero");
  }
  EXPECT_THROW(bit_shuffle::decode_with(a, b, 0, scratch), error::Panic);
  EXPECT_THROW(bit_shuffle::encode_with(a, short_dst, 2, scratch), error::Panic);
  EXPECT_THROW(bit_shuffle::encode_with(a, b, 1, small), error::Panic);
  EXPECT_THROW(byte_shuffle::shuffle(a, short_dst, 2, 8), error::Panic);
  EXPECT_THROW(byte_shuffle::unshuffle(short_dst, a, 2, 8), error::Panic);
}

}  // namespace
}  // namespace qel::codec::filter

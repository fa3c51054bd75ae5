/*
 * Tests SubDtype, which presents one field of a struct-dtype storage as an array of its own. The
 * cases check the field's dtype and byte offset, whole and partial reads of an unaligned packed
 * field, and nested or sub-array fields keeping their dtype. They also check the error text for a
 * non-struct dtype, a missing field and a shaped struct, and that empty or malformed requests are
 * answered without the source being read.
 */
#include "ops/sub_dtype.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ops_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;
using ops::sub_dtype::SubDtype;
using K = dtype::DtypeScalarKind;

// Five bytes per item: an i8 at byte 0 and an i32 at byte 1, so the i32 never sits on a four-byte
// boundary.
dtype::Dtype packed_i8_i32() {
  return expect(dtype::Dtype::new_struct({{"a", 0, dtype::Dtype::scalar(K::I8)},
                                          {"b", 1, dtype::Dtype::scalar(K::I32)}},
                                         {}, 5, 1),
                "packed");
}

TEST(SubDtype, ReadsAFieldOfAPackedStructAtAnOddOffset) {
  std::vector<std::uint8_t> bytes;
  // Each item is v/10 as one byte followed by v's four bytes in host order; -20 gives the byte for
  // -2, then -20.
  for (std::int32_t v : {10, -20, 30, 40, 50, 60}) {
    bytes.push_back(static_cast<std::uint8_t>(v / 10));
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    bytes.insert(bytes.end(), b, b + 4);
  }
  auto src = plain_bytes(bytes, {2, 3}, packed_i8_i32());
  auto b = SubDtype::make(src, "b");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->dtype().display(), "i32");
  // The offset is where the i32 starts inside each five-byte item.
  EXPECT_EQ(b->offset(), 1);
  EXPECT_EQ(read_all<std::int32_t>(*b), (std::vector<std::int32_t>{10, -20, 30, 40, 50, 60}));
  // Rows 1..2 and columns 1..3 of the 2x3 array are items 4 and 5 in C order, so 50 and 60.
  EXPECT_EQ(read_as<std::int32_t>(*b, {{1, 2}, {1, 3}}), (std::vector<std::int32_t>{50, 60}));
  auto a = SubDtype::make(src, "a");
  EXPECT_EQ(read_all<std::int8_t>(*a), (std::vector<std::int8_t>{1, -2, 3, 4, 5, 6}));
}

TEST(SubDtype, NestedAndSubArrayFieldsKeepTheirDtype) {
  dtype::Dtype pair = dtype::Dtype::scalar(K::U16);
  expect(pair.set_shape(std::vector<std::uint16_t>{2}), "shape");
  // The inner struct holds a two-element u16 sub-array at byte 0 in four bytes; the outer puts a
  // u8 at 0 and the inner struct at 2, six bytes per item.
  auto inner = expect(dtype::Dtype::new_struct({{"p", 0, pair}}, {}, 4, 2), "inner");
  auto outer = expect(
      dtype::Dtype::new_struct({{"x", 0, dtype::Dtype::scalar(K::U8)}, {"in", 2, inner}}, {}, 6, 2),
      "outer");
  // On a little-endian host, item 0 is x=9, a padding byte, then p={1,2}; item 1 is x=8 and
  // p={3,4}.
  std::vector<std::uint8_t> bytes = {9, 0, 1, 0, 2, 0, 8, 0, 3, 0, 4, 0};
  auto src = plain_bytes(bytes, {2}, outer);
  auto in = expect(SubDtype::make(src, "in"), "in");
  EXPECT_EQ(in.dtype(), inner);
  // Two items of the inner struct read as u16 give four values, because each carries a two-element
  // sub-array.
  EXPECT_EQ(read_all<std::uint16_t>(in), (std::vector<std::uint16_t>{1, 2, 3, 4}));
}

TEST(SubDtype, Errors) {
  auto scalar = plain_of<K::I32>({1}, {1});
  auto r = SubDtype::make(scalar, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::UnsupportedDtype);
  EXPECT_EQ(r.error().message(), "dtype i32 does not have a field named 'x'");

  auto st = packed_i8_i32();
  // Lookup is by exact name, so "B" does not find field "b".
  auto missing = SubDtype::make(plain_bytes(std::vector<std::uint8_t>(5), {1}, st), "B");
  EXPECT_EQ(missing.error().message(), "dtype " + st.display() + " does not have a field named 'B'");

  dtype::Dtype shaped = st;
  // A shape of [2] makes each item two packed structs, ten bytes, and such a dtype is refused.
  expect(shaped.set_shape(std::vector<std::uint16_t>{2}), "shape");
  auto sub = SubDtype::make(plain_bytes(std::vector<std::uint8_t>(10), {1}, shaped), "a");
  EXPECT_EQ(sub.error().message(),
            "Can only take sub-field of a struct dtype with non-custom shape, but got dtype " +
                shaped.display());
}

TEST(SubDtype, EmptyRequestsDoNotReadTheSourceAndBadOnesAreRefused) {
  std::shared_ptr<int> reads;
  auto src = with_layout(plain_bytes(std::vector<std::uint8_t>(15), {3}, packed_i8_i32()), {3},
                         {storage::params::BlockShapeTag::Any}, &reads);
  auto b = expect(SubDtype::make(src, "b"), "b");
  codec::ReadContext ctx;
  alignas(8) std::uint8_t buf[64];
  // An empty range with a zero-length buffer succeeds and must not reach the source.
  EXPECT_TRUE(b.read_data(std::vector<Range>{{1, 1}}, {buf, 0}, ctx).has_value());
  EXPECT_EQ(*reads, 0);
  auto msg = [&](std::vector<Range> region, std::size_t len, std::size_t off = 0) {
    auto s = b.read_data(region, {buf + off, len}, ctx);
    return s ? std::string("ok") : s.error().message();
  };
  // The range is checked against shape [3] and fails before anything is read.
  EXPECT_EQ(msg({{0, 4}}, 16), "Index range 0..4 out of bounds for shape [3] at dimension 0");
  // Two i32 items need 8 bytes, so 10 is refused.
  EXPECT_EQ(msg({{0, 2}}, 10),
            "Unexpected buffer size 10 requested index [0..2] with dtype i32 (required size: 8)");
  // buf is 8-aligned, so one byte past it breaks the 4-byte alignment an i32 output needs.
  EXPECT_EQ(msg({{0, 2}}, 8, 1), "Buffer pointer is not aligned to required alignment 4 for dtype i32");
  // None of the refused requests reached the source either.
  EXPECT_EQ(*reads, 0);
}

}  // namespace

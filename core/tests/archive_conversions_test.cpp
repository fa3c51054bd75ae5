/*
 * Tests of the conversions between archive dtype and filter records and their in-memory forms.
 * dtype_from_proto refuses a record at the first check it fails, in a fixed order. dtype_to_proto
 * followed by dtype_from_proto gives back an equal Dtype. filters_from_proto keeps the order of
 * its records and refuses an unknown one. The helpers build records: scalar from a kind number,
 * itemsize, alignment, an optional shape and an endianness of 1 unless given; record_struct from
 * fields, itemsize and alignment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/schema/conversions.hpp"

namespace qel::archive::schema::conversions {
namespace {

using dtype::Dtype;
using dtype::DtypeField;
using dtype::DtypeScalarKind;

v1::Dtype scalar(std::int32_t kind, std::uint32_t itemsize, std::uint32_t alignment,
                 std::vector<std::uint32_t> shape = {}, std::int32_t endianness = 1) {
  v1::Dtype d;
  d.kind = v1::DtypeScalar{kind, endianness};
  d.itemsize = itemsize;
  d.alignment = alignment;
  d.shape = std::move(shape);
  return d;
}

v1::Dtype record_struct(std::vector<v1::DtypeStructField> fields, std::uint32_t itemsize,
                        std::uint32_t alignment) {
  v1::Dtype d;
  d.kind = v1::DtypeStruct{std::move(fields)};
  d.itemsize = itemsize;
  d.alignment = alignment;
  return d;
}

struct Case {
  const char* what;
  v1::Dtype record;
  ErrorKind kind;
  std::string message;
};

// Shape limits: nine entries are refused as too many dimensions before any element count is taken.
// One entry of 65536, or a product of 65536, overflows, while 255×257=65535 passes that test and
// fails next on the missing kind. A scalar with a shape takes at most four axes, a check made
// after the itemsize match.
TEST(DtypeFromProto, RefusalsInTestOrder) {
  v1::Dtype no_kind;
  no_kind.alignment = 1;
  no_kind.itemsize = 1;
  // Copies d, applies fn to the copy and returns it, so one base record yields variants that each
  // differ in a single field.
  auto with = [](v1::Dtype d, auto fn) {
    fn(d);
    return d;
  };
  // The records follow the order of the converter's checks. Alignment comes first: 0, 3 (not a
  // power of two) and 65536 are refused. The itemsize record has no kind yet fails on its
  // itemsize, so itemsize is tested before kind. For i32 with shape [0], itemsize 4 fails the
  // itemsize match (expected 4×0=0), and only itemsize 0 reaches the zero-element check. f64 with
  // shape [3] expects 8×3=24.
  const std::vector<Case> cases = {
      {"alignment 0", scalar(5, 1, 0), ErrorKind::InvalidArchive, "invalid dtype alignment: 0"},
      {"alignment 3", scalar(5, 1, 3), ErrorKind::InvalidArchive, "invalid dtype alignment: 3"},
      {"alignment 65536", scalar(5, 1, 65536), ErrorKind::InvalidArchive,
       "invalid dtype alignment: 65536"},
      {"itemsize 65536", with(no_kind, [](auto& d) { d.itemsize = 65536; }),
       ErrorKind::InvalidArchive, "dtype itemsize exceeds maximum supported itemsize: 65536"},
      {"nine shape entries", scalar(5, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}),
       ErrorKind::TooManyDimensions, "Too many dimensions: 9 (max=8)"},
      {"shape entry 65536", scalar(5, 1, 1, {65536}), ErrorKind::InvalidArchive,
       "dtype shape has too many elements (size overflow)"},
      {"shape product 65536", scalar(5, 1, 1, {256, 256}), ErrorKind::InvalidArchive,
       "dtype shape has too many elements (size overflow)"},
      {"no kind", no_kind, ErrorKind::InvalidArchive,
       "dtype kind is missing (not a scalar or struct)"},
      {"shape product 65535 passes the product test",
       with(no_kind, [](auto& d) { d.shape = {255, 257}; }), ErrorKind::InvalidArchive,
       "dtype kind is missing (not a scalar or struct)"},
      {"kind 0", scalar(0, 1, 1), ErrorKind::InvalidArchive, "unknown dtype scalar kind (unspecified)"},
      {"kind 15", scalar(15, 1, 1), ErrorKind::InvalidArchive,
       "unknown dtype scalar kind (unspecified)"},
      {"kind -1", scalar(-1, 1, 1), ErrorKind::InvalidArchive,
       "unknown dtype scalar kind (unspecified)"},
      {"big endian", scalar(5, 1, 1, {}, 2), ErrorKind::InvalidArchive,
       "big-endian dtypes are not supported"},
      {"endianness 0", scalar(5, 1, 1, {}, 0), ErrorKind::InvalidArchive,
       "unknown dtype endianness (not little or big)"},
      {"i32 alignment 8", scalar(3, 4, 8), ErrorKind::InvalidArchive,
       "dtype alignment 8 does not match expected alignment 4 for scalar kind I32"},
      {"f64 [3] itemsize 16", scalar(11, 16, 8, {3}), ErrorKind::InvalidArchive,
       "dtype itemsize 16 does not match expected itemsize 24 for scalar kind F64 with shape size 3"},
      {"i32 [0] itemsize 0", scalar(3, 0, 4, {0}), ErrorKind::InvalidArchive,
       "invalid dtype shape: Dtype shape has zero elements"},
      {"i32 [0] itemsize 4", scalar(3, 4, 4, {0}), ErrorKind::InvalidArchive,
       "dtype itemsize 4 does not match expected itemsize 0 for scalar kind I32 with shape size 0"},
      {"u8 with five axes", scalar(5, 1, 1, {1, 1, 1, 1, 1}), ErrorKind::InvalidArchive,
       "invalid dtype shape: Dtype shape length exceeds the maximum supported dim number 4"},
      {"struct bad layout",
       record_struct({{"a", 0, scalar(5, 1, 1)}, {"b", 2, scalar(7, 4, 4)}}, 6, 4),
       ErrorKind::InvalidArchive, "invalid dtype: field offsets are not in a valid packed or aligned layout"},
      {"field offset 70000 without dtype", record_struct({{"a", 70000, std::nullopt}}, 1, 1),
       ErrorKind::InvalidArchive, "dtype struct field offset exceeds maximum supported offset"},
      {"field without dtype", record_struct({{"a", 0, std::nullopt}}, 1, 1),
       ErrorKind::InvalidArchive, "dtype struct field is missing dtype"},
      {"nested field dtype without kind, unwrapped",
       record_struct({{"a", 0, record_struct({{"b", 0, no_kind}}, 1, 1)}}, 1, 1),
       ErrorKind::InvalidArchive, "dtype kind is missing (not a scalar or struct)"},
      {"field running past the element",
       record_struct({{"a", 0, scalar(7, 4, 4)}, {"b", 65532, scalar(7, 4, 4)}}, 4, 4),
       ErrorKind::InvalidArchive,
       "invalid dtype: field offsets are not in a valid packed or aligned layout"},
  };
  for (const auto& tc : cases) {
    auto r = dtype_from_proto(tc.record);
    ASSERT_FALSE(r) << tc.what;
    EXPECT_EQ(r.error().kind(), tc.kind) << tc.what;
    // A nested field's error keeps its own message, unwrapped. A field offset is range-checked
    // (70000) before a missing dtype is noticed, and a field at 65532 with size 4 ends past a
    // 4-byte element.
    EXPECT_EQ(r.error().message(), tc.message) << tc.what;
  }
}

TEST(DtypeFromProto, Accepted) {
  // Kind 12 with shape 2×3 is ComplexF32, and 48 is 6 elements of 8 bytes each.
  auto c = dtype_from_proto(scalar(12, 48, 4, {2, 3}));
  ASSERT_TRUE(c) << c.error().message();
  Dtype expected = Dtype::scalar(DtypeScalarKind::ComplexF32);
  ASSERT_TRUE(expected.set_shape(std::vector<std::uint16_t>{2, 3}));
  EXPECT_EQ(*c, expected);
  EXPECT_EQ(c->itemsize(), 48);

  // Field b at offset 4 with struct alignment 4 and itemsize 8 forms the aligned layout; at offset
  // 1 with itemsize 5 and alignment 1 it forms the packed one.
  auto aligned = dtype_from_proto(record_struct({{"a", 0, scalar(5, 1, 1)}, {"b", 4, scalar(7, 4, 4)}}, 8, 4));
  ASSERT_TRUE(aligned);
  EXPECT_TRUE(aligned->is_aligned_struct());
  auto packed = dtype_from_proto(record_struct({{"a", 0, scalar(5, 1, 1)}, {"b", 1, scalar(7, 4, 4)}}, 5, 1));
  ASSERT_TRUE(packed);
  EXPECT_TRUE(packed->is_struct() && !packed->is_aligned_struct());
  // An empty struct of itemsize 0 and a struct with two fields of the same name are both accepted.
  EXPECT_TRUE(dtype_from_proto(record_struct({}, 0, 1)));
  EXPECT_TRUE(dtype_from_proto(record_struct({{"a", 0, scalar(5, 1, 1)}, {"a", 1, scalar(5, 1, 1)}}, 2, 1)));
  // 32768 passes the alignment test (and fails later on the scalar's natural alignment).
  auto big = dtype_from_proto(scalar(5, 1, 32768));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "dtype alignment 32768 does not match expected alignment 1 for scalar kind U8");
}

TEST(DtypeToProto, RoundTrips) {
  std::vector<Dtype> dtypes;
  for (auto k : dtype::ALL_SCALAR_KINDS) dtypes.push_back(Dtype::scalar(k));
  Dtype sub = Dtype::scalar(DtypeScalarKind::F64);
  ASSERT_TRUE(sub.set_shape(std::vector<std::uint16_t>{2, 3}));
  dtypes.push_back(sub);
  // inner's itemsize 56 is x padded to y's offset 8, plus 48 for y's 2×3 f64. outer packs p and
  // inner into 1+56=57 bytes and repeats that 3 times.
  auto inner = Dtype::new_struct({{"x", 0, Dtype::scalar(DtypeScalarKind::U8)},
                                  {"y", 8, sub}},
                                 std::vector<std::uint16_t>{}, 56, 8);
  ASSERT_TRUE(inner) << inner.error().message();
  dtypes.push_back(*inner);
  auto outer = Dtype::new_struct({{"p", 0, Dtype::scalar(DtypeScalarKind::Bool)},
                                  {"q", 1, *inner}},
                                 std::vector<std::uint16_t>{3}, 3 * 57, 1);
  ASSERT_TRUE(outer) << outer.error().message();
  dtypes.push_back(*outer);
  for (const auto& d : dtypes) {
    v1::Dtype record = dtype_to_proto(d);
    if (d.is_scalar()) {
      // Records made from scalars carry endianness 1, the same value the scalar helper uses by
      // default.
      EXPECT_EQ(std::get<v1::DtypeScalar>(*record.kind).endianness, 1);
    }
    auto back = dtype_from_proto(record);
    ASSERT_TRUE(back) << d.debug() << ": " << back.error().message();
    EXPECT_EQ(*back, d) << d.debug();
  }
}

}  // namespace
}  // namespace qel::archive::schema::conversions

namespace qel::archive::schema::conversions {
namespace {

TEST(FilterRecords, ConvertInOrder) {
  using codec::filter::Filter;
  std::vector<v1::Filter> records = {filter_to_proto(Filter::BitShuffle),
                                     filter_to_proto(Filter::ByteShuffle)};
  EXPECT_EQ(records[0].kind, v1::Filter::Kind::BitShuffle);
  auto back = filters_from_proto(records);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<Filter>{Filter::BitShuffle, Filter::ByteShuffle}));
  // A default-built record, appended after two valid ones, makes the whole list fail with
  // InvalidArchive.
  records.push_back(v1::Filter{});
  auto bad = filters_from_proto(records);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidArchive);
  EXPECT_EQ(bad.error().message(), "unknown filter in header");
}

}  // namespace
}  // namespace qel::archive::schema::conversions

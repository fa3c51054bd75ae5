/*
 * Tests Dtype: scalar kinds, struct layouts, sub-array shapes, text forms and equality, plus the
 * visitor that maps a runtime scalar kind to its compile-time element type. A scalar's itemsize is
 * its kind's size times the product of its shape. A struct's itemsize is checked against the
 * packed or aligned layout its fields imply. Both set_shape and new_struct refuse shapes that
 * overflow 16 bits, contain zero or have more than four extents. Refusals are InvalidArgument
 * errors whose messages the tests compare exactly through error_of.
 */
#include "dtype.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "element_type.hpp"
#include "panic_util.hpp"

namespace qel::dtype {
namespace {

using K = DtypeScalarKind;

Dtype s(K k) { return Dtype::scalar(k); }

std::vector<DtypeField> fields(std::initializer_list<std::pair<std::uint16_t, Dtype>> items) {
  std::vector<DtypeField> out;
  // Fields are named a, b, c and so on in order, which keeps the names distinct.
  char name = 'a';
  for (const auto& [offset, d] : items) out.push_back({std::string(1, name++), offset, d});
  return out;
}

std::string error_of(const Result<Dtype>& r) {
  // Success returns "<ok>", which no expected message equals, so an unexpected success fails the
  // comparison with a readable value.
  if (r) return "<ok>";
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
  return r.error().message();
}

std::string error_of(const Status& r) {
  if (r) return "<ok>";
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
  return r.error().message();
}

TEST(DtypeScalarKind, Table) {
  struct Row {
    K kind;
    const char* debug;
    const char* display;
    std::uint16_t size;
    Alignment align;
  };
  const Row rows[] = {
      {K::I8, "I8", "i8", 1, 1},
      {K::I16, "I16", "i16", 2, 2},
      {K::I32, "I32", "i32", 4, 4},
      {K::I64, "I64", "i64", 8, 8},
      {K::U8, "U8", "u8", 1, 1},
      {K::U16, "U16", "u16", 2, 2},
      {K::U32, "U32", "u32", 4, 4},
      {K::U64, "U64", "u64", 8, 8},
      {K::F16, "F16", "f16", 2, 2},
      {K::F32, "F32", "f32", 4, 4},
      {K::F64, "F64", "f64", 8, 8},
      {K::ComplexF32, "ComplexF32", "Complex<f32>", 8, 4},
      {K::ComplexF64, "ComplexF64", "Complex<f64>", 16, 8},
      {K::Bool, "Bool", "bool", 1, 1},
  };
  // The row index is the kind's code, so the rows must stay in code order; kind_from_code(14), one
  // past the last code, is refused below.
  for (std::size_t code = 0; code < std::size(rows); ++code) {
    const Row& r = rows[code];
    SCOPED_TRACE(r.debug);
    EXPECT_EQ(kind_code(r.kind), code);
    EXPECT_EQ(ALL_SCALAR_KINDS[code], r.kind);
    EXPECT_EQ(kind_from_code(static_cast<std::uint8_t>(code)), r.kind);
    EXPECT_EQ(kind_debug_name(r.kind), r.debug);
    Dtype d = s(r.kind);
    EXPECT_EQ(d.display(), r.display);
    EXPECT_EQ(d.itemsize(), r.size);
    EXPECT_EQ(d.alignment(), r.align);
    EXPECT_TRUE(d.is_scalar());
    EXPECT_EQ(d.scalar_kind(), r.kind);
  }
  EXPECT_EQ(kind_from_code(14), std::nullopt);
}

TEST(Dtype, DisplayUsesShortNameOnlyForDefaultScalars) {
  EXPECT_EQ(s(K::F32).display(), "f32");
  // Only the default layout with no shape gets the short name; alignment 8 on an f32 switches to
  // the long form.
  EXPECT_EQ(Dtype::scalar_with_layout(K::F32, 4, 8).display(),
            "Dtype::Scalar { scalar: F32, shape: [], itemsize: 4, alignment: 8 }");
  Dtype sub = s(K::F32);
  ASSERT_TRUE(sub.set_shape(std::vector<std::uint16_t>{2}));
  // Shape [2] doubles the itemsize to 8 but leaves the alignment at the element's 4.
  EXPECT_EQ(sub.display(), "Dtype::Scalar { scalar: F32, shape: [2], itemsize: 8, alignment: 4 }");
  Dtype f64 = s(K::F64);
  ASSERT_TRUE(f64.set_shape(std::vector<std::uint16_t>{2, 3}));
  EXPECT_EQ(f64.debug(), "Dtype::Scalar { scalar: F64, shape: [2, 3], itemsize: 48, alignment: 8 }");
  EXPECT_EQ(util::fmt::format("dtype {}", s(K::ComplexF64)), "dtype Complex<f64>");
}

TEST(Dtype, StructDebugForm) {
  std::vector<DtypeField> f{{"a\"b", 0, s(K::I32)}, {"c", 4, s(K::U8)}};
  auto d = Dtype::new_struct(std::move(f), {}, 8, 4);
  ASSERT_TRUE(d);
  // The quote inside the field name is escaped within the quoted name.
  EXPECT_EQ(d->display(),
            "Dtype::Scalar { fields: [(\"a\\\"b\", 0, Dtype::Scalar { scalar: I32, shape: [], itemsize: 4, "
            "alignment: 4 }), (\"c\", 4, Dtype::Scalar { scalar: U8, shape: [], itemsize: 1, alignment: 1 "
            "})], shape: [], itemsize: 8, alignment: 4 }");
  auto empty = Dtype::new_struct({}, {}, 0, 1);
  ASSERT_TRUE(empty);
  // An empty struct with itemsize 0 is accepted here; check_itemsize_nonzero refuses it later.
  EXPECT_EQ(empty->debug(), "Dtype::Scalar { fields: [], shape: [], itemsize: 0, alignment: 1 }");
}

TEST(Dtype, NewStructLayouts) {
  struct Case {
    const char* what;
    std::vector<DtypeField> fields;
    std::vector<std::uint16_t> shape;
    std::uint16_t itemsize;
    Alignment align;
    const char* expect;  // "aligned", "packed" or the error message
  };
  const std::string bad = std::string(BAD_LAYOUT_MSG);
  // For tail padding, the u8 ends at 5 and alignment 4 rounds the size to 8. The sub-array rows
  // have 16 bytes per element: 48 is 3 × 16, 40 is not a multiple of 3, and 45 is a multiple of 3
  // but gives 15-byte elements the fields do not fit. With [300, 300, 0], the product reaches
  // 90000, past 65535, before the zero is seen. A single u8 satisfies both forms and reports as
  // aligned.
  Case cases[] = {
      {"aligned i32,f64", fields({{0, s(K::I32)}, {8, s(K::F64)}}), {}, 16, 8, "aligned"},
      {"packed i32,f64", fields({{0, s(K::I32)}, {4, s(K::F64)}}), {}, 12, 1, "packed"},
      {"packed offsets, alignment 8", fields({{0, s(K::I32)}, {4, s(K::F64)}}), {}, 12, 8, bad.c_str()},
      {"tail padding", fields({{0, s(K::I32)}, {4, s(K::U8)}}), {}, 8, 4, "aligned"},
      {"sub-array 48", fields({{0, s(K::I32)}, {8, s(K::F64)}}), {3}, 48, 8, "aligned"},
      {"sub-array 40", fields({{0, s(K::I32)}, {8, s(K::F64)}}), {3}, 40, 8,
       "Dtype itemsize is not a multiple of the shape product"},
      {"sub-array 45", fields({{0, s(K::I32)}, {8, s(K::F64)}}), {3}, 45, 8, bad.c_str()},
      {"overflow before zero", {}, {300, 300, 0}, 0, 1, "Dtype shape overflow"},
      {"zero stops overflow", {}, {300, 0, 300}, 0, 1, "Dtype shape has zero elements"},
      {"five extents", {}, {1, 1, 1, 1, 1}, 0, 1,
       "Dtype shape length exceeds the maximum supported dim number 4"},
      {"no fields", {}, {}, 0, 1, "aligned"},
      {"no fields, size 1", {}, {}, 1, 1, bad.c_str()},
      {"no fields, alignment 2", {}, {}, 0, 2, bad.c_str()},
      {"single u8 as packed and aligned", fields({{0, s(K::U8)}}), {}, 1, 1, "aligned"},
      {"alignment 0", fields({{0, s(K::U8)}}), {}, 1, 0, bad.c_str()},
      {"empty and repeated names", {{"", 0, s(K::U8)}, {"", 1, s(K::U8)}}, {}, 2, 1, "aligned"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Dtype::new_struct(std::move(c.fields), c.shape, c.itemsize, c.align);
    std::string want = c.expect;
    // Success rows also check that the struct's itemsize, alignment and shape length come back
    // exactly as given.
    if (want == "aligned" || want == "packed") {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(r->is_struct());
      EXPECT_EQ(r->is_aligned_struct(), want == "aligned");
      EXPECT_EQ(r->itemsize(), c.itemsize);
      EXPECT_EQ(r->alignment(), c.align);
      EXPECT_EQ(r->shape().size(), c.shape.size());
    } else {
      EXPECT_EQ(error_of(r), want);
    }
  }
}

TEST(Dtype, NestedStructs) {
  // A u8 at 0 and an f32 at 4 give 8 bytes with alignment 4.
  auto inner = Dtype::new_struct(fields({{0, s(K::U8)}, {4, s(K::F32)}}), {}, 8, 4);
  ASSERT_TRUE(inner);
  auto outer = Dtype::new_struct(fields({{0, s(K::U16)}, {4, *inner}}), {2}, 24, 4);
  ASSERT_TRUE(outer) << outer.error().message();
  EXPECT_EQ(outer->fields()[1].dtype, *inner);
  // The u16 at 0 and the inner struct at 4 end at 12, the per-element size; shape [2] makes the
  // itemsize 24.
  EXPECT_EQ(outer->base_itemsize(), 12);
}

// A layout whose running end passes 65535 must be refused, not wrap around to
// a small offset that happens to match.
TEST(Dtype, LayoutWalkDoesNotWrap) {
  Dtype big = s(K::U8);
  ASSERT_TRUE(big.set_shape(std::vector<std::uint16_t>{65535}));
  // 65535 is the largest itemsize a 16-bit field holds.
  ASSERT_EQ(big.itemsize(), 65535);
  // 65535 + 1 wraps to 0 in 16 bits, so a third field at offset 0 and a
  // claimed total of 1 would otherwise match.
  auto wrapped = Dtype::new_struct({{"a", 0, big}, {"b", 65535, s(K::U8)}, {"c", 0, s(K::U8)}}, {},
                                   1, 1);
  EXPECT_EQ(error_of(wrapped), BAD_LAYOUT_MSG);
  auto two = Dtype::new_struct({{"a", 0, big}, {"b", 65535, s(K::U8)}}, {}, 0, 1);
  EXPECT_EQ(error_of(two), BAD_LAYOUT_MSG);
  // Aligned: a u16 after 65535 bytes would be placed at 65536.
  auto aligned = Dtype::new_struct({{"a", 0, big}, {"b", 0, s(K::U16)}}, {}, 2, 2);
  EXPECT_EQ(error_of(aligned), BAD_LAYOUT_MSG);
  // The largest layout that fits still passes.
  auto fits = Dtype::new_struct({{"a", 0, big}}, {}, 65535, 1);
  EXPECT_TRUE(fits);
}

TEST(Dtype, SetShape) {
  Dtype d = s(K::I32);
  ASSERT_TRUE(d.set_shape(std::vector<std::uint16_t>{3}));
  EXPECT_EQ(d.itemsize(), 12);
  // An empty shape restores the bare scalar, equal to a fresh one.
  ASSERT_TRUE(d.set_shape(std::vector<std::uint16_t>{}));
  EXPECT_EQ(d.itemsize(), 4);
  EXPECT_EQ(d, s(K::I32));
  ASSERT_TRUE(d.set_shape(std::vector<std::uint16_t>{3}));
  ASSERT_TRUE(d.set_shape(std::vector<std::uint16_t>{2, 2}));
  // A new shape replaces the old one rather than multiplying it: [2, 2] gives 4 × 4 = 16, not 48.
  EXPECT_EQ(d.itemsize(), 16);

  struct Case {
    std::vector<std::uint16_t> shape;
    const char* message;
  };
  // [20000, 4] already holds 80000 elements, and [10000] of f64 is 80000 bytes; both pass 65535.
  const Case refused[] = {
      {{20000, 4}, "Dtype shape overflow"},
      {{10000}, "Dtype shape overflow"},  // 80000 bytes
      {{300, 300, 0}, "Dtype shape overflow"},
      {{300, 0, 300}, "Dtype shape has zero elements"},
      {{1, 1, 1, 1, 1}, "Dtype shape length exceeds the maximum supported dim number 4"},
  };
  for (const Case& c : refused) {
    Dtype f = s(K::F64);
    ASSERT_TRUE(f.set_shape(std::vector<std::uint16_t>{2}));
    EXPECT_EQ(error_of(f.set_shape(c.shape)), c.message);
    // A refused shape leaves the dtype exactly as it was.
    EXPECT_EQ(f.itemsize(), 16);  // unchanged
    EXPECT_EQ(f.shape().debug(), "[2]");
  }
}

TEST(Dtype, SetShapeKeepsStructParts) {
  auto d = Dtype::new_struct(fields({{0, s(K::I32)}, {4, s(K::U8)}}), {}, 8, 4);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->set_shape(std::vector<std::uint16_t>{2, 3}));
  // The 8-byte struct times 6 elements gives 48, with the alignment, aligned flag and fields
  // carried over.
  EXPECT_EQ(d->itemsize(), 48);
  EXPECT_EQ(d->alignment(), 4);
  EXPECT_TRUE(d->is_aligned_struct());
  EXPECT_EQ(d->fields().size(), 2u);
}

TEST(Dtype, Equality) {
  auto packed = Dtype::new_struct(fields({{0, s(K::U8)}}), {}, 1, 1);
  ASSERT_TRUE(packed);
  auto copy = *packed;
  EXPECT_EQ(copy, *packed);
  EXPECT_NE(s(K::I32), s(K::U32));
  // Layout takes part in equality: the same kind with alignment 8 differs from the default.
  EXPECT_NE(s(K::F32), Dtype::scalar_with_layout(K::F32, 4, 8));
  auto renamed = Dtype::new_struct({{"z", 0, s(K::U8)}}, {}, 1, 1);
  // Field names are compared, not just offsets and types.
  EXPECT_NE(*renamed, *packed);
  auto other_type = Dtype::new_struct(fields({{0, s(K::I8)}}), {}, 1, 1);
  EXPECT_NE(*other_type, *packed);
  // A struct never equals a scalar of the same size.
  EXPECT_NE(*packed, s(K::U8));
}

TEST(Dtype, ZeroItemsizeIsRefusedByTheCheck) {
  auto empty = Dtype::new_struct({}, {}, 0, 1);
  ASSERT_TRUE(empty);
  // new_struct permits itemsize 0, but this check refuses it and names the dtype in its message.
  auto st = check_itemsize_nonzero(*empty);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), ErrorKind::InvalidArgument);
  EXPECT_EQ(st.error().message(),
            "dtype Dtype::Scalar { fields: [], shape: [], itemsize: 0, alignment: 1 } has item size 0; "
            "zero-sized elements are not supported");
  // Every scalar kind has a nonzero size.
  for (K k : ALL_SCALAR_KINDS) EXPECT_TRUE(check_itemsize_nonzero(s(k)));
}

}  // namespace
}  // namespace qel::dtype

namespace qel::element_type {
namespace {

TEST(ElementType, VisitReachesTheMatchingInstantiation) {
  for (auto kind : dtype::ALL_SCALAR_KINDS) {
    // The lambda is instantiated with the kind as a template argument; matching
    // Dtype::scalar(kind) shows the runtime kind reached the right instantiation.
    auto got = visit_scalar_kind(kind, []<dtype::DtypeScalarKind K>() { return Ty<K>::dtype(); });
    EXPECT_EQ(got, dtype::Dtype::scalar(kind));
  }
}

}  // namespace
}  // namespace qel::element_type

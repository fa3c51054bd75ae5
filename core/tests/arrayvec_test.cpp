/*
 * Tests the fixed-capacity ArrayVec and the dimension types built on it. Capacity and bounds
 * failures are caught through panic_message, and value semantics and formatting are pinned with
 * small examples.
 */
#include "util/arrayvec.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "dimension.hpp"
#include "panic_util.hpp"

namespace qel {
namespace {

using testing::panic_message;
using util::ArrayVec;

TEST(ArrayVec, CollectUpToCapacity) {
  std::vector<int> eight{1, 2, 3, 4, 5, 6, 7, 8};
  auto v = ArrayVec<int, 8>::from_iter(eight);
  EXPECT_EQ(v.size(), 8u);
  EXPECT_EQ(v[7], 8);

  std::vector<int> nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
  // from_iter, from_slice and extend share one capacity message, and a failed extend leaves the
  // vector at its eight items.
  EXPECT_EQ(panic_message([&] { ArrayVec<int, 8>::from_iter(nine); }),
            "ArrayVec: capacity exceeded in extend/from_iter");
  EXPECT_EQ(panic_message([&] { ArrayVec<int, 8>::from_slice(nine); }),
            "ArrayVec: capacity exceeded in extend/from_iter");
  EXPECT_EQ(panic_message([&] { v.extend(std::vector<int>{9}); }),
            "ArrayVec: capacity exceeded in extend/from_iter");
  EXPECT_EQ(v.size(), 8u);
}

TEST(ArrayVec, PushOnFullVectorIsAnAssertion) {
  ArrayVec<std::uint8_t, 2> v{1, 2};
  // push on a full vector fails an assertion, while try_push reports the same case by returning
  // false.
  EXPECT_NE(panic_message([&] { v.push(3); }).find("assertion failed"), std::string::npos);
  EXPECT_FALSE(v.try_push(3));
}

TEST(ArrayVec, Insert) {
  ArrayVec<int, 4> v{1, 3};
  v.insert(1, 2);
  v.insert(3, 4);  // at len: appends
  EXPECT_EQ(v, (ArrayVec<int, 4>{1, 2, 3, 4}));

  ArrayVec<int, 4> w{1, 2};
  // Inserting at index 3 into length 2 is refused even though capacity remains.
  EXPECT_EQ(panic_message([&] { w.insert(3, 9); }),
            "ArrayVec::insert: index 3 is out of bounds in vector of length 2");
  // The bounds check comes before the capacity check.
  EXPECT_EQ(panic_message([&] { v.insert(5, 9); }),
            "ArrayVec::insert: index 5 is out of bounds in vector of length 4");
  // At a valid index on a full vector the capacity assertion fires; none of the failed inserts
  // changes v.
  EXPECT_NE(panic_message([&] { v.insert(0, 9); }).find("assertion failed"), std::string::npos);
  EXPECT_EQ(v, (ArrayVec<int, 4>{1, 2, 3, 4}));
}

TEST(ArrayVec, RemovePopAndIndexing) {
  ArrayVec<int, 4> v{1, 2, 3};
  EXPECT_EQ(v.remove(0), 1);
  EXPECT_EQ(v.pop(), 3);
  EXPECT_EQ(v, (ArrayVec<int, 4>{2}));
  // Index 1 is past the single live item and panics even though capacity is 4.
  EXPECT_NE(panic_message([&] { (void)v[1]; }), "<no panic>");
}

TEST(ArrayVec, DebugForm) {
  // Every element type prints as a bracketed, comma-separated list, and format uses the same form.
  EXPECT_EQ((ArrayVec<std::uint64_t, 8>{}).debug(), "[]");
  EXPECT_EQ((ArrayVec<std::uint64_t, 8>{5}).debug(), "[5]");
  EXPECT_EQ((ArrayVec<std::uint32_t, 8>{2, 3}).debug(), "[2, 3]");
  EXPECT_EQ((ArrayVec<std::uint8_t, 4>{0, 1}).debug(), "[0, 1]");
  EXPECT_EQ(util::fmt::format("shape {}", ArrayVec<std::uint64_t, 8>{2, 3}), "shape [2, 3]");
}

TEST(ArrayVec, CopiesAreValues) {
  ArrayVec<int, 4> a{1, 2};
  ArrayVec<int, 4> b = a;
  b[0] = 7;
  EXPECT_EQ(a[0], 1);
  // Equality looks only at live items.
  ArrayVec<int, 4> c{1, 2, 3};
  c.pop();
  EXPECT_EQ(a, c);
}

TEST(DimDyn, AtMostEightAxes) {
  std::vector<std::uint64_t> nine(9, 1);
  // Nine axes exceed the limit of eight.
  EXPECT_EQ(panic_message([&] { dimension::DimDyn::from(nine); }),
            "cannot create DimDyn with ndim 9: exceeds NDIM_MAX (8)");
  std::vector<std::uint64_t> eight(8, 2);
  auto d = dimension::DimDyn::from(eight);
  EXPECT_EQ(d.ndim(), 8u);
  // Eight axes of 2 give 2^8 = 256 elements, and zero axes give the empty product 1. For 2^32 ×
  // 2^32 = 2^64 the count does not fit 64 bits, so the result is nullopt.
  EXPECT_EQ(d.checked_num_elements(), 256u);
  EXPECT_EQ(dimension::DimDyn{}.checked_num_elements(), 1u);
  EXPECT_EQ((dimension::DimDyn{1ull << 32, 1ull << 32}).checked_num_elements(), std::nullopt);
}

TEST(Region, DisplayAndExtent) {
  dimension::Region r{{0, 2}, {3, 1}};
  // Ranges print half-open as start..end, and the reversed range 3..1 gives extent 0 rather than a
  // wrapped value.
  EXPECT_EQ(r.debug(), "[0..2, 3..1]");
  EXPECT_EQ(dimension::region_extent(r), (dimension::DimDyn{2, 0}));
  EXPECT_EQ(dimension::full_region(dimension::DimDyn{4, 5}).debug(), "[0..4, 0..5]");
}

}  // namespace
}  // namespace qel

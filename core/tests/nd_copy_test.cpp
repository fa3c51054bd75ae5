/*
 * Checks `nd_copy`, which copies a box of items between byte buffers using signed per-axis byte
 * strides, against an element-by-element reference copy. It also checks how many trailing axes
 * `merge_contiguous_trailing_axes` folds into one run, the 32-bit strides from
 * `row_major_block_strides`, and the panic raised when a stride list's length differs from the
 * shape's. Each case fills the whole output buffer beforehand, so a byte written outside the box
 * shows up as a mismatch.
 */
#include "util/nd_copy.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "panic_util.hpp"

namespace qel::util::nd_copy {
namespace {

using V = std::vector<std::uint64_t>;
using S = std::vector<std::int64_t>;

// Element-by-element reference: for every index tuple, copy one item.
void reference_copy(const std::uint8_t* src, std::uint8_t* dst, const V& shape, const S& ss,
                    const S& ds, std::uint64_t itemsize) {
  // The item count is the product of the extents: an empty shape gives 1, so a 0-d box copies one
  // item, and any zero extent gives no copies at all.
  std::uint64_t count = 1;
  for (auto e : shape) count *= e;
  std::vector<std::uint64_t> idx(shape.size(), 0);
  for (std::uint64_t n = 0; n < count; ++n) {
    std::int64_t so = 0, dof = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      so += static_cast<std::int64_t>(idx[i]) * ss[i];
      dof += static_cast<std::int64_t>(idx[i]) * ds[i];
    }
    std::memcpy(dst + dof, src + so, itemsize);
    // Odometer step: the last axis moves fastest and carries into earlier axes, so items are
    // visited in row-major order.
    for (std::size_t i = shape.size(); i-- > 0;) {
      if (++idx[i] < shape[i]) break;
      idx[i] = 0;
    }
  }
}

struct Case {
  const char* what;
  V shape;
  S src_strides;
  S dst_strides;
  std::uint64_t itemsize;
  // Origins keep negative strides inside the buffer: "reversed rows" starts at 32 = 2 * 16, so its
  // rows are read at 32, 16 and 0.
  std::int64_t src_origin;  // byte offset of the box's first element
  std::int64_t dst_origin;
  // In these cases an axis merges only while its strides equal the next axis's extent times that
  // axis's stride, and the last axis only when both its strides equal itemsize. For example,
  // "contiguous both" gives 3; "transpose" gives 0 because its last source stride is 16, not 4;
  // "outer extent 0" gives 2 because 16 = 4 * 4.
  std::size_t expect_merged;
};

TEST(NdCopy, MatchesElementwiseReference) {
  const Case cases[] = {
      {"0-d box", {}, {}, {}, 8, 0, 0, 0},
      {"contiguous both", {3, 4, 5}, {80, 20, 4}, {80, 20, 4}, 4, 0, 0, 3},
      {"narrow source rows", {3, 4}, {40, 4}, {16, 4}, 4, 8, 0, 1},
      {"last stride not itemsize", {3, 4}, {40, 8}, {16, 4}, 4, 0, 0, 0},
      {"broadcast source axis", {4, 3}, {0, 2}, {6, 2}, 2, 0, 0, 1},
      {"broadcast last axis", {2, 5}, {1, 0}, {5, 1}, 1, 0, 0, 0},
      {"reversed rows", {3, 4}, {-16, 4}, {16, 4}, 4, 32, 0, 1},
      {"reversed both axes", {3, 4}, {-16, -4}, {16, 4}, 4, 44, 0, 0},
      {"transpose", {4, 3}, {4, 16}, {12, 4}, 4, 0, 0, 0},
      {"length-1 axis not contiguous", {2, 1, 3}, {100, 50, 1}, {3, 3, 1}, 1, 0, 0, 1},
      {"into strided destination", {2, 3}, {3, 1}, {10, 2}, 1, 0, 1, 0},
      {"outer extent 0", {0, 4}, {16, 4}, {16, 4}, 4, 0, 0, 2},
      {"merged extent 0", {3, 0}, {40, 4}, {16, 4}, 4, 0, 0, 1},
      {"eight axes", {2, 2, 2, 2, 2, 2, 2, 2}, {512, 256, 128, 64, 32, 16, 8, 4},
       {128, 64, 32, 16, 8, 4, 2, 1}, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each source byte holds its own index, so every copied byte shows where it was read from.
    std::vector<std::uint8_t> src(1024);
    std::iota(src.begin(), src.end(), std::uint8_t{0});
    // Both buffers start as 0xee, so a stray write by either copy breaks the equality.
    std::vector<std::uint8_t> got(1024, 0xee), want(1024, 0xee);
    nd_copy(src.data() + c.src_origin, got.data() + c.dst_origin, c.shape, c.src_strides,
            c.dst_strides, c.itemsize);
    reference_copy(src.data() + c.src_origin, want.data() + c.dst_origin, c.shape, c.src_strides,
                   c.dst_strides, c.itemsize);
    EXPECT_EQ(got, want);
    // Both stride lists are signed 64-bit here, as `Case` stores them.
    auto m = merge_contiguous_trailing_axes<std::int64_t, std::int64_t>(c.shape, c.src_strides,
                                                                          c.dst_strides, c.itemsize);
    EXPECT_EQ(m.merged, c.expect_merged);
  }
}

TEST(NdCopy, ZeroDimensionalCopiesOneItem) {
  std::uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint8_t dst[10] = {};
  // With an empty shape and empty stride lists, exactly one 8-byte item is copied; `dst[8]`
  // staying 0 shows that nothing past it was written.
  nd_copy(src, dst, V{}, S{}, S{}, 8);
  EXPECT_EQ(std::memcmp(src, dst, 8), 0);
  EXPECT_EQ(dst[8], 0);
}

// A region of a row-major block copied into an output box, and back: the
// two mixed-width instances.
TEST(NdCopy, BlockStridesAreThirtyTwoBit) {
  const std::vector<std::uint32_t> block_shape{4, 6};
  // A 4x6 block of 2-byte items has row stride 6 * 2 = 12 and item stride 2.
  auto bstrides = row_major_block_strides(block_shape, 2);
  EXPECT_EQ(bstrides, (util::ArrayVec<std::uint32_t, 8>{12, 2}));
  std::vector<std::uint8_t> block(4 * 6 * 2);
  std::iota(block.begin(), block.end(), std::uint8_t{0});

  // Rows 1..3, columns 2..5 of the block into a dense 2x3 output.
  V box{2, 3};
  auto out_strides = row_major_strides(box, 2);
  EXPECT_EQ(out_strides, (dimension::Strides{6, 2}));
  std::vector<std::uint8_t> out(12, 0);
  // The box starts at row 1, column 2: byte 1 * 12 + 2 * 2 = 16. Its second row therefore starts
  // at 16 + 12 = 28, as `want` shows.
  nd_copy(block.data() + 1 * 12 + 2 * 2, out.data(), box, bstrides.span(), out_strides.span(), 2);
  const std::vector<std::uint8_t> want{16, 17, 18, 19, 20, 21, 28, 29, 30, 31, 32, 33};
  EXPECT_EQ(out, want);

  std::vector<std::uint8_t> back(block.size(), 0);
  // Copying back with the two stride lists swapped must restore those same bytes: rows 1 and 2,
  // bytes 4 to 9 (columns 2 to 4).
  nd_copy(out.data(), back.data() + 1 * 12 + 2 * 2, box, out_strides.span(), bstrides.span(), 2);
  for (std::size_t r = 1; r < 3; ++r)
    for (std::size_t b = 4; b < 10; ++b) EXPECT_EQ(back[r * 12 + b], block[r * 12 + b]);
  // Byte 0 lies outside the box, so it must keep its 0.
  EXPECT_EQ(back[0], 0);
}

TEST(NdCopy, StrideCountMustMatchShape) {
  std::uint8_t buf[16] = {};
  // Two source strides for a one-axis shape must panic, as must an empty destination stride list.
  EXPECT_NE(testing::panic_message([&] { nd_copy(buf, buf + 8, V{2}, S{1, 1}, S{1}, 1); }),
            "<no panic>");
  EXPECT_NE(testing::panic_message([&] { nd_copy(buf, buf + 8, V{2}, S{1}, S{}, 1); }),
            "<no panic>");
}

}  // namespace
}  // namespace qel::util::nd_copy

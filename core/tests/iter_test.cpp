/*
 * Exercises NdIter, which steps through a box of block coordinates in row-major order, with two
 * extensions that follow it: one keeps each block's running number in the whole grid, the other
 * keeps the block's overlap with a region. The walk helper shows the call order they need: build
 * the extensions only once the iterator is in progress, then after each step advance both with the
 * axis that step returns.
 */
#include <gtest/gtest.h>

#include <vector>

#include "error.hpp"
#include "util/iter/block.hpp"
#include "util/iter/nd.hpp"
#include "util/iter/strides.hpp"

using namespace qel;
using util::iter::NdIter;
using util::iter::NdIterExtBlockOffsetSize;
using util::iter::NdIterExtStridesOffset;

namespace {

// One visited block: its grid coordinate, its row-major number in the whole grid, and the offset
// and size of the region's part inside it.
struct Cell {
  std::vector<std::uint64_t> coord;
  std::uint64_t number;
  std::vector<std::uint64_t> offset, size;
  bool operator==(const Cell&) const = default;
};

// Walks the box of blocks a region touches, as the compressed read does.
std::vector<Cell> walk(std::vector<std::uint64_t> starts, std::vector<std::uint64_t> ends,
                       std::vector<std::uint64_t> cells, std::vector<std::uint64_t> grid) {
  std::vector<std::uint64_t> first, last, strides(grid.size(), 1);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    first.push_back(starts[k] / cells[k]);
    // The last bound is exclusive and rounded up, so start 1 and end 9 with cells of 4 give blocks
    // 0 to 3; an empty range keeps last equal to first, so that axis has no blocks.
    last.push_back(starts[k] == ends[k] ? first[k] : (ends[k] + cells[k] - 1) / cells[k]);
  }
  // Row-major strides: a 4 x 5 grid gives strides 5 and 1.
  for (std::size_t k = grid.size(); k-- > 1;) strides[k - 1] = strides[k] * grid[k];
  std::uint64_t base = 0;
  for (std::size_t k = 0; k < first.size(); ++k) base += first[k] * strides[k];
  NdIter it(first, last);
  std::vector<Cell> out;
  if (!it.is_in_progress()) return out;
  NdIterExtStridesOffset number(base, strides);
  NdIterExtBlockOffsetSize overlap(it, starts, ends, cells);
  while (true) {
    Cell c{{it.coord().begin(), it.coord().end()}, number.offset(), {}, {}};
    for (std::size_t k = 0; k < it.ndim(); ++k) {
      c.offset.push_back(overlap.offset(k));
      c.size.push_back(overlap.size(k));
    }
    out.push_back(c);
    // step yields the axis it changed, or nothing once the box is done; both extensions read the
    // new coordinate, so they advance only after the step.
    auto axis = it.step();
    if (!axis) break;
    number.advance(it, *axis);
    overlap.advance(it, *axis);
  }
  return out;
}

}  // namespace

TEST(NdIter, VisitsRowMajorWithBlockNumbersAndOverlaps) {
  // Shape (10, 10), block (4, 4): region [1, 9) x [2, 10) touches all 9 blocks.
  auto cells = walk({1, 2}, {9, 10}, {4, 4}, {3, 3});
  ASSERT_EQ(cells.size(), 9u);
  // Rows: blocks [0,4), [4,8), [8,12) meet [1,9) in 3, 4 and 1; columns meet [2,10) in 2, 4 and 2.
  const std::uint64_t sizes[9][2] = {{3, 2}, {3, 4}, {3, 2}, {4, 2}, {4, 4}, {4, 2}, {1, 2}, {1, 4}, {1, 2}};
  for (std::uint64_t i = 0; i < 9; ++i) {
    EXPECT_EQ(cells[i].number, i);
    EXPECT_EQ(cells[i].size, (std::vector<std::uint64_t>{sizes[i][0], sizes[i][1]})) << i;
  }
  EXPECT_EQ(cells[0].offset, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(cells[4].offset, (std::vector<std::uint64_t>{0, 0}));
}

TEST(NdIter, SubBoxKeepsRunningNumber) {
  // A 4 x 5 grid; the box [1, 3) x [2, 4) has numbers 7, 8, 12, 13.
  auto cells = walk({4, 4}, {12, 8}, {4, 2}, {4, 5});
  std::vector<std::uint64_t> numbers;
  for (auto& c : cells) numbers.push_back(c.number);
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{7, 8, 12, 13}));
}

TEST(NdIter, EmptyAndZeroDimensionalBoxes) {
  EXPECT_TRUE(walk({3, 0}, {3, 5}, {2, 2}, {3, 3}).empty());
  std::vector<std::uint64_t> none;
  // A zero-dimensional box holds one position: it is in progress at first and finished after one
  // step.
  NdIter it(none, none);
  EXPECT_TRUE(it.is_in_progress());
  EXPECT_FALSE(it.step().has_value());
  EXPECT_FALSE(it.is_in_progress());
}

TEST(NdIter, ReversedBoxIsABrokenInvariant) {
  std::vector<std::uint64_t> b{2}, e{1};
  try {
    NdIter it(b, e);
    FAIL();
  } catch (const error::Panic& p) {
    EXPECT_EQ(p.message(),
              "assertion failed: begin.as_slice().iter().zip(end.as_slice().iter()).all(|(&b, &e)| b <= e)");
  }
}

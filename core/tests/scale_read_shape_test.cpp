#include "util/scale_read_shape.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "panic_util.hpp"

namespace qel::util::scale_read_shape {
namespace {

using V = std::vector<std::uint64_t>;

Window scaled(const V& seed, const V& extent, const V& full, std::uint64_t budget,
              const std::vector<std::size_t>& order) {
  Window w = Window::from_iter(seed);
  scale_read_shape(w, extent, full, budget, order);
  return w;
}

TEST(ScaleReadShape, WorkedRows) {
  struct Row {
    V seed, extent, full;
    std::uint64_t budget;
    std::vector<std::size_t> order;
    V result;
  };
  const Row rows[] = {
      {{100, 100}, {1000, 1000}, {1000, 1000}, 131072, {1, 0}, {100, 1000}},
      {{64, 64, 64}, {300, 200, 100}, {300, 200, 100}, 262144, {2, 1, 0}, {64, 64, 64}},
      {{4096}, {10}, {5000}, 1000, {0}, {5000}},
      {{1048576, 1048576}, {1048576, 1048576}, {1048576, 1048576}, 1000, {1, 0}, {32, 32}},
      {{1, 1}, {0, 50}, {0, 50}, 100, {1, 0}, {1, 50}},
      // budget 0 or 1: every axis 1; only extent-1 axes widen to full
      {{16, 16, 16}, {1, 5, 7}, {9, 5, 7}, 0, {2, 1, 0}, {9, 1, 1}},
      {{16, 16}, {3, 1}, {3, 4}, 1, {1, 0}, {1, 4}},
      // extent 0 with full 0 gives 1
      {{8, 8}, {0, 0}, {0, 0}, 64, {1, 0}, {1, 1}},
      // a seed longer than the extent is cut to it, then spans it
      {{500, 2}, {40, 1000}, {80, 1000}, 1 << 20, {1, 0}, {80, 1000}},
      // a seed whose product overflows 64 bits: cap halves until it does not
      // (2^30 per axis is 2^90), after which no axis can grow
      {{1ull << 40, 1ull << 40, 1ull << 40}, {1ull << 40, 1ull << 40, 1ull << 40},
       {1ull << 40, 1ull << 40, 1ull << 40}, 1ull << 62, {2, 1, 0}, {1ull << 21, 1ull << 21, 1ull << 21}},
      // budget above 2^30 limits cap to 2^30, growth then multiplies
      {{1ull << 40, 1ull << 40}, {1ull << 40, 1ull << 40}, {1ull << 40, 1ull << 40}, 1ull << 62,
       {1, 0}, {1ull << 30, 1ull << 32}},
      // zero axes
      {{}, {}, {}, 100, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Window::from_iter(r.seed).debug() + " " + Window::from_iter(r.extent).debug());
    EXPECT_EQ(scaled(r.seed, r.extent, r.full, r.budget, r.order), Window::from_iter(r.result));
  }
}

TEST(ScaleReadShape, AllAxesGrowsLastFirst) {
  Window w{100, 100};
  scale_read_shape_all_axes(w, V{1000, 1000}, V{1000, 1000}, 131072);
  EXPECT_EQ(w, (Window{100, 1000}));
}

TEST(ScaleReadShape, BrokenInvariantsPanic) {
  using testing::panic_message;
  Window w{4, 4};
  EXPECT_NE(panic_message([&] { scale_read_shape(w, V{4, 4}, V{4}, 8, std::vector<std::size_t>{}); }),
            "<no panic>");
  EXPECT_NE(panic_message([&] { scale_read_shape(w, V{4, 4}, V{4, 4}, 8, std::vector<std::size_t>{2}); }),
            "<no panic>");
}

}  // namespace
}  // namespace qel::util::scale_read_shape

namespace qel::util::scale_read_shape {
namespace {

TEST(ItemBudget, AtLeastOneAndNoDivisionByZero) {
  EXPECT_EQ(item_budget(32768, 8), 4096u);
  EXPECT_EQ(item_budget(3, 8), 1u);
  EXPECT_EQ(item_budget(0, 4), 1u);
  EXPECT_EQ(item_budget(100, 0), 100u);
}

}  // namespace
}  // namespace qel::util::scale_read_shape

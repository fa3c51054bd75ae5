#include "util/iter_ext.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using qel::util::iter_ext::try_collect_array;
using qel::util::iter_ext::try_padded_product;

TEST(IterExt, TryPaddedProduct) {
  std::vector<uint64_t> a{5, 0};
  std::vector<uint32_t> b{2, 3};
  EXPECT_EQ(try_padded_product(a, b), 0u);
  std::vector<uint64_t> c{5, 7};
  EXPECT_EQ(try_padded_product(c, b), 54u);
  std::vector<uint64_t> none;
  std::vector<uint32_t> none_b;
  EXPECT_EQ(try_padded_product(none, none_b), 1u);
  // One axis whose padded extent alone passes 64 bits.
  std::vector<uint64_t> big{UINT64_MAX};
  std::vector<uint32_t> big_b{2};
  EXPECT_EQ(try_padded_product(big, big_b), std::nullopt);
  std::vector<uint64_t> one{4};
  std::vector<uint32_t> zero{0};
  EXPECT_THROW(try_padded_product(one, zero), qel::error::Panic);
}

using Item = std::expected<std::unique_ptr<int>, std::string>;

TEST(IterExt, TryCollectArray) {
  struct Case {
    std::vector<int> values;  // negative: an error with that code
    int want;                 // 0: values, 1: none, 2: error
    size_t produced;  // items asked for, the end included
  };
  const std::vector<Case> cases = {
      {{1, 2}, 0, 3},         // both, then the end is asked for
      {{-1, 2}, 2, 1},        // the first fails: the second is never made
      {{1, -2}, 2, 2},
      {{1}, 1, 2},            // too few
      {{1, 2, 3}, 1, 3},      // too many
      {{1, 2, -3}, 1, 3},     // an error beyond N is discarded
  };
  for (const auto& c : cases) {
    size_t produced = 0;
    size_t pos = 0;
    auto next = [&]() -> std::optional<Item> {
      if (pos == c.values.size()) {
        ++produced;
        return std::nullopt;
      }
      ++produced;
      int v = c.values[pos++];
      if (v < 0) return Item(std::unexpected(std::to_string(-v)));
      return Item(std::make_unique<int>(v));
    };
    auto r = try_collect_array<2>(next);
    switch (c.want) {
      case 0:
        ASSERT_TRUE(r.has_value());
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ(*(**r)[0], c.values[0]);
        EXPECT_EQ(*(**r)[1], c.values[1]);
        break;
      case 1:
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->has_value());
        break;
      case 2:
        ASSERT_FALSE(r.has_value());
        break;
    }
    EXPECT_EQ(produced, c.produced);
  }
}

}  // namespace

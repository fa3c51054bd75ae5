// What the shape nodes share: per-axis block layouts and the messages whose
// second argument is shown twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dimension.hpp"
#include "storage/params.hpp"
#include "util/arrayvec.hpp"
#include "util/fmt.hpp"

namespace qel::ops::shape_ops {

using storage::params::BlockShape;
using storage::params::BlockShapeTag;
using storage::params::BlockShapeTags;

// A spec view over a source's settings and a node's own per-axis layout.
inline storage::params::ArraySpec own_spec(const storage::params::ArraySpec& source,
                                           const BlockShape& block_shape,
                                           const BlockShapeTags& block_shape_tag) {
  return {source.settings, block_shape.span(), block_shape_tag.span()};
}

// Fills a template whose "{1}" repeats the second argument, then its "{}"s
// in order.
template <typename A, typename B>
std::string format_repeat_second(std::string_view tmpl, const A& a, const B& b) {
  std::string t(tmpl);
  const std::string second = util::fmt::format("{}", b);
  for (auto pos = t.find("{1}"); pos != std::string::npos; pos = t.find("{1}", pos + second.size()))
    t.replace(pos, 3, second);
  return util::fmt::format(t, a, b);
}

}  // namespace qel::ops::shape_ops

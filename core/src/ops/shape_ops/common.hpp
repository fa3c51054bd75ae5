// What the shape nodes share: per-axis block layouts and the messages whose
// second argument is shown twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dimension.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"
#include "storage/params.hpp"
#include "util/arrayvec.hpp"
#include "util/fmt.hpp"

namespace qel::ops::shape_ops {

using storage::params::BlockShape;
using storage::params::BlockShapeTag;
using storage::params::BlockShapeTags;

// A node over one source (a handle, or a node held by value) with its own
// shape and per-axis block layout; element type and codec settings are the
// source's. Constructors fill the protected fields.
template <typename S = storage::any::ArrayStorageAny>
class OwnLayoutNode : public storage::core::ArrayStorage {
 public:
  std::span<const std::uint64_t> shape() const override { return shape_.span(); }
  const dtype::Dtype& dtype() const override { return source_.dtype(); }
  storage::params::ArraySpec spec() const override {
    return {source_.spec().settings, block_shape_.span(), block_shape_tag_.span()};
  }

  const S& source() const { return source_; }

 protected:
  explicit OwnLayoutNode(S source) : source_(std::move(source)) {}

  S source_;
  dimension::DimDyn shape_;
  BlockShape block_shape_;
  BlockShapeTags block_shape_tag_;
};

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

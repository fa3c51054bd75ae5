// What the shape nodes share: per-axis block layouts and the messages whose
// second argument is shown twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/read_context.hpp"
#include "codec/tmp_buffer_pool.hpp"
#include "dimension.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"
#include "storage/params.hpp"
#include "util/arrayvec.hpp"
#include "util/checked.hpp"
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
  // A source held by value (an insert-axis node) names its own operand.
  void append_operands(std::vector<const storage::any::ArrayStorageAny*>& out) const override {
    source_.append_operands(out);
  }

  const S& source() const { return source_; }

 protected:
  explicit OwnLayoutNode(S source) : source_(std::move(source)) {}

  S source_;
  dimension::DimDyn shape_;
  BlockShape block_shape_;
  BlockShapeTags block_shape_tag_;
};

// A node with its source's shape, dtype and whole spec (flip, roll).
template <typename S = storage::any::ArrayStorageAny>
class SourceLayoutNode : public storage::core::ArrayStorage {
 public:
  std::span<const std::uint64_t> shape() const override { return source_.shape(); }
  const dtype::Dtype& dtype() const override { return source_.dtype(); }
  storage::params::ArraySpec spec() const override { return source_.spec(); }
  void append_operands(std::vector<const storage::any::ArrayStorageAny*>& out) const override {
    source_.append_operands(out);
  }

  const S& source() const { return source_; }

 protected:
  explicit SourceLayoutNode(S source) : source_(std::move(source)) {}

  S source_;
};

// The extents (end minus start) of a request.
inline dimension::DimDyn extents_of(std::span<const storage::core::Range> region) {
  dimension::DimDyn out;
  for (const auto& r : region) out.push(r.len());
  return out;
}

inline bool any_empty(std::span<const storage::core::Range> region) {
  for (const auto& r : region)
    if (r.is_empty()) return true;
  return false;
}

// Number of elements of a shape: 0 when any extent is 0, else the product,
// or nothing when that overflows 64 bits.
inline std::optional<std::uint64_t> element_count(std::span<const std::uint64_t> shape) {
  for (auto e : shape)
    if (e == 0) return std::uint64_t{0};
  return util::checked_product(shape);
}

// Reads `box` of `source` into `dst` with `dst_strides`: how the copying
// nodes place one part of a request into the caller's buffer. A part that
// is one contiguous run there is read in place, any other through `scratch`
// (grown to fit).
Status read_part(const storage::core::ArrayStorage& source, std::span<const storage::core::Range> box,
                 codec::TmpBuf& scratch, std::uint8_t* dst, std::span<const std::int64_t> dst_strides,
                 codec::ReadContext& ctx);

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

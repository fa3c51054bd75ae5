// Views that join several arrays of one dtype: concatenate along an existing
// axis, stack along a new one. Each input is read only for the part of a
// request that falls into it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "array.hpp"
#include "ops/shape_ops/common.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::shape_ops {

inline constexpr std::string_view DIFFERENT_SHAPES_MSG = "cannot stack arrays of different shapes: {} != {}";
inline constexpr std::string_view DIFFERENT_DTYPES_MSG = "cannot stack arrays of different dtypes: {} != {}";

}  // namespace qel::ops::shape_ops

namespace qel::ops::shape_ops::concatenate {

inline constexpr std::string_view ZERO_ARRAYS_MSG = "cannot concatenate zero arrays";
inline constexpr std::string_view AXIS_MSG = "concat axis {} out of bounds for arrays with ndim {}";
inline constexpr std::string_view OVERFLOW_MSG = "concat overflow: the joined extent on axis {} exceeds u64";

class Concatenate final : public storage::core::ArrayStorage {
 public:
  static Result<Concatenate> make(std::vector<array::ArrayAny> arrays, std::uint64_t axis);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;
  std::span<const std::uint64_t> shape() const override { return shape_.span(); }
  const dtype::Dtype& dtype() const override { return arrays_.front().storage().dtype(); }
  storage::params::ArraySpec spec() const override { return arrays_.front().storage().spec(); }
  void append_operands(std::vector<const storage::any::ArrayStorageAny*>& out) const override {
    for (const array::ArrayAny& a : arrays_) out.push_back(&a.storage());
  }

  std::span<const std::uint64_t> offsets() const { return offsets_; }

 private:
  Concatenate(std::vector<array::ArrayAny> arrays, std::uint64_t axis)
      : arrays_(std::move(arrays)), axis_(axis) {}

  std::vector<array::ArrayAny> arrays_;
  // The end of each input along the axis in the output.
  std::vector<std::uint64_t> offsets_;
  std::uint64_t axis_;
  dimension::DimDyn shape_;
};

}  // namespace qel::ops::shape_ops::concatenate

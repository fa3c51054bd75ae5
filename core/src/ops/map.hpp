// The logarithm to a base: a natural-logarithm node whose every result is
// multiplied by a factor held in the element type. The read takes the inner
// node's operand straight into one scratch buffer and computes the logarithm
// and the product in one pass; the inner node's own read is never called.
#pragma once

#include <span>
#include <utility>

#include "ops/kernel/math.hpp"
#include "ops/op1.hpp"
#include "ops/typed_read.hpp"

namespace qel::ops::map {

using dtype::DtypeScalarKind;

template <DtypeScalarKind K>
class Map {
 public:
  using T = element::native_t<K>;

  Map(op1::Ln<K> source, T factor)
      : source_(std::move(source)), dtype_(dtype::Dtype::scalar(K)), factor_(factor) {}

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const {
    const kernel::math::LogBase<T> f{factor_};
    return typed_read::read_map1<T, T>(source_.source().handle(), dtype_, region, out, ctx, f);
  }
  std::span<const std::uint64_t> shape() const { return source_.shape(); }
  const dtype::Dtype& dtype() const { return dtype_; }
  storage::params::ArraySpec spec() const { return source_.spec(); }

  T factor() const { return factor_; }

 private:
  op1::Ln<K> source_;
  dtype::Dtype dtype_;
  T factor_;
};

}  // namespace qel::ops::map

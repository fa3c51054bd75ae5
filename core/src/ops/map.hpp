// The logarithm to a base: a one-operand node whose element rule is the
// natural logarithm multiplied by a factor held in the element type,
// computed in one pass over the operand.
#pragma once

#include <utility>

#include "ops/kernel/math.hpp"
#include "ops/op1.hpp"

namespace qel::ops::map {

using dtype::DtypeScalarKind;

template <DtypeScalarKind K>
class Map : public op1::Op1<K, K, kernel::math::LogBase<element::native_t<K>>> {
 public:
  using T = element::native_t<K>;

  Map(into_type::View<K> source, T factor)
      : op1::Op1<K, K, kernel::math::LogBase<T>>(std::move(source), kernel::math::LogBase<T>{factor}) {}

  T factor() const { return this->kernel().factor; }
};

}  // namespace qel::ops::map

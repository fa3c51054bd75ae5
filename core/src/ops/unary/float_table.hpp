// The tables of the float-only operations: f16, f32, f64 in this order,
// one permission for all three.
#pragma once

#include "ops/unary/unary.hpp"

namespace qel::ops::unary {

template <typename Kernel>
Table float_table(CastKind cast, std::string_view name) {
  return {same_each<Kernel>(cast, element::FloatKinds{}), name};
}

}  // namespace qel::ops::unary

// One float-only operation's table builder and its lazy table.
#define QEL_FLOAT_OP1_TABLE(op, Kernel, cast)                                          \
  namespace qel::ops::unary::op {                                                          \
  Table init_##op##_dispatch_table() { return float_table<Kernel>(CastKind::cast, #op); } \
  const LazyTable<Table> DISPATCH_TABLE(init_##op##_dispatch_table);                     \
  }

// The float class tests is_nan, is_finite and is_infinite: f16, f32 and f64
// exactly (no promotion), each giving bool, decided on the bit patterns.
#pragma once

#include "ops/kernel/float_class.hpp"
#include "ops/op1.hpp"

namespace qel::ops::logical1 {

using op1::LazyTable;
using op1::Table;

using IsNanKernel = kernel::float_class::IsNan;
using IsFiniteKernel = kernel::float_class::IsFinite;
using IsInfiniteKernel = kernel::float_class::IsInfinite;

#define QEL_LOGICAL1_TABLE(op)                  \
  namespace op {                                \
  Table init_##op##_dispatch_table();           \
  extern const LazyTable<Table> DISPATCH_TABLE; \
  }

QEL_LOGICAL1_TABLE(is_nan)
QEL_LOGICAL1_TABLE(is_finite)
QEL_LOGICAL1_TABLE(is_infinite)

#undef QEL_LOGICAL1_TABLE

}  // namespace qel::ops::logical1

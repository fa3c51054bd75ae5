// The float class tests is_nan, is_finite and is_infinite: f16, f32 and f64
// exactly (no promotion), each giving bool, decided on the bit patterns.
#pragma once

#include "ops/kernel/float_class.hpp"
#include "ops/op1.hpp"

namespace qel::ops::float_class {

using op1::LazyTable;
using op1::Table;

using IsNanKernel = kernel::float_class::IsNan;
using IsFiniteKernel = kernel::float_class::IsFinite;
using IsInfiniteKernel = kernel::float_class::IsInfinite;

namespace is_nan { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace is_finite { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace is_infinite { extern const LazyTable<Table> DISPATCH_TABLE; }

}  // namespace qel::ops::float_class

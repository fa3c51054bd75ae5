// The comparisons (equal, not_equal, less, less_equal, greater,
// greater_equal), maximum and minimum, and isclose: two-operand nodes over
// the element rules of kernel/cmp.hpp, and their dispatch tables, each built
// on first use. Every slot is Safe; the order of every table is bool first,
// then the unsigned and the signed integer of each width, narrowest first,
// then the floats, then (equality and isclose only) the complex types.
#pragma once

#include <array>
#include <string_view>

#include "ops/common/dispatch.hpp"
#include "ops/common/operand.hpp"
#include "ops/kernel/cmp.hpp"
#include "ops/op2.hpp"

namespace qel::ops::cmp {

using common::dispatch::LazyTable;
using common::dispatch::OpDescriptor;
using common::operand::Operand;
using common::operand::Scalar;
using dtype::DtypeScalarKind;
using kernel::cmp::Rel;
using storage::any::ArrayStorageAny;

using Table = OpDescriptor<2>;

// The element rule of a comparison on kind K: bool has its own, reading bytes.
template <Rel R, DtypeScalarKind K>
using CompareKernel = std::conditional_t<K == DtypeScalarKind::Bool, kernel::cmp::CompareBool<R>,
                                         kernel::cmp::Compare<R>>;
template <bool Max, DtypeScalarKind K>
using ExtremeKernel = std::conditional_t<K == DtypeScalarKind::Bool, kernel::cmp::ExtremeBool<Max>,
                                         kernel::cmp::Extreme<Max>>;

// The node kinds, per element kind K of both operands.
template <Rel R, DtypeScalarKind K>
using Comparison = op2::Op2<K, K, CompareKernel<R, K>, DtypeScalarKind::Bool>;
template <DtypeScalarKind K>
using Equal = Comparison<Rel::Eq, K>;
template <DtypeScalarKind K>
using NotEqual = Comparison<Rel::Ne, K>;
template <DtypeScalarKind K>
using Less = Comparison<Rel::Lt, K>;
template <DtypeScalarKind K>
using LessEqual = Comparison<Rel::Le, K>;
template <DtypeScalarKind K>
using Greater = Comparison<Rel::Gt, K>;
template <DtypeScalarKind K>
using GreaterEqual = Comparison<Rel::Ge, K>;
template <DtypeScalarKind K>
using Maximum = op2::Op2<K, K, ExtremeKernel<true, K>>;
template <DtypeScalarKind K>
using Minimum = op2::Op2<K, K, ExtremeKernel<false, K>>;

namespace equal { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace not_equal { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace less { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace less_equal { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace greater { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace greater_equal { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace maximum { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace minimum { extern const LazyTable<Table> DISPATCH_TABLE; }

// A comparison of two broadcast operands, where a Python int is compared by
// its true value, never by the low bits it would keep in the entry's type:
//   - two Python ints give the exact answer as a bool constant;
//   - beside an integer or bool array, an int outside the array's range
//     becomes the nearest end of that range under an equivalent relation
//     (`x < 300` on i8 is `x <= 127`, `x == 300` is `x > 127`), which the
//     entry's type holds exactly;
//   - beside a u64 array a non-negative int compares in u64, not in f64.
// Beside a float or complex operand the int is rounded like any value.
Result<ArrayStorageAny> compare(Rel rel, std::array<Operand, 2> operands);

// ---- isclose -------------------------------------------------------------------

inline constexpr std::string_view COMPLEX_TOLERANCE_MSG =
    "a complex can't be cast to a real type for rtol or atol";

// The tolerances as the caller gave them; each entry converts them to its
// own precision.
struct Tolerances {
  Scalar rtol;
  Scalar atol;
};

using IsCloseTable = OpDescriptor<2, Tolerances>;

template <DtypeScalarKind K>
using ApproxEq = op2::Op2<K, K, kernel::cmp::ApproxEqKernel<element::native_t<K>>, DtypeScalarKind::Bool>;

namespace isclose {

extern const LazyTable<IsCloseTable> DISPATCH_TABLE;

// One tolerance in the real type R (f16, f32, f64): bool as 0 or 1, integers
// and floats rounded to nearest (f16 by way of f32); a complex value is
// refused with COMPLEX_TOLERANCE_MSG (InvalidType). No range or sign
// check: negative, infinite and NaN tolerances are used as they are.
template <typename R>
Result<R> cast_tol(const Scalar& tol);

}  // namespace isclose

}  // namespace qel::ops::cmp

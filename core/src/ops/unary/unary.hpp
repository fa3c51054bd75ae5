// The unary math operations: their element rules, the logarithm's nodes and
// argument, and their dispatch tables, each built on first use.
#pragma once

#include <optional>
#include <utility>

#include "ops/kernel/math.hpp"
#include "ops/op1.hpp"

namespace qel::ops::unary {

using common::dispatch::LazyTable;
using common::dtype_promote::CastKind;
using dtype::DtypeScalarKind;
using into_type::View;
using op1::Entry;
using op1::entry;
using op1::make;
using op1::Op1;
using op1::same;
using op1::same_each;
using op1::Table;

// The element rules, by the names the nodes are known by.
using AbsKernel = kernel::math::Abs;
using NegKernel = kernel::math::Neg;
using SignKernel = kernel::math::Sign;
using SquareKernel = kernel::math::Square;
using SqrtKernel = kernel::math::Sqrt;
using ExpKernel = kernel::math::Exp;
using LnKernel = kernel::math::Ln;
using SinKernel = kernel::math::Sin;
using CosKernel = kernel::math::Cos;
using TanKernel = kernel::math::Tan;
using AsinKernel = kernel::math::Asin;
using AcosKernel = kernel::math::Acos;
using AtanKernel = kernel::math::Atan;
using FloorKernel = kernel::math::Floor;
using CeilKernel = kernel::math::Ceil;
using RoundKernel = kernel::math::Round;

// The natural logarithm.
template <DtypeScalarKind K>
using Ln = Op1<K, K, LnKernel>;

// The logarithm to a base: the natural logarithm multiplied by a factor held
// in the element type, computed in one pass over the operand.
template <DtypeScalarKind K>
class LogBase : public Op1<K, K, kernel::math::LogBase<element::native_t<K>>> {
 public:
  using T = element::native_t<K>;

  LogBase(View<K> source, T factor)
      : Op1<K, K, kernel::math::LogBase<T>>(std::move(source), kernel::math::LogBase<T>{factor}) {}

  T factor() const { return this->kernel().factor; }
};

namespace log {

// `log`'s extra argument: absent for the natural logarithm, else
// 1 / ln(base) in double precision, which the node multiplies by.
struct LogArgs {
  std::optional<double> factor;
};

using Table = common::dispatch::OpDescriptor<1, LogArgs>;

// 1 / ln(base), unchecked: base 1 gives +inf, 0 gives -0.0, +inf gives 0.0,
// a negative base or NaN gives NaN.
double factor_of_base(double base);

}  // namespace log

namespace sqrt { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace exp { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace sin { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace cos { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace tan { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace asin { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace acos { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace atan { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace floor { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace ceil { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace round { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace sign { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace square { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace absolute { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace negative { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace log { extern const LazyTable<Table> DISPATCH_TABLE; }

}  // namespace qel::ops::unary

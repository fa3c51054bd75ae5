// The binary arithmetic operations: their node kinds (two-operand nodes with
// the element rules of kernel/arith.hpp) and their dispatch tables, each
// built on first use. Every slot of these tables is Safe, and the output is
// always the first operand's type (for power, the base's).
#pragma once


#include "ops/common/dispatch.hpp"
#include "ops/kernel/arith.hpp"
#include "ops/op2.hpp"

namespace qel::ops::arith {

using common::dispatch::LazyTable;
using common::dispatch::OpDescriptor;
using common::dispatch::OpFnDescriptor;
using common::dtype_promote::CastKind;
using dtype::DtypeScalarKind;
using op2::entry;
using op2::Op2;
using op2::safe_table;
using PowKernel = kernel::arith::Pow;

template <DtypeScalarKind K>
using Add = Op2<K, K, kernel::arith::Add>;
template <DtypeScalarKind K>
using Sub = Op2<K, K, kernel::arith::Sub>;
template <DtypeScalarKind K>
using Mul = Op2<K, K, kernel::arith::Mul>;
// True division of floats and complex values, truncating division of integers.
template <DtypeScalarKind K>
using Div = Op2<K, K, kernel::arith::Div>;
template <DtypeScalarKind Base, DtypeScalarKind Exp>
using Pow = Op2<Base, Exp, PowKernel>;

using Table = OpDescriptor<2>;

namespace add { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace subtract { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace multiply { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace divide { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace floor_divide { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace power { extern const LazyTable<Table> DISPATCH_TABLE; }

}  // namespace qel::ops::arith

// One-operand elementwise nodes (`Op1`) and the dispatch tables of the unary
// math operations.
//
// How a new one-operand operation plugs in:
//   1. Write its element rule once, as a functor with `Out apply(In) const`
//      overloads for the element types it serves (ops/kernel/*.hpp). Bool
//      operands reach `apply` as their raw byte (std::uint8_t), so a byte
//      other than 0 and 1 is simply non-zero; a bool result is written as 0/1.
//   2. Build nodes with `op1::make<In, Out>(view, Kernel{})`: the node reads
//      through the typed read frame (ops/typed_read.hpp), so buffer checks,
//      scratch, lanes and tail come for free. A kernel with state (a factor,
//      bounds) is stored in the node and handed to every read.
//   3. List the entries with `op1::entry<In, Out, Kernel>(cast)` in the
//      operation's table, one translation unit per operation or family, so
//      the instances compile in parallel (see ops/unary/*.cpp):
//        Table init_foo_dispatch_table() {
//          return {{entry<K::F32, K::F32, FooKernel>(CastKind::Safe), ...}, "foo"};
//        }
//        const LazyTable<Table> DISPATCH_TABLE(init_foo_dispatch_table);
//   4. The Python function is one line in python/src/ops/unary_py.cpp
//      (`dispatch_unary(table, argument)`).
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dtype.hpp"
#include "ops/common/dispatch.hpp"
#include "ops/element.hpp"
#include "ops/into_type.hpp"
#include "ops/kernel/math.hpp"
#include "ops/typed_read.hpp"
#include "storage/any.hpp"

namespace qel::ops::op1 {

using common::dispatch::LazyTable;
using common::dispatch::NoArgs;
using dtype::DtypeScalarKind;
using common::dtype_promote::CastKind;
using into_type::View;
using storage::any::ArrayStorageAny;

// The one-operand node: the operand (exactly of kind In), the output dtype
// (Out's plain dtype) and the element rule. Shape and layout are the
// operand's. The operand is read as element::storage_t<In> (bool as its
// byte). Casts and the logarithm to a base are nodes of this kind.
template <DtypeScalarKind In, DtypeScalarKind Out, typename Kernel>
class Op1 {
 public:
  Op1(View<In> source, Kernel kernel = {})
      : source_(std::move(source)), dtype_(dtype::Dtype::scalar(Out)), kernel_(std::move(kernel)) {}

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const {
    return typed_read::read_map1<element::storage_t<In>, element::native_t<Out>>(
        source_.handle(), dtype_, region, out, ctx, kernel_);
  }
  std::span<const std::uint64_t> shape() const { return source_.shape(); }
  const dtype::Dtype& dtype() const { return dtype_; }
  storage::params::ArraySpec spec() const { return source_.spec(); }

  const View<In>& source() const { return source_; }
  const Kernel& kernel() const { return kernel_; }

 private:
  View<In> source_;
  dtype::Dtype dtype_;
  Kernel kernel_;
};

// A one-operand node over `source` as a new handle.
template <DtypeScalarKind In, DtypeScalarKind Out, typename Kernel>
ArrayStorageAny make(View<In> source, Kernel kernel = {}) {
  return into_type::typed_node_into_any(Op1<In, Out, Kernel>(std::move(source), std::move(kernel)));
}

// The tables of one-operand operations without extra arguments.
using Table = common::dispatch::OpDescriptor<1>;
using Entry = common::dispatch::OpFnDescriptor<1>;

// One table entry: an operand of kind In (cast to it under `cast`) becomes
// an Op1 with Kernel and output kind Out.
template <DtypeScalarKind In, DtypeScalarKind Out, typename Kernel>
Entry entry(CastKind cast) {
  return Entry::new1_args<In>(cast, [](View<In> view, NoArgs&&) -> Entry::Output {
    return make<In, Out, Kernel>(std::move(view));
  });
}

// An entry whose output kind is its input kind.
template <DtypeScalarKind K, typename Kernel>
Entry same(CastKind cast) {
  return entry<K, K, Kernel>(cast);
}

// `same` for every kind of the list, in its order.
template <typename Kernel, DtypeScalarKind... Ks>
std::vector<Entry> same_each(CastKind cast, element::Kinds<Ks...>) {
  return {same<Ks, Kernel>(cast)...};
}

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

template <DtypeScalarKind K>
using Ln = Op1<K, K, LnKernel>;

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

// The sixteen tables, each built on first use.
#define QEL_OP1_TABLE(op)                         \
  namespace op {                                  \
  Table init_##op##_dispatch_table();             \
  extern const LazyTable<Table> DISPATCH_TABLE;   \
  }

QEL_OP1_TABLE(sqrt)
QEL_OP1_TABLE(exp)
QEL_OP1_TABLE(sin)
QEL_OP1_TABLE(cos)
QEL_OP1_TABLE(tan)
QEL_OP1_TABLE(asin)
QEL_OP1_TABLE(acos)
QEL_OP1_TABLE(atan)
QEL_OP1_TABLE(floor)
QEL_OP1_TABLE(ceil)
QEL_OP1_TABLE(round)
QEL_OP1_TABLE(sign)
QEL_OP1_TABLE(square)
QEL_OP1_TABLE(absolute)
QEL_OP1_TABLE(negative)
QEL_OP1_TABLE(log)

#undef QEL_OP1_TABLE

}  // namespace qel::ops::op1

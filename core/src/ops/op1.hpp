// One-operand elementwise nodes (`Op1`) and the entries of their dispatch
// tables; the unary math operations built on them are in ops/unary/.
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
//      and declare the table beside its family's (ops/unary/unary.hpp):
//        namespace foo { extern const LazyTable<Table> DISPATCH_TABLE; }
//   4. The Python function is one line in python/src/ops/unary_py.cpp
//      (`dispatch_unary(table, argument)`).
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "dtype.hpp"
#include "ops/common/dispatch.hpp"
#include "ops/element.hpp"
#include "ops/into_type.hpp"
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
// byte). Casts and the logarithm to a base (unary::LogBase) are nodes of
// this kind.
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

}  // namespace qel::ops::op1

/*
 * Builds the eleven reduction dispatch tables. Each init function passes an operation name, a cast
 * permission and a list of input kinds to table_of, which expands the kind pack into one entry per
 * kind. Each entry's lambda turns the call's arguments into an axes vector, builds a policy that
 * carries ddof when the arguments have one, and hands the view to make_reduction. Only all and any
 * permit an unsafe cast, and their one entry takes Bool.
 */
#include "ops/reduction/tables.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ops/element.hpp"
#include "ops/reduction/argminmax.hpp"
#include "ops/reduction/mean.hpp"
#include "ops/reduction/minmax.hpp"
#include "ops/reduction/product.hpp"
#include "ops/reduction/sum.hpp"
#include "ops/reduction/variance.hpp"

namespace qel::ops::reduction {

namespace {

using common::dispatch::CastKind;
using enum DtypeScalarKind;

// The entries, one per kind of the list in its order, build
// `make_reduction<Policy<K>>` nodes; `cast` is every entry's permission.
template <typename Args, template <DtypeScalarKind> class Policy, DtypeScalarKind... Ks>
TableOf<Args> table_of(std::string_view name, CastKind cast, element::Kinds<Ks...>) {
  using Entry = typename TableOf<Args>::Entry;
  TableOf<Args> table;
  table.name = name;
  // The fold below pushes exactly one entry per kind, so this reserve is the final size.
  table.entries.reserve(sizeof...(Ks));
  (table.entries.push_back(Entry::template new1_args<Ks>(
       cast,
       [](into_type::View<Ks> view, Args args) -> Result<ArrayStorageAny> {
         std::vector<std::uint64_t> axes;
         // AxisArgs (argmin, argmax) carries one axis, which becomes a one-element vector;
         // AxesArgs and AxesDdofArgs carry a vector, moved out of the by-value args.
         if constexpr (requires { args.axis; }) {
           axes.push_back(args.axis);
         } else {
           axes = std::move(args.axes);
         }
         Policy<Ks> policy{};
         // Only AxesDdofArgs has ddof; for var and std this aggregate-initialises the policy's
         // ddof field, and any other policy keeps its defaults.
         if constexpr (requires { args.ddof; }) policy = Policy<Ks>{args.ddof};
         return make_reduction<Policy<Ks>>(std::move(view), axes, std::move(policy));
       })),
   ...);
  return table;
}

// Every input dtype has its own entry: mean gives f64 (complex128 for complex
// input), var and std give f64.
TableOf<AxesArgs> init_sum() { return table_of<AxesArgs, SumPolicy>("sum", CastKind::None, element::AllKinds{}); }
// Product is built over NumberKinds, sum and mean over AllKinds; each listed kind becomes one
// entry in that list's order.
TableOf<AxesArgs> init_product() {
  return table_of<AxesArgs, ProductPolicy>("product", CastKind::None, element::NumberKinds{});
}
TableOf<AxesArgs> init_mean() { return table_of<AxesArgs, MeanPolicy>("mean", CastKind::None, element::AllKinds{}); }
TableOf<AxesDdofArgs> init_var() {
  return table_of<AxesDdofArgs, VarPolicy>("var", CastKind::None, element::AllKinds{});
}
TableOf<AxesDdofArgs> init_std() {
  return table_of<AxesDdofArgs, StdPolicy>("std", CastKind::None, element::AllKinds{});
}

TableOf<AxesArgs> init_min() { return table_of<AxesArgs, MinPolicy>("min", CastKind::None, element::OrderedKinds{}); }
TableOf<AxesArgs> init_max() { return table_of<AxesArgs, MaxPolicy>("max", CastKind::None, element::OrderedKinds{}); }
// Any other dtype is cast to bool first (non-zero is true).
TableOf<AxesArgs> init_all() { return table_of<AxesArgs, AllPolicy>("all", CastKind::Unsafe, element::Kinds<Bool>{}); }
TableOf<AxesArgs> init_any() { return table_of<AxesArgs, AnyPolicy>("any", CastKind::Unsafe, element::Kinds<Bool>{}); }
// i32 before u32 and i64 before u64, unlike min and max.
using ArgKinds = element::Kinds<Bool, U8, I8, U16, I16, I32, U32, I64, U64, F16, F32, F64>;
// With AxisArgs the lambda gives these a single-axis vector; ArgKinds lists no complex kind.
TableOf<AxisArgs> init_argmin() { return table_of<AxisArgs, ArgMinPolicy>("argmin", CastKind::None, ArgKinds{}); }
TableOf<AxisArgs> init_argmax() { return table_of<AxisArgs, ArgMaxPolicy>("argmax", CastKind::None, ArgKinds{}); }

}  // namespace

// Each table is handed its init function by name; all eleven are defined here at namespace scope.
const LazyTable<TableOf<AxesArgs>> ALL_TABLE(init_all);
const LazyTable<TableOf<AxesArgs>> ANY_TABLE(init_any);
const LazyTable<TableOf<AxesArgs>> MAX_TABLE(init_max);
const LazyTable<TableOf<AxesArgs>> MIN_TABLE(init_min);
const LazyTable<TableOf<AxesArgs>> SUM_TABLE(init_sum);
const LazyTable<TableOf<AxesArgs>> PRODUCT_TABLE(init_product);
const LazyTable<TableOf<AxesArgs>> MEAN_TABLE(init_mean);
const LazyTable<TableOf<AxesDdofArgs>> VAR_TABLE(init_var);
const LazyTable<TableOf<AxesDdofArgs>> STD_TABLE(init_std);
const LazyTable<TableOf<AxisArgs>> ARGMAX_TABLE(init_argmax);
const LazyTable<TableOf<AxisArgs>> ARGMIN_TABLE(init_argmin);

}  // namespace qel::ops::reduction

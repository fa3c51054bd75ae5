// log: the natural logarithm, or with a base the logarithm times the factor
// 1 / ln(base), held in the element type (a product, never a quotient, so
// log([8.0], 2) reads 2.9999999999999996).
#include <cmath>

#include "ops/unary/unary.hpp"
#include "util/half.hpp"

namespace qel::ops::unary::log {

using K = DtypeScalarKind;

double factor_of_base(double base) { return 1.0 / std::log(base); }

namespace {

// The f64 factor in the element type: f32 rounded once; f16 rounded to f32
// first and then to half precision (two roundings, ties to even each).
template <K k>
element::native_t<k> narrow_factor(double factor) {
  if constexpr (k == K::F64) return factor;
  else if constexpr (k == K::F32) return static_cast<float>(factor);
  else return util::half::narrow_f64(factor);
}

template <K k>
common::dispatch::OpFnDescriptor<1, LogArgs> log_op_descriptor() {
  using Entry = common::dispatch::OpFnDescriptor<1, LogArgs>;
  return Entry::new1_args<k>(CastKind::Safe, [](View<k> view, LogArgs&& args) -> Entry::Output {
    if (!args.factor) return make<k, k, LnKernel>(std::move(view));
    return into_type::typed_node_into_any(
        LogBase<k>(std::move(view), narrow_factor<k>(*args.factor)));
  });
}

}  // namespace

Table init_log_dispatch_table() {
  return {{log_op_descriptor<K::F16>(), log_op_descriptor<K::F32>(), log_op_descriptor<K::F64>()},
          "log"};
}
const LazyTable<Table> DISPATCH_TABLE(init_log_dispatch_table);

}  // namespace qel::ops::unary::log

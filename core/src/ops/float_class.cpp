/*
 * Builds the dispatch tables of is_nan, is_finite and is_infinite from one shared builder, so the
 * three tests accept the same three float kinds and differ only by kernel and name; each table is
 * created on first use through LazyTable.
 */
#include "ops/float_class.hpp"

namespace qel::ops::float_class {

namespace {

using K = dtype::DtypeScalarKind;

template <typename Kernel>
Table class_test_table(std::string_view name) {
  constexpr auto c = op1::CastKind::None;
  // One non-template kernel serves every width, with entries in the order f16, f32, f64, each
  // giving a bool output.
  return {{op1::entry<K::F16, K::Bool, Kernel>(c), op1::entry<K::F32, K::Bool, Kernel>(c),
           op1::entry<K::F64, K::Bool, Kernel>(c)},
          name};
}

}  // namespace

namespace is_nan {
Table init_is_nan_dispatch_table() { return class_test_table<IsNanKernel>("is_nan"); }
const LazyTable<Table> DISPATCH_TABLE(init_is_nan_dispatch_table);
}  // namespace is_nan

namespace is_finite {
Table init_is_finite_dispatch_table() { return class_test_table<IsFiniteKernel>("is_finite"); }
const LazyTable<Table> DISPATCH_TABLE(init_is_finite_dispatch_table);
}  // namespace is_finite

namespace is_infinite {
Table init_is_infinite_dispatch_table() { return class_test_table<IsInfiniteKernel>("is_infinite"); }
const LazyTable<Table> DISPATCH_TABLE(init_is_infinite_dispatch_table);
}  // namespace is_infinite

}  // namespace qel::ops::float_class

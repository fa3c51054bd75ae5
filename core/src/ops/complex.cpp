/*
 * Builds the dispatch tables of real and imag from one shared builder, so the two differ only by
 * kernel template and name; each table is created on first use through LazyTable.
 */
#include "ops/complex.hpp"

namespace qel::ops::complex {

namespace {

using K = dtype::DtypeScalarKind;

template <template <typename> class Kernel>
Table part_table(std::string_view name) {
  constexpr auto c = op1::CastKind::None;
  // Each kernel is instantiated on the component type, float or double, so its output matches the
  // entry's second kind.
  return {{op1::entry<K::ComplexF32, K::F32, Kernel<float>>(c),
           op1::entry<K::ComplexF64, K::F64, Kernel<double>>(c)},
          name};
}

}  // namespace

namespace real {
Table init_real_dispatch_table() { return part_table<RealKernel>("real"); }
const LazyTable<Table> DISPATCH_TABLE(init_real_dispatch_table);
}  // namespace real

namespace imag {
Table init_imag_dispatch_table() { return part_table<ImaginaryKernel>("imag"); }
const LazyTable<Table> DISPATCH_TABLE(init_imag_dispatch_table);
}  // namespace imag

}  // namespace qel::ops::complex

// negative and absolute.
#include "ops/unary/unary.hpp"

namespace qel::ops::unary {

using K = DtypeScalarKind;

namespace negative {
Table init_negative_dispatch_table() {
  constexpr CastKind c = CastKind::Safe;
  return {same_each<NegKernel>(c, element::kinds_cat_t<element::SignedKinds, element::InexactKinds>{}),
          "negative"};
}
const LazyTable<Table> DISPATCH_TABLE(init_negative_dispatch_table);
}  // namespace negative

namespace absolute {
// The modulus of a complex number is real, of the component type.
Table init_absolute_dispatch_table() {
  constexpr CastKind c = CastKind::None;
  std::vector<Entry> entries =
      same_each<AbsKernel>(c, element::kinds_cat_t<element::SignedKinds, element::FloatKinds>{});
  entries.push_back(entry<K::ComplexF32, K::F32, AbsKernel>(c));
  entries.push_back(entry<K::ComplexF64, K::F64, AbsKernel>(c));
  return {std::move(entries), "absolute"};
}
const LazyTable<Table> DISPATCH_TABLE(init_absolute_dispatch_table);
}  // namespace absolute

}  // namespace qel::ops::unary

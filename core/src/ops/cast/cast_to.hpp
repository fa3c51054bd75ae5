// The body of `cast_to<Dst>`, included once per target kind by the files of
// this directory so the 160 node types build in parallel.
#pragma once

#include "element_type.hpp"
#include "ops/cast.hpp"

namespace qel::ops::cast {

template <DtypeScalarKind Dst>
ArrayStorageAny cast_to(ArrayStorageAny handle, DtypeScalarKind src) {
  return element_type::visit_scalar_kind(src, [&]<DtypeScalarKind Src>() -> ArrayStorageAny {
    if constexpr (Src == Dst || !cast_admitted(Src, Dst)) {
      QEL_UNREACHABLE();
    } else {
      // The caller established the exact dtype; a refusal here is a bug.
      View<Src> view = expect(View<Src>::make(std::move(handle)), "cast source view");
      return into_type::typed_node_into_any(Cast<Src, Dst>(std::move(view)));
    }
  });
}

}  // namespace qel::ops::cast

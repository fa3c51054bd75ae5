/*
 * Turns the runtime target kind into a template argument and passes the handle to that kind's
 * cast_to instance.
 */
#include "ops/cast.hpp"

#include "element_type.hpp"

namespace qel::ops::cast {

ArrayStorageAny build_cast(ArrayStorageAny handle, DtypeScalarKind src, DtypeScalarKind dst) {
  return element_type::visit_scalar_kind(dst, [&]<DtypeScalarKind Dst>() {
    return cast_to<Dst>(std::move(handle), src);
  });
}

}  // namespace qel::ops::cast

/*
 * Instantiates cast_to for an i16 target, so those node types build here.
 */
#include "ops/cast/cast_to.hpp"

namespace qel::ops::cast {
template ArrayStorageAny cast_to<DtypeScalarKind::I16>(ArrayStorageAny, DtypeScalarKind);
}  // namespace qel::ops::cast

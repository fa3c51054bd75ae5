/*
 * Instantiates cast_to for an f64 target, so those node types build here.
 */
#include "ops/cast/cast_to.hpp"

namespace qel::ops::cast {
template ArrayStorageAny cast_to<DtypeScalarKind::F64>(ArrayStorageAny, DtypeScalarKind);
}  // namespace qel::ops::cast

/*
 * Instantiates cast_to for a u32 target, so those node types build here.
 */
#include "ops/cast/cast_to.hpp"

namespace qel::ops::cast {
template ArrayStorageAny cast_to<DtypeScalarKind::U32>(ArrayStorageAny, DtypeScalarKind);
}  // namespace qel::ops::cast

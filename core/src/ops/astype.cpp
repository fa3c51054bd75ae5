/*
 * Casts a storage handle lazily: an equal dtype returns the handle itself; otherwise both dtypes
 * must reduce to plain scalar kinds that cast_admitted accepts before build_cast wraps the handle.
 */
#include "ops/astype.hpp"

#include "ops/cast.hpp"
#include "ops/common/dtype_promote.hpp"
#include "util/fmt.hpp"

namespace qel::ops {

Result<storage::any::ArrayStorageAny> astype(storage::any::ArrayStorageAny array,
                                                  const dtype::Dtype& dtype) {
  if (array.dtype() == dtype) return array;
  const auto src = common::dtype_promote::plain_scalar_kind(array.dtype());
  const auto dst = common::dtype_promote::plain_scalar_kind(dtype);
  // A struct or other non-plain dtype on either side is refused like a disallowed pair.
  if (!src || !dst || !cast::cast_admitted(*src, *dst))
    return make_error(ErrorKind::CastRefused,
                      util::fmt::format(UNSUPPORTED_CAST_MSG, array.dtype(), dtype));
  return cast::build_cast(std::move(array), *src, *dst);
}

}  // namespace qel::ops

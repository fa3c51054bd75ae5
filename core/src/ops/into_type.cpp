/*
 * Checks that an array's dtype is exactly a kind's plain scalar dtype; the typed operand views run
 * this check before they can be made.
 */
#include "ops/into_type.hpp"

#include "util/fmt.hpp"

namespace qel::ops::into_type {

Status check_plain_dtype(dtype::DtypeScalarKind kind, const dtype::Dtype& actual) {
  const dtype::Dtype expected = dtype::Dtype::scalar(kind);
  if (actual == expected) return {};
  return make_error(ErrorKind::UnsupportedDtype,
                    util::fmt::format(EXPECTED_DTYPE_MSG, expected, actual));
}

}  // namespace qel::ops::into_type

// The lazy cast of a storage to another dtype.
#pragma once

#include <string_view>

#include "dtype.hpp"
#include "error.hpp"
#include "storage/any.hpp"

namespace qel::ops {

inline constexpr std::string_view UNSUPPORTED_CAST_MSG = "Unsupported cast from {} to {}";

// The handle itself when its dtype equals `dtype`; otherwise a new handle
// over a cast node. Only plain scalar dtypes are cast, and a complex source
// only to a complex kind or bool; anything else is refused with a
// CastRefused error carrying UNSUPPORTED_CAST_MSG (the handle is then
// released). Nothing is converted until the result is read.
Result<storage::any::ArrayStorageAny> astype(storage::any::ArrayStorageAny array,
                                                  const dtype::Dtype& dtype);

}  // namespace qel::ops

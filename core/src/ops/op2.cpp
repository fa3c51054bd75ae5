#include "ops/op2.hpp"

#include <algorithm>

#include "util/fmt.hpp"

namespace qel::ops::op2 {

Status check_same_shape(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  if (std::ranges::equal(a, b)) return {};
  return make_error(ErrorKind::InvalidArgument,
                    util::fmt::format(SHAPE_MISMATCH_MSG, util::fmt::bracketed(a), util::fmt::bracketed(b)));
}

}  // namespace qel::ops::op2

/*
 * Builds the no-match error: the operand names joined with ", " and set with the operation name
 * into NO_MATCH_MSG, kind UnsupportedDtype.
 */
#include "ops/common/dispatch_match.hpp"

#include "util/fmt.hpp"

namespace qel::ops::common::dispatch {

Error no_match_error(std::string_view op_name, std::span<const std::string> operand_names) {
  std::string joined;
  for (std::size_t i = 0; i < operand_names.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += operand_names[i];
  }
  return Error(ErrorKind::UnsupportedDtype, util::fmt::format(NO_MATCH_MSG, op_name, joined));
}

}  // namespace qel::ops::common::dispatch

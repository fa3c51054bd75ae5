// Operand broadcasting for the two-operand Python operations: failures are
// RuntimeErrors with the library's message.
#pragma once

#include <array>

#include "ops/common/broadcast.hpp"
#include "ops/common/operand_py.hpp"
#include "util/boundary.hpp"

namespace qel::py {

inline PyResult<std::array<Operand, 2>> broadcast_operands(std::array<Operand, 2> operands) {
  return into_py_result(ops::common::broadcast::broadcast_operands(std::move(operands)));
}

}  // namespace qel::py

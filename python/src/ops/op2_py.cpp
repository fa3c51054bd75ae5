/*
 * Implements the helpers every two-operand entry shares: converting and broadcasting both
 * arguments, and turning a dispatched storage, or its error, into a Python result.
 */
#include "ops/op2_py.hpp"

namespace qel::py::op2 {

PyResult<std::array<Operand, 2>> operands(PyObject* a, PyObject* b) {
  Operand first = QEL_PY_TRY(operand_from_any(a, false));
  Operand second = QEL_PY_TRY(operand_from_any(b, false));
  return broadcast_operands({std::move(first), std::move(second)});
}

PyResult<Ref> wrap_result(Result<storage::any::ArrayStorageAny>&& node) {
  if (!node) return std::unexpected(map_error(std::move(node).error()));
  return wrap_array(array::ArrayAny(std::move(*node)));
}

}  // namespace qel::py::op2

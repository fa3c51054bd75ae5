#include "ops/op2_py.hpp"

#include <string_view>

#include "ops/astype.hpp"

namespace qel::py::op2 {

PyResult<std::array<Operand, 2>> operands(PyObject* a, PyObject* b) {
  Operand first = QEL_PY_TRY(operand_from_any(a, false));
  Operand second = QEL_PY_TRY(operand_from_any(b, false));
  return broadcast_operands({std::move(first), std::move(second)});
}

PyError dispatch_error(Error&& error) {
  // The dispatcher's cast of an operand to its entry's type is refused only
  // for pairs the cast nodes lack; astype raises those as TypeError too.
  const std::string_view cast_prefix = "Unsupported cast from ";
  if (error.kind() == ErrorKind::UnsupportedDtype && error.message().starts_with(cast_prefix))
    return PyError(PyExc_TypeError, error.message());
  return map_error(std::move(error));
}

PyResult<Ref> wrap_result(Result<storage::any::ArrayStorageAny>&& node) {
  if (!node) return std::unexpected(dispatch_error(std::move(node).error()));
  return wrap_array(array::ArrayAny(std::move(*node)));
}

}  // namespace qel::py::op2

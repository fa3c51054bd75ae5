#include "ops/common/dispatch.hpp"

#include <cstdint>
#include <span>

#include "codec/read_context.hpp"
#include "storage/scalar.hpp"

namespace qel::ops::common::dispatch {

Result<ArrayStorageAny> scalar_constant(const operand::ScalarOperand& scalar, DtypeScalarKind kind) {
  // The value alone, zero-dimensional, through the very cast a dispatched
  // operand would take; then spread over the operand's shape.
  ArrayStorageAny value = QEL_TRY(operand::into_array(Operand::scalar(scalar.value, scalar.precision)));
  const dtype::Dtype target = dtype::Dtype::scalar(kind);
  value = QEL_TRY(astype(std::move(value), target));
  alignas(16) std::uint8_t item[16] = {};
  QEL_ASSERT(target.itemsize() <= sizeof item);
  codec::ReadContext ctx;
  QEL_TRY(value.read_data({}, std::span<std::uint8_t>(item, target.itemsize()), ctx));
  storage::scalar::Scalar node =
      QEL_TRY(storage::scalar::Scalar::make(kind, std::span<const std::uint8_t>(item, target.itemsize()),
                                            scalar.shape.span()));
  return into_type::typed_node_into_any(std::move(node));
}

}  // namespace qel::ops::common::dispatch

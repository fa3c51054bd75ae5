/*
 * Defines the out-of-line division panics, each throwing a DataPanic with its fixed message.
 */
#include "ops/kernel/arith.hpp"

#include "error.hpp"

namespace qel::ops::kernel::arith {

void panic_divide_by_zero() { throw error::DataPanic(DIVIDE_BY_ZERO); }
void panic_divide_with_overflow() { throw error::DataPanic(DIVIDE_WITH_OVERFLOW); }

}  // namespace qel::ops::kernel::arith

/*
 * Multiply table: Safe Mul entries over the number kinds, built on first use.
 */
#include "ops/arith/arith.hpp"

namespace qel::ops::arith::multiply {

const LazyTable<Table> DISPATCH_TABLE(+[] { return safe_table<Mul>(element::NumberKinds{}, "multiply"); });

}  // namespace qel::ops::arith::multiply

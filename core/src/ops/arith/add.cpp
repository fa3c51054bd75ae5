/*
 * Add table: Safe Add entries over the number kinds, built on first use.
 */
#include "ops/arith/arith.hpp"

namespace qel::ops::arith::add {

const LazyTable<Table> DISPATCH_TABLE(+[] { return safe_table<Add>(element::NumberKinds{}, "add"); });

}  // namespace qel::ops::arith::add

/*
 * Subtract table: Safe Sub entries over the number kinds, built on first use.
 */
#include "ops/arith/arith.hpp"

namespace qel::ops::arith::subtract {

const LazyTable<Table> DISPATCH_TABLE(+[] { return safe_table<Sub>(element::NumberKinds{}, "subtract"); });

}  // namespace qel::ops::arith::subtract

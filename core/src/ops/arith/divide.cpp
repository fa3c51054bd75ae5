/*
 * Divide table: Safe Div entries over the inexact kinds, built on first use.
 */
#include "ops/arith/arith.hpp"

namespace qel::ops::arith::divide {

const LazyTable<Table> DISPATCH_TABLE(+[] { return safe_table<Div>(element::InexactKinds{}, "divide"); });

}  // namespace qel::ops::arith::divide

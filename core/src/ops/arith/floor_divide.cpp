#include "ops/arith/arith.hpp"

namespace qel::ops::arith::floor_divide {

// The same division node as divide's, over integers: truncation toward zero.
const LazyTable<Table> DISPATCH_TABLE(+[] { return safe_table<Div>(element::IntKinds{}, "floor_divide"); });

}  // namespace qel::ops::arith::floor_divide

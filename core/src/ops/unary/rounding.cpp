// floor, ceil and round: exact float types only, no promotion.
#include "ops/unary/float_table.hpp"

QEL_FLOAT_OP1_TABLE(floor, FloorKernel, None)
QEL_FLOAT_OP1_TABLE(ceil, CeilKernel, None)
QEL_FLOAT_OP1_TABLE(round, RoundKernel, None)

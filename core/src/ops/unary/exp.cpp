// exp.
#include "ops/unary/float_table.hpp"

// exp accepts f16, f32 and f64, and its table allows safe casts.
QEL_FLOAT_OP1_TABLE(exp, ExpKernel, Safe)

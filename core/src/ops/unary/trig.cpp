// sin, cos and tan.
#include "ops/unary/float_table.hpp"

QEL_FLOAT_OP1_TABLE(sin, SinKernel, Safe)
QEL_FLOAT_OP1_TABLE(cos, CosKernel, Safe)
QEL_FLOAT_OP1_TABLE(tan, TanKernel, Safe)

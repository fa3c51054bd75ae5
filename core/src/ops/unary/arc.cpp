// asin, acos and atan.
#include "ops/unary/float_table.hpp"

QEL_FLOAT_OP1_TABLE(asin, AsinKernel, Safe)
QEL_FLOAT_OP1_TABLE(acos, AcosKernel, Safe)
QEL_FLOAT_OP1_TABLE(atan, AtanKernel, Safe)

// sqrt: the processor's IEEE root (this directory builds without errno
// handling, so no library call is left on the path).
#include "ops/unary/float_table.hpp"

QEL_FLOAT_OP1_TABLE(sqrt, SqrtKernel, Safe)

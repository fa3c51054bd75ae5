// where(condition, x, y) from Python.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace qel::py {

extern PyMethodDef WHERE_DEF;

}  // namespace qel::py

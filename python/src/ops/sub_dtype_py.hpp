// dtype_sub_field: one field of a struct array as its own lazy array.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace qel::py {

extern PyMethodDef DTYPE_SUB_FIELD_DEF;

}  // namespace qel::py

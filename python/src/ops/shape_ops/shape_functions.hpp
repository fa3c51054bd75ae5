// The shape functions of the module and their Array method forms.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py {

// Module functions.
extern PyMethodDef BROADCAST_DEF;
// CONCATENATE_DEF and STACK_DEF are defined in join_py.cpp.
extern PyMethodDef CONCATENATE_DEF;
extern PyMethodDef FLATTEN_DEF;
// FLIP_DEF, REPEAT_DEF, ROLL_DEF and TILE_DEF are defined in move_py.cpp. SLICE, BROADCAST,
// RESHAPE, FLATTEN and PERMUTE_AXES come from view_py.cpp.
extern PyMethodDef FLIP_DEF;
extern PyMethodDef INSERT_AXIS_DEF;
extern PyMethodDef PERMUTE_AXES_DEF;
extern PyMethodDef REMOVE_AXIS_DEF;
extern PyMethodDef REPEAT_DEF;
extern PyMethodDef RESHAPE_DEF;
extern PyMethodDef ROLL_DEF;
extern PyMethodDef SLICE_DEF;
extern PyMethodDef SQUEEZE_DEF;
extern PyMethodDef STACK_DEF;
extern PyMethodDef TILE_DEF;
extern PyMethodDef UNSQUEEZE_DEF;

// Array methods.
extern PyMethodDef RESHAPE_METHOD_DEF;
// FLATTEN_METHOD_DEF uses METH_NOARGS. The other method defs in move_py.cpp and view_py.cpp use
// fastcall with keywords and treat self as the array.
extern PyMethodDef FLATTEN_METHOD_DEF;
extern PyMethodDef PERMUTE_AXES_METHOD_DEF;
extern PyMethodDef BROADCAST_METHOD_DEF;
extern PyMethodDef SLICE_METHOD_DEF;
extern PyMethodDef SQUEEZE_METHOD_DEF;
extern PyMethodDef UNSQUEEZE_METHOD_DEF;
extern PyMethodDef REPEAT_METHOD_DEF;
extern PyMethodDef FLIP_METHOD_DEF;
extern PyMethodDef ROLL_METHOD_DEF;
extern PyMethodDef TILE_METHOD_DEF;
extern PyMethodDef INSERT_AXIS_METHOD_DEF;
extern PyMethodDef REMOVE_AXIS_METHOD_DEF;

// The property T: every axis reversed.
extern PyGetSetDef T_GETSET_DEF;

}  // namespace qel::py

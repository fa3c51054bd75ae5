// Entry point of the extension module: the module definition and its
// execution step, which fills the namespace in a fixed order.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "archive/functions.hpp"
#include "array_class.hpp"
#include "compact.hpp"
#include "module_doc.hpp"
#include "ops/arith_py.hpp"
#include "ops/as_array.hpp"
#include "ops/astype_py.hpp"
#include "ops/bitwise_binary_py.hpp"
#include "ops/bitwise_unary_py.hpp"
#include "ops/clamp_py.hpp"
#include "ops/cmp_py.hpp"
#include "ops/shape_ops/shape_functions.hpp"
#include "ops/reduce_py.hpp"
#include "ops/sub_dtype_py.hpp"
#include "ops/unary_py.hpp"
#include "ops/where_py.hpp"
#include "read_context.hpp"
#include "util/boundary.hpp"
#include "util/ref.hpp"

namespace qel::py {

namespace {

// Published as __version__ during module execution.
constexpr const char* VERSION = "0.0.2";

// Every module function in its place, registered under its own name.
PyMethodDef* const FUNCTIONS[] = {
    &COMPACT_DEF,
    &archive::READ_ARRAY_DEF,
    &archive::WRITE_ARRAY_DEF,
    &ASARRAY_DEF,
    &ASTYPE_DEF,
    // two-operand arithmetic
    &ADD_DEF,
    &DIVIDE_DEF,
    &FLOOR_DIVIDE_DEF,
    &MULTIPLY_DEF,
    &POWER_DEF,
    &SUBTRACT_DEF,
    // bitwise and logical
    &BITWISE_AND_DEF,
    &LEFT_SHIFT_DEF,
    &BITWISE_NOT_DEF,
    &BITWISE_OR_DEF,
    &RIGHT_SHIFT_DEF,
    &ROTATE_LEFT_DEF,
    &ROTATE_RIGHT_DEF,
    &BITWISE_XOR_DEF,
    &COUNT_ONES_DEF,
    &COUNT_ZEROS_DEF,
    &LEADING_ZEROS_DEF,
    &LOGICAL_AND_DEF,
    &LOGICAL_NOT_DEF,
    &LOGICAL_OR_DEF,
    &LOGICAL_XOR_DEF,
    &REVERSE_BITS_DEF,
    &SWAP_BYTES_DEF,
    &TRAILING_ZEROS_DEF,
    &WHERE_DEF,
    // comparisons
    &EQUAL_DEF,
    &GREATER_DEF,
    &GREATER_EQUAL_DEF,
    &ISCLOSE_DEF,
    &LESS_DEF,
    &LESS_EQUAL_DEF,
    &MAXIMUM_DEF,
    &MINIMUM_DEF,
    &NOT_EQUAL_DEF,
    // shape operations
    &BROADCAST_DEF,
    &CONCATENATE_DEF,
    &FLATTEN_DEF,
    &FLIP_DEF,
    &INSERT_AXIS_DEF,
    &PERMUTE_AXES_DEF,
    &REMOVE_AXIS_DEF,
    &REPEAT_DEF,
    &RESHAPE_DEF,
    &ROLL_DEF,
    &SLICE_DEF,
    &SQUEEZE_DEF,
    &STACK_DEF,
    &TILE_DEF,
    &UNSQUEEZE_DEF,
    // one-operand arithmetic
    &ABSOLUTE_DEF,
    &ACOS_DEF,
    &ASIN_DEF,
    &ATAN_DEF,
    &CEIL_DEF,
    &COS_DEF,
    &EXP_DEF,
    &FLOOR_DEF,
    &LOG_DEF,
    &NEGATIVE_DEF,
    &ROUND_DEF,
    &SIGN_DEF,
    &SIN_DEF,
    &SQRT_DEF,
    &SQUARE_DEF,
    &TAN_DEF,
    // float class tests
    &IS_FINITE_DEF,
    &IS_INFINITE_DEF,
    &IS_NAN_DEF,
    // reductions (clamp sorts among them)
    &reduction::FUNCTION_DEF<reduction::Op::all>,
    &reduction::FUNCTION_DEF<reduction::Op::any>,
    &reduction::FUNCTION_DEF<reduction::Op::argmax>,
    &reduction::FUNCTION_DEF<reduction::Op::argmin>,
    &CLAMP_DEF,
    &reduction::FUNCTION_DEF<reduction::Op::max>,
    &reduction::FUNCTION_DEF<reduction::Op::mean>,
    &reduction::FUNCTION_DEF<reduction::Op::min>,
    &reduction::FUNCTION_DEF<reduction::Op::product>,
    &reduction::FUNCTION_DEF<reduction::Op::std>,
    &reduction::FUNCTION_DEF<reduction::Op::sum>,
    &reduction::FUNCTION_DEF<reduction::Op::var>,
    &DTYPE_SUB_FIELD_DEF,
    // complex accessors
    &IMAG_DEF,
    &REAL_DEF,
};

// (alias, target): the alias is the target's function object itself.
constexpr std::pair<const char*, const char*> ALIASES[] = {
    {"pow", "power"},
    {"abs", "absolute"},
    {"concat", "concatenate"},
    {"clip", "clamp"},
};

// Adds a name to the module and to its __all__ list.
PyStatus add(PyObject* module, const char* name, PyObject* value) {
  // __all__ is fetched on every call and created empty on the first. Each name is appended in call
  // order, so the order of exec fixes the order of __all__.
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute leads to creating the list; any other error from the lookup is
    // returned unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fetched();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return fetched();
  }
  // A __all__ that was replaced by another type is refused rather than appended to.
  if (!PyList_Check(all.get())) return type_error("__all__ is not a list");
  Ref name_obj = Ref::steal(PyUnicode_FromString(name));
  if (!name_obj) return fetched();
  // A failed append is cleared and ends in panic, not in a Python exception.
  if (PyList_Append(all.get(), name_obj.get()) < 0) {
    PyErr_Clear();
    panic("could not append __name__ to __all__");
  }
  // PyObject_SetAttr adds its own reference, so callers keep owning value.
  if (PyObject_SetAttr(module, name_obj.get(), value) < 0) return fetched();
  return {};
}

// Must run after the functions are added, because each alias looks up its target as a module
// attribute. The alias is then bound to that same object, so its __name__ stays the target's.
PyStatus init(PyObject* module) {
  for (auto [alias, target] : ALIASES) {
    Ref fn = Ref::steal(PyObject_GetAttrString(module, target));
    if (!fn) return fetched();
    QEL_PY_TRY(add(module, alias, fn.get()));
  }
  return {};
}

// Order of registration: Array, ReadContext, every entry of FUNCTIONS, __version__, then the
// aliases. The first failure stops the rest, and QEL_PY_TRY returns it.
PyStatus exec(PyObject* module) {
  if (!PyModule_Check(module)) {
    return type_error("'" + type_name(module) + "' object cannot be converted to 'PyModule'");
  }
  // array_type returns a borrowed pointer that add stores, so no reference is released here.
  PyObject* array_cls = QEL_PY_TRY(array_type());
  QEL_PY_TRY(add(module, "Array", array_cls));
  PyObject* context_cls = QEL_PY_TRY(read_context_type());
  QEL_PY_TRY(add(module, "ReadContext", context_cls));

  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return fetched();
  for (PyMethodDef* def : FUNCTIONS) {
    // The module becomes each function's self, and the module name its __module__. The last
    // argument is null because there is no defining class.
    Ref fn = Ref::steal(PyCMethod_New(def, module, module_name.get(), nullptr));
    if (!fn) return fetched();
    QEL_PY_TRY(add(module, def->ml_name, fn.get()));
  }
  Ref version = Ref::steal(PyUnicode_FromString(VERSION));
  if (!version) return fetched();
  QEL_PY_TRY(add(module, "__version__", version.get()));
  return init(module);
}

// The Py_mod_exec callback: any error result from exec becomes the fallback -1 given to
// boundary_value, and success returns 0.
int module_exec(PyObject* module) {
  return boundary_value<int>(-1, [&]() -> PyResult<int> {
    QEL_PY_TRY(exec(module));
    return 0;
  });
}

// The slot list ends with the {0, nullptr} entry, which CPython needs as its terminator.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// Multi-phase initialisation: m_size 0 means no per-module state, and m_methods is null because
// exec adds every function itself.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "qel",
    MODULE_DOC,
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace qel::py

// PyModuleDef_Init returns the definition rather than a module; the interpreter then creates the
// module object and runs module_exec on it.
PyMODINIT_FUNC PyInit_qel(void) { return PyModuleDef_Init(&qel::py::module_def); }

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
#include "ops/bitwise2_py.hpp"
#include "ops/bitwise_py.hpp"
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

constexpr const char* VERSION = "0.0.2";

// Every module function in its place, under the name it is registered by.
struct FunctionSlot {
  const char* name;
  PyMethodDef* def;
};

FunctionSlot FUNCTIONS[] = {
    {"compact", &COMPACT_DEF},
    {"read_array", &archive::READ_ARRAY_DEF},
    {"write_array", &archive::WRITE_ARRAY_DEF},
    {"asarray", &ASARRAY_DEF},
    {"astype", &ASTYPE_DEF},
    // two-operand arithmetic
    {"add", &ADD_DEF},
    {"divide", &DIVIDE_DEF},
    {"floor_divide", &FLOOR_DIVIDE_DEF},
    {"multiply", &MULTIPLY_DEF},
    {"power", &POWER_DEF},
    {"subtract", &SUBTRACT_DEF},
    // bitwise and logical
    {"bitwise_and", &BITWISE_AND_DEF},
    {"bitwise_left_shift", &LEFT_SHIFT_DEF},
    {"bitwise_not", &BITWISE_NOT_DEF},
    {"bitwise_or", &BITWISE_OR_DEF},
    {"bitwise_right_shift", &RIGHT_SHIFT_DEF},
    {"bitwise_rotate_left", &ROTATE_LEFT_DEF},
    {"bitwise_rotate_right", &ROTATE_RIGHT_DEF},
    {"bitwise_xor", &BITWISE_XOR_DEF},
    {"count_ones", &COUNT_ONES_DEF},
    {"count_zeros", &COUNT_ZEROS_DEF},
    {"leading_zeros", &LEADING_ZEROS_DEF},
    {"logical_and", &LOGICAL_AND_DEF},
    {"logical_not", &LOGICAL_NOT_DEF},
    {"logical_or", &LOGICAL_OR_DEF},
    {"logical_xor", &LOGICAL_XOR_DEF},
    {"reverse_bits", &REVERSE_BITS_DEF},
    {"swap_bytes", &SWAP_BYTES_DEF},
    {"trailing_zeros", &TRAILING_ZEROS_DEF},
    {"where", &WHERE_DEF},
    // comparisons
    {"equal", &EQUAL_DEF},
    {"greater", &GREATER_DEF},
    {"greater_equal", &GREATER_EQUAL_DEF},
    {"isclose", &ISCLOSE_DEF},
    {"less", &LESS_DEF},
    {"less_equal", &LESS_EQUAL_DEF},
    {"maximum", &MAXIMUM_DEF},
    {"minimum", &MINIMUM_DEF},
    {"not_equal", &NOT_EQUAL_DEF},
    // shape operations
    {"broadcast", &BROADCAST_DEF},
    {"concatenate", &CONCATENATE_DEF},
    {"flatten", &FLATTEN_DEF},
    {"flip", &FLIP_DEF},
    {"insert_axis", &INSERT_AXIS_DEF},
    {"permute_axes", &PERMUTE_AXES_DEF},
    {"remove_axis", &REMOVE_AXIS_DEF},
    {"repeat", &REPEAT_DEF},
    {"reshape", &RESHAPE_DEF},
    {"roll", &ROLL_DEF},
    {"slice", &SLICE_DEF},
    {"squeeze", &SQUEEZE_DEF},
    {"stack", &STACK_DEF},
    {"tile", &TILE_DEF},
    {"unsqueeze", &UNSQUEEZE_DEF},
    // one-operand arithmetic
    {"absolute", &ABSOLUTE_DEF},
    {"acos", &ACOS_DEF},
    {"asin", &ASIN_DEF},
    {"atan", &ATAN_DEF},
    {"ceil", &CEIL_DEF},
    {"cos", &COS_DEF},
    {"exp", &EXP_DEF},
    {"floor", &FLOOR_DEF},
    {"log", &LOG_DEF},
    {"negative", &NEGATIVE_DEF},
    {"round", &ROUND_DEF},
    {"sign", &SIGN_DEF},
    {"sin", &SIN_DEF},
    {"sqrt", &SQRT_DEF},
    {"square", &SQUARE_DEF},
    {"tan", &TAN_DEF},
    // float class tests
    {"is_finite", &IS_FINITE_DEF},
    {"is_infinite", &IS_INFINITE_DEF},
    {"is_nan", &IS_NAN_DEF},
    // reductions (clamp sorts among them)
    {"all", &reduction::FUNCTION_DEF<reduction::Op::all>},
    {"any", &reduction::FUNCTION_DEF<reduction::Op::any>},
    {"argmax", &reduction::FUNCTION_DEF<reduction::Op::argmax>},
    {"argmin", &reduction::FUNCTION_DEF<reduction::Op::argmin>},
    {"clamp", &CLAMP_DEF},
    {"max", &reduction::FUNCTION_DEF<reduction::Op::max>},
    {"mean", &reduction::FUNCTION_DEF<reduction::Op::mean>},
    {"min", &reduction::FUNCTION_DEF<reduction::Op::min>},
    {"product", &reduction::FUNCTION_DEF<reduction::Op::product>},
    {"std", &reduction::FUNCTION_DEF<reduction::Op::std>},
    {"sum", &reduction::FUNCTION_DEF<reduction::Op::sum>},
    {"var", &reduction::FUNCTION_DEF<reduction::Op::var>},
    {"dtype_sub_field", &DTYPE_SUB_FIELD_DEF},
    // complex accessors
    {"imag", &IMAG_DEF},
    {"real", &REAL_DEF},
};
static_assert(std::size(FUNCTIONS) == 88);

// (alias, target): the alias is the target's function object itself.
constexpr std::pair<const char*, const char*> ALIASES[] = {
    {"pow", "power"},
    {"abs", "absolute"},
    {"concat", "concatenate"},
    {"clip", "clamp"},
};

// Adds a name to the module and to its __all__ list.
PyStatus add(PyObject* module, const char* name, PyObject* value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fetched();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return fetched();
  }
  if (!PyList_Check(all.get())) return type_error("__all__ is not a list");
  Ref name_obj = Ref::steal(PyUnicode_FromString(name));
  if (!name_obj) return fetched();
  if (PyList_Append(all.get(), name_obj.get()) < 0) {
    PyErr_Clear();
    panic("could not append __name__ to __all__");
  }
  if (PyObject_SetAttr(module, name_obj.get(), value) < 0) return fetched();
  return {};
}

PyStatus init(PyObject* module) {
  for (auto [alias, target] : ALIASES) {
    Ref fn = Ref::steal(PyObject_GetAttrString(module, target));
    if (!fn) return fetched();
    QEL_PY_TRY(add(module, alias, fn.get()));
  }
  return {};
}

PyStatus exec(PyObject* module) {
  if (!PyModule_Check(module)) {
    return type_error("'" + type_name(module) + "' object cannot be converted to 'PyModule'");
  }
  PyObject* array_cls = QEL_PY_TRY(array_type());
  QEL_PY_TRY(add(module, "Array", array_cls));
  PyObject* context_cls = QEL_PY_TRY(read_context_type());
  QEL_PY_TRY(add(module, "ReadContext", context_cls));

  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return fetched();
  for (const FunctionSlot& slot : FUNCTIONS) {
    Ref fn = Ref::steal(PyCMethod_New(slot.def, module, module_name.get(), nullptr));
    if (!fn) return fetched();
    QEL_PY_TRY(add(module, slot.name, fn.get()));
  }
  Ref version = Ref::steal(PyUnicode_FromString(VERSION));
  if (!version) return fetched();
  QEL_PY_TRY(add(module, "__version__", version.get()));
  return init(module);
}

int module_exec(PyObject* module) {
  return boundary_value<int>(-1, [&]() -> PyResult<int> {
    QEL_PY_TRY(exec(module));
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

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

PyMODINIT_FUNC PyInit_qel(void) { return PyModuleDef_Init(&qel::py::module_def); }

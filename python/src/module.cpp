// Entry point of the extension module: the module definition and its
// execution step, which fills the namespace in a fixed order.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "archive/functions.hpp"
#include "array_class.hpp"
#include "compact.hpp"
#include "module_doc.hpp"
#include "ops/as_array.hpp"
#include "ops/astype_py.hpp"
#include "ops/bitwise2_py.hpp"
#include "ops/bitwise_py.hpp"
#include "ops/clamp_py.hpp"
#include "ops/sub_dtype_py.hpp"
#include "read_context.hpp"
#include "util/boundary.hpp"
#include "util/ref.hpp"

namespace qel::py {

namespace {

constexpr const char* VERSION = "0.0.2";

// Every module function in its place. An operation that is not built yet has
// no definition here and is not registered; its own change fills its slot.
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
    {"add", nullptr},
    {"divide", nullptr},
    {"floor_divide", nullptr},
    {"multiply", nullptr},
    {"power", nullptr},
    {"subtract", nullptr},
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
    {"where", nullptr},
    // comparisons
    {"equal", nullptr},
    {"greater", nullptr},
    {"greater_equal", nullptr},
    {"isclose", nullptr},
    {"less", nullptr},
    {"less_equal", nullptr},
    {"maximum", nullptr},
    {"minimum", nullptr},
    {"not_equal", nullptr},
    // shape operations
    {"broadcast", nullptr},
    {"concatenate", nullptr},
    {"flatten", nullptr},
    {"flip", nullptr},
    {"insert_axis", nullptr},
    {"permute_axes", nullptr},
    {"remove_axis", nullptr},
    {"repeat", nullptr},
    {"reshape", nullptr},
    {"roll", nullptr},
    {"slice", nullptr},
    {"squeeze", nullptr},
    {"stack", nullptr},
    {"tile", nullptr},
    {"unsqueeze", nullptr},
    // one-operand arithmetic
    {"absolute", nullptr},
    {"acos", nullptr},
    {"asin", nullptr},
    {"atan", nullptr},
    {"ceil", nullptr},
    {"cos", nullptr},
    {"exp", nullptr},
    {"floor", nullptr},
    {"log", nullptr},
    {"negative", nullptr},
    {"round", nullptr},
    {"sign", nullptr},
    {"sin", nullptr},
    {"sqrt", nullptr},
    {"square", nullptr},
    {"tan", nullptr},
    // float class tests
    {"is_finite", nullptr},
    {"is_infinite", nullptr},
    {"is_nan", nullptr},
    // reductions (clamp sorts among them)
    {"all", nullptr},
    {"any", nullptr},
    {"argmax", nullptr},
    {"argmin", nullptr},
    {"clamp", &CLAMP_DEF},
    {"max", nullptr},
    {"mean", nullptr},
    {"min", nullptr},
    {"product", nullptr},
    {"std", nullptr},
    {"sum", nullptr},
    {"var", nullptr},
    {"dtype_sub_field", &DTYPE_SUB_FIELD_DEF},
    // complex accessors
    {"imag", nullptr},
    {"real", nullptr},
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
    if (!fn) {
      // An operation not built yet leaves its alias out as well.
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fetched();
      PyErr_Clear();
      continue;
    }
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
    if (slot.def == nullptr) continue;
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

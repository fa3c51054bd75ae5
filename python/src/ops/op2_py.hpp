// Two-operand operations from Python: the module function, the method form
// and the operator slot, all generated from one dispatch table.
//
// How a new two-operand operation plugs in:
//   - core: its dispatch table as a `LazyTable<OpDescriptor<2>>` whose entries
//     build Op2 nodes (ops/op2.hpp explains the kernel side);
//   - here: `function_def<TABLE, DOC>` for the PyMethodDef of the module
//     function (DOC begins with the text signature "name(a, b)"),
//     `method_def<TABLE, DOC>` for an Array method "name($self, other)", and
//     `number_slot<TABLE>` for an operator slot. `call` is the body they
//     share, for any other caller.
//   - an operation with extra arguments (isclose's tolerances) converts them
//     itself, then uses `operands` and `wrap_result` around its own dispatch.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <utility>

#include "array_class.hpp"
#include "ops/common/broadcast_py.hpp"
#include "ops/common/dispatch.hpp"
#include "ops/common/operand_py.hpp"
#include "ops/op2.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py::op2 {

using ops::common::dispatch::LazyTable;
using ops::common::dispatch::NoArgs;
using Table2 = ops::common::dispatch::OpDescriptor<2>;

// `a` and `b` as operands (a first: its error wins), brought to one shape.
PyResult<std::array<Operand, 2>> operands(PyObject* a, PyObject* b);

// The new Array over a dispatched node, or the dispatcher's or the entry
// constructor's error as a Python error (map_error).
PyResult<Ref> wrap_result(Result<storage::any::ArrayStorageAny>&& node);

// The body of a two-operand function: operands, broadcast, the table's first
// accepting entry (the table is built on first use; a scalar operand becomes
// a constant of its slot's kind), a new lazy Array.
inline PyResult<Ref> call(const LazyTable<Table2>& table, PyObject* a, PyObject* b) {
  std::array<Operand, 2> ops = QEL_PY_TRY(operands(a, b));
  return wrap_result(table->dispatch_args(std::move(ops), NoArgs{}, ops::common::dispatch::ScalarPolicy::Constant));
}

// The module function "name(a, b)".
template <const LazyTable<Table2>& TABLE, const char* DOC>
PyObject* function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    return call(TABLE, a[0], a[1]);
  });
}

// The method "name($self, other)": the array is the first operand.
template <const LazyTable<Table2>& TABLE, const char* DOC>
PyObject* method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(DOC, "Array");
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    return call(TABLE, self, a[0]);
  });
}

// The PyMethodDefs of the module function "name(a, b)" and of the method
// "name($self, other)".
template <const LazyTable<Table2>& TABLE, const char* DOC>
PyMethodDef function_def(const char* name) {
  return {name, fastcall_entry(function<TABLE, DOC>), METH_FASTCALL | METH_KEYWORDS, DOC};
}

template <const LazyTable<Table2>& TABLE, const char* DOC>
PyMethodDef method_def(const char* name) {
  return {name, fastcall_entry(method<TABLE, DOC>), METH_FASTCALL | METH_KEYWORDS, DOC};
}

// A binary operator slot, plain and reflected alike: the operands keep their
// written order; NotImplemented only when neither is an Array.
template <const LazyTable<Table2>& TABLE>
PyObject* number_slot(PyObject* x, PyObject* y) {
  if (!is_array(x) && !is_array(y)) Py_RETURN_NOTIMPLEMENTED;
  return boundary([&]() -> PyResult<Ref> { return call(TABLE, x, y); });
}

}  // namespace qel::py::op2

/*
 * Exposes element-wise comparisons, maximum, minimum and isclose as Python module functions, and
 * supplies the Array's rich comparison slot. The six relations share one template entry and one
 * helper. The helper converts and broadcasts both arguments through op2::operands, asks the
 * library's compare for a node with the given Rel, and wraps that node as a new Array. Maximum and
 * minimum come straight from their dispatch tables through op2::function_def. isclose converts its
 * tolerances, then its operands, and dispatches with the tolerances as extra arguments.
 */
#include "ops/cmp_py.hpp"

#include <utility>

#include "ops/cmp.hpp"
#include "ops/cmp_doc.hpp"
#include "ops/op2_py.hpp"

namespace qel::py {

namespace {

using ops::cmp::Rel;

// Both the module functions and array_richcompare use this, so `a < b` and less(a, b) take the
// same path. A conversion or broadcast error returns early, before the library is called.
PyResult<Ref> compare(Rel rel, PyObject* a, PyObject* b) {
  std::array<Operand, 2> operands = QEL_PY_TRY(op2::operands(a, b));
  return op2::wrap_result(ops::cmp::compare(rel, std::move(operands)));
}

template <Rel R, const char* DOC>
PyObject* comparison(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    // This is a function-local static, so each template instantiation parses its own DOC once, on
    // its first call.
    static const Signature sig(DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    return compare(R, a[0], a[1]);
  });
}

// The tolerances are converted before the operands; a complex tolerance is
// refused by the entry, after dispatch, as a TypeError.
PyObject* isclose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(cmp_doc::ISCLOSE);
    QEL_BIND_ARGS(a, sig, 4, args, nargs, kwnames);
    Scalar rtol = QEL_PY_TRY(scalar_from_any(a[2]));
    Scalar atol = QEL_PY_TRY(scalar_from_any(a[3]));
    std::array<Operand, 2> operands = QEL_PY_TRY(op2::operands(a[0], a[1]));
    return op2::wrap_result(ops::cmp::isclose::DISPATCH_TABLE->dispatch_args(std::move(operands), {rtol, atol}));
  });
}

// METH_FASTCALL with METH_KEYWORDS matches the entries' (args, nargs, kwnames) calling form.
constexpr int FLAGS = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

PyMethodDef EQUAL_DEF = {"equal", fastcall_entry(comparison<Rel::Eq, cmp_doc::EQUAL>), FLAGS, cmp_doc::EQUAL};
PyMethodDef NOT_EQUAL_DEF = {"not_equal", fastcall_entry(comparison<Rel::Ne, cmp_doc::NOT_EQUAL>), FLAGS,
                             cmp_doc::NOT_EQUAL};
PyMethodDef LESS_DEF = {"less", fastcall_entry(comparison<Rel::Lt, cmp_doc::LESS>), FLAGS, cmp_doc::LESS};
PyMethodDef LESS_EQUAL_DEF = {"less_equal", fastcall_entry(comparison<Rel::Le, cmp_doc::LESS_EQUAL>), FLAGS,
                              cmp_doc::LESS_EQUAL};
PyMethodDef GREATER_DEF = {"greater", fastcall_entry(comparison<Rel::Gt, cmp_doc::GREATER>), FLAGS,
                           cmp_doc::GREATER};
PyMethodDef GREATER_EQUAL_DEF = {"greater_equal", fastcall_entry(comparison<Rel::Ge, cmp_doc::GREATER_EQUAL>),
                                 FLAGS, cmp_doc::GREATER_EQUAL};
PyMethodDef MAXIMUM_DEF = op2::function_def<ops::cmp::maximum::DISPATCH_TABLE, cmp_doc::MAXIMUM>("maximum");
PyMethodDef MINIMUM_DEF = op2::function_def<ops::cmp::minimum::DISPATCH_TABLE, cmp_doc::MINIMUM>("minimum");
PyMethodDef ISCLOSE_DEF = {"isclose", fastcall_entry(isclose), FLAGS, cmp_doc::ISCLOSE};

// Python passes one of six op codes, and each maps to the Rel of the same meaning, with self
// always the left operand.
PyObject* array_richcompare(PyObject* self, PyObject* other, int op) {
  return boundary([&]() -> PyResult<Ref> {
    switch (op) {
      case Py_LT: return compare(Rel::Lt, self, other);
      case Py_LE: return compare(Rel::Le, self, other);
      case Py_EQ: return compare(Rel::Eq, self, other);
      case Py_NE: return compare(Rel::Ne, self, other);
      case Py_GT: return compare(Rel::Gt, self, other);
      case Py_GE: return compare(Rel::Ge, self, other);
      // Reached only for a code outside the six that CPython defines.
      default: error::panic("invalid compareop");
    }
  });
}

}  // namespace qel::py

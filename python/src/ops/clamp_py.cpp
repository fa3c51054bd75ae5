/*
 * Exposes clamp both as a module function and as an Array method. Both entries bind their
 * arguments against a signature built from their docstring, then call the shared clamp. clamp
 * converts the array to an operand and each present bound to a scalar, runs the clamp kernel's
 * dispatch table, and wraps the result as a lazy Array. With no bound present it returns asarray
 * of the input and does not dispatch at all.
 */
#include "ops/clamp_py.hpp"

#include <optional>
#include <utility>

#include "array_class.hpp"
#include "ops/as_array.hpp"
#include "ops/cmp/clamp.hpp"
#include "ops/common/operand_py.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"

namespace qel::py {

namespace {

using ops::cmp::clamp::ClampArgs;

constexpr char CLAMP_DOC[] = R"doc(clamp(array, min=None, max=None)
--

Clamps each element to the range `[min, max]`.

Elements below `min` are replaced by `min`, elements above `max` by `max`.
Each bound is optional: omitting one removes that bound, and passing neither
returns the array unchanged.

Supported dtypes: bool, i8, i16, i32, i64, u8, u16, u32, u64, f16, f32, f64.
A bound is converted to the array's dtype once: an integer bound saturates
at the dtype's range, a float bound is truncated toward zero (and saturated)
for integer arrays, and a NaN bound alone changes nothing. NaN elements stay
NaN.

Args:
    array: The input array.
    min: The inclusive lower bound, a Python scalar or NumPy scalar, or None.
    max: The inclusive upper bound, a Python scalar or NumPy scalar, or None.

Returns:
    A lazy `qel.Array` of the same shape and dtype, computed only when read.

Raises:
    ValueError: When both bounds are given and `min` is greater than `max`.
    TypeError: For a complex bound.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([-3, 0, 5, 10], dtype=np.int32))
    >>> qel.clamp(a, 0, 7).numpy().tolist()
    [0, 0, 5, 7]
    >>> qel.clamp(a, min=2).numpy().tolist()
    [2, 2, 5, 10]
    >>> qel.clamp(a, max=4).numpy().tolist()
    [-3, 0, 4, 4]
    >>> f = qel.compact(np.array([-0.5, 0.3, 1.2], dtype=np.float32))
    >>> qel.clamp(f, 0.0, 1.0).numpy()
    array([0. , 0.3, 1. ], dtype=float32))doc";

constexpr char CLAMP_METHOD_DOC[] = R"doc(clamp($self, min=None, max=None)
--

Clamps each element to `[min, max]`. See [`qel.clamp()`][qel.clamp].)doc";

// A bound that was left out (null) or passed as None becomes nullopt, meaning no limit on that
// side. Anything else must convert to a scalar, and a failed conversion propagates as the error.
PyResult<std::optional<Scalar>> bound_argument(PyObject* obj) {
  if (obj == nullptr || obj == Py_None) return std::nullopt;
  return QEL_PY_TRY(scalar_from_any(obj));
}

PyObject* clamp_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    // Constructed once, on the first call, from the docstring text.
    static const Signature sig(CLAMP_DOC);
    QEL_BIND_ARGS(a, sig, 3, args, nargs, kwnames);
    return clamp(a[0], a[1], a[2]);
  });
}

PyObject* method_clamp(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(CLAMP_METHOD_DOC, "Array");
    // Binds only min and max; the array arrives separately as self, so the $self of the doc
    // signature takes none of the bound slots.
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    return clamp(self, a[0], a[1]);
  });
}

}  // namespace

PyResult<Ref> clamp(PyObject* array, PyObject* min, PyObject* max) {
  const bool has_min = min != nullptr && min != Py_None;
  const bool has_max = max != nullptr && max != Py_None;
  // This check comes before any conversion, so with no bounds neither the operand conversion nor
  // the kernel runs.
  if (!has_min && !has_max) return asarray(array);
  Operand operand = QEL_PY_TRY(operand_from_any(array, false));
  // The braced list evaluates min before max, so when both fail to convert, the error for min is
  // the one reported.
  ClampArgs limits{QEL_PY_TRY(bound_argument(min)), QEL_PY_TRY(bound_argument(max))};
  return wrap_array(array::ArrayAny(QEL_PY_TRY(
      into_py_result(ops::cmp::clamp::DISPATCH_TABLE->dispatch_args({std::move(operand)}, std::move(limits))))));
}

PyMethodDef CLAMP_DEF = {"clamp", fastcall_entry(clamp_entry), METH_FASTCALL | METH_KEYWORDS, CLAMP_DOC};
PyMethodDef CLAMP_METHOD_DEF = {"clamp", fastcall_entry(method_clamp), METH_FASTCALL | METH_KEYWORDS,
                                CLAMP_METHOD_DOC};

}  // namespace qel::py

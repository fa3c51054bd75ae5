/*
 * Binds `where(condition, x, y)` for Python. The condition is converted with `asarray`, and its
 * storage is turned into a condition view, which rejects any dtype other than bool. Then `x` and
 * `y` are converted to core arrays and combined by `make_where`. Errors from the view and from
 * `make_where` both go through `map_error`. On success the node is wrapped as a lazy `Array`.
 */
#include "ops/where_py.hpp"

#include "array_class.hpp"
#include "ops/as_array.hpp"
#include "ops/where_op.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"

namespace qel::py {

namespace {

constexpr const char* WHERE_DOC = R"doc(where(condition, x, y)
--

Selects x's element where the condition is true and y's where it is false.

Nothing is promoted, broadcast or cast: the condition must have dtype bool,
x and y one dtype (struct dtypes included), and all three one shape. A
condition byte counts as true when it is not zero.

Args:
    condition: A bool `Array` or anything `qel.asarray` accepts.
    x: The elements taken where the condition is true.
    y: The elements taken where the condition is false.

Returns:
    A lazy `qel.Array` with x's dtype, the common shape and x's block layout.

Raises:
    RuntimeError: "expected dtype bool but got {}" for a condition of another
        dtype; "x and y arrays must have the same dtype, got {} and {}";
        "condition, x, and y arrays must have the same shape, got {}, {},
        and {}". They are checked in this order.)doc";

// The condition is checked before x or y is converted, and the dtypes before
// the shapes.
PyResult<Ref> where(PyObject* condition, PyObject* x, PyObject* y) {
  Ref cond_obj = QEL_PY_TRY(asarray(condition));
  storage::any::ArrayStorageAny cond_handle = array_of(cond_obj.get()).storage();
  // Only the storage handle is needed, so the Python object is dropped before the remaining
  // conversions run.
  cond_obj = Ref();
  auto view = ops::where_op::condition_view(std::move(cond_handle));
  // A wrong condition dtype stops the call here, before `x` or `y` is converted. Their conversion
  // errors therefore never mask it.
  if (!view) return std::unexpected(map_error(std::move(view).error()));
  // Unlike the condition, `x` and `y` are turned straight into core arrays with no Python object
  // in between.
  array::ArrayAny xs = QEL_PY_TRY(any_to_core_array(x));
  array::ArrayAny ys = QEL_PY_TRY(any_to_core_array(y));
  // By the docstring, `make_where` checks the dtypes of `x` and `y` first and the three shapes
  // after that.
  auto node = ops::where_op::make_where(std::move(*view), xs.storage(), ys.storage());
  if (!node) return std::unexpected(map_error(std::move(node).error()));
  return wrap_array(array::ArrayAny(std::move(*node)));
}

PyObject* where_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(WHERE_DOC);
    QEL_BIND_ARGS(a, sig, 3, args, nargs, kwnames);
    return where(a[0], a[1], a[2]);
  });
}

}  // namespace

PyMethodDef WHERE_DEF = {"where", fastcall_entry(where_entry), METH_FASTCALL | METH_KEYWORDS, WHERE_DOC};

}  // namespace qel::py

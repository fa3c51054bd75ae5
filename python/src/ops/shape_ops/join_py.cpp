// concatenate (also concat) and stack: views that join several arrays.
#include "ops/as_array.hpp"
#include "ops/shape_ops/concatenate.hpp"
#include "ops/shape_ops/insert_axis.hpp"
#include "ops/shape_ops/shape_args.hpp"
#include "ops/shape_ops/shape_functions.hpp"
#include "ops/shape_ops/stack.hpp"
#include "util/args.hpp"
#include "util/axis.hpp"
#include "util/convert.hpp"

namespace qel::py {

namespace {

// Checked in inputs_of only after the conversion loop. An empty sequence runs that loop zero
// times, so this is the first error it gets.
constexpr const char* NO_ARRAYS = "arrays must contain at least one array";
constexpr const char* NDIM_DIFFERS = "All arrays must have the same number of dimensions";

// The first line and the "--" line form the text signature that CPython exposes. The same string
// builds the entry's static Signature, so the parameter order here must match the a[0], a[1]
// positions the entry reads.
constexpr const char* CONCATENATE_DOC = R"doc(concatenate(arrays, axis=0)
--

Joins a sequence of arrays along an existing axis.

The arrays must have one dtype (nothing is promoted) and equal extents on
every other axis. Each input is read only for the part of a read that falls
into it. Also available as `qel.concat`.

Args:
    arrays: A sequence of `Array`s or anything `qel.asarray` accepts.
    axis: The axis to join along; negative values count from the end.

Returns:
    A new lazy `qel.Array`.

Raises:
    ValueError: for no arrays, different numbers of dimensions, or an axis
        out of range.
    RuntimeError: for different shapes or dtypes.)doc";

constexpr const char* STACK_DOC = R"doc(stack(arrays, axis=0)
--

Joins a sequence of arrays along a **new** axis.

The arrays must have one shape and one dtype (nothing is promoted).

Args:
    arrays: A sequence of `Array`s or anything `qel.asarray` accepts.
    axis: The position of the new axis in the result; negative values count
        from its end.

Returns:
    A new lazy `qel.Array`.

Raises:
    ValueError: for no arrays, different numbers of dimensions, or an axis
        out of range.
    RuntimeError: for different shapes or dtypes, or more than 8
        dimensions.)doc";

// sequence_items splits the argument into one reference per element. A failure is tagged with
// "arrays" so the message names the parameter.
PyResult<std::vector<Ref>> arrays_argument(PyObject* arrays) {
  auto items = sequence_items(arrays);
  if (!items) return std::unexpected(while_processing(std::move(items).error(), "arrays"));
  return std::move(*items);
}

// Every element through asarray in order, then the checks of the list.
PyResult<std::vector<array::ArrayAny>> inputs_of(const std::vector<Ref>& items) {
  std::vector<array::ArrayAny> out;
  out.reserve(items.size());
  for (const Ref& item : items) {
    Ref a = QEL_PY_TRY(asarray(item.get()));
    out.push_back(handle_of(a));
  }
  // Any element that asarray rejects is reported before emptiness or a differing ndim, because
  // every element is converted first.
  if (out.empty()) return value_error(NO_ARRAYS);
  // Only the number of dimensions is compared, and always against the first input. The docstrings
  // send differing shapes or dtypes to RuntimeError, which is how node_array reports a failed node
  // construction.
  for (const auto& a : out)
    if (a.storage().ndim() != out.front().storage().ndim()) return value_error(NDIM_DIFFERS);
  return out;
}

// Only a missing argument defaults to 0. Any object that was passed, None included, goes through
// i32_argument.
PyResult<int32_t> axis_or_zero(PyObject* obj) {
  if (obj == nullptr) return 0;
  return i32_argument(obj, "axis");
}

// Steps run in this order: the arrays sequence, the axis integer, conversion of the inputs, and
// then axis normalization against the first input's ndim. For example, inputs of ndim 2 with
// axis=-1 join along axis 1.
PyObject* concatenate_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(CONCATENATE_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    const std::vector<Ref> items = QEL_PY_TRY(arrays_argument(a[0]));
    const int32_t axis = QEL_PY_TRY(axis_or_zero(a[1]));
    std::vector<array::ArrayAny> inputs = QEL_PY_TRY(inputs_of(items));
    const size_t ndim = inputs.front().storage().ndim();
    const size_t ax = QEL_PY_TRY(normalize_axis(axis, static_cast<int32_t>(ndim)));
    return node_array(ops::shape_ops::concatenate::Concatenate::make(std::move(inputs), ax));
  });
}

PyObject* stack_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(STACK_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    const std::vector<Ref> items = QEL_PY_TRY(arrays_argument(a[0]));
    const int32_t axis = QEL_PY_TRY(axis_or_zero(a[1]));
    std::vector<array::ArrayAny> inputs = QEL_PY_TRY(inputs_of(items));
    const size_t ndim = inputs.front().storage().ndim();
    // The axis is normalized against ndim + 1 because the result has one more axis. For inputs of
    // ndim 2, axis=-1 becomes 2, a new last axis.
    const size_t ax = QEL_PY_TRY(normalize_axis(axis, static_cast<int32_t>(ndim + 1)));
    // One input stacked in front of its last axis is just a new axis.
    if (inputs.size() == 1 && ax < ndim) {
      // InsertAxis takes a span of positions, so the one position is kept in a local and viewed as
      // a one-entry span. When ax equals ndim, a single input still goes to Stack below.
      const size_t gap = ax;
      return node_array(ops::shape_ops::insert_axis::InsertAxis::make(inputs.front().storage(),
                                                                      std::span<const size_t>(&gap, 1)));
    }
    return node_array(ops::shape_ops::stack::Stack::make(std::move(inputs), ax));
  });
}

// METH_FASTCALL | METH_KEYWORDS is the calling convention that the entries' parameter lists (args,
// nargs, kwnames) follow.
constexpr int FLAGS = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

PyMethodDef CONCATENATE_DEF = {"concatenate", fastcall_entry(concatenate_entry), FLAGS, CONCATENATE_DOC};
PyMethodDef STACK_DEF = {"stack", fastcall_entry(stack_entry), FLAGS, STACK_DOC};

}  // namespace qel::py

// insert_axis (also unsqueeze), remove_axis and squeeze: views that add or
// drop axes of extent 1.
#include <algorithm>

#include "ops/as_array.hpp"
#include "ops/shape_ops/insert_axis.hpp"
#include "ops/shape_ops/remove_axis.hpp"
#include "ops/shape_ops/shape_args.hpp"
#include "ops/shape_ops/shape_functions.hpp"
#include "util/args.hpp"
#include "util/axis.hpp"
#include "util/fmt.hpp"

namespace qel::py {

using util::fmt::format;

namespace {

// The position shown in this message is the normalised one, so a negative axis appears in its
// non-negative form. For example, axis (0, -3) on a 1-D input gives a total of 3, and the message
// reads "repeated axis 0".
constexpr const char* REPEATED_AXIS = "repeated axis {} in `axis` argument to insert_axis";

// Each docstring begins with a text signature line followed by "--" and a blank line, and the
// entry functions build their Signature from this same text. This one is an array, not a pointer,
// because it is used as a template argument of insert_axis_entry.
constexpr char INSERT_AXIS_DOC[] = R"doc(insert_axis(array, axis)
--

Inserts new length-1 dimensions at specified positions in an array's shape.

The positions are those of the new axes in the result, so they are counted
against the result's number of dimensions (negative values from its end).
Nothing is copied: reads of the result go to the input.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: One position or a sequence of positions.

Returns:
    A lazy `qel.Array`; the input itself when `axis` is empty.

Raises:
    ValueError: for a position out of range or given twice.
    RuntimeError: when the result would have more than 8 dimensions.)doc";

// This is an array for the same reason: it instantiates insert_axis_entry separately, so unsqueeze
// reports its own signature.
constexpr char UNSQUEEZE_DOC[] = R"doc(unsqueeze(array, axis)
--

Inserts new length-1 dimensions at specified positions in an array's shape.

The same function as `qel.insert_axis` under another name.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: One position or a sequence of positions.

Returns:
    A lazy `qel.Array`; the input itself when `axis` is empty.)doc";

// This is a plain pointer because it is never used as a template argument.
constexpr const char* REMOVE_AXIS_DOC = R"doc(remove_axis(array, axis)
--

Removes length-1 dimensions from an array's shape.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: One axis or a sequence of axes, each of extent 1; negative values
        count from the end.

Returns:
    A lazy `qel.Array`; the input itself when `axis` is empty.

Raises:
    ValueError: for an axis out of range.
    RuntimeError: for an axis given twice or of an extent other than 1.)doc";

constexpr const char* SQUEEZE_DOC = R"doc(squeeze(array, axis=None)
--

Removes length-1 dimensions from an array's shape.

Without `axis`, every axis of extent 1 is removed; with it, `squeeze` is
`qel.remove_axis`.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: None, one axis or a sequence of axes.

Returns:
    A lazy `qel.Array`; the input itself when nothing is removed.)doc";

// This is an array because it is a template argument of insert_axis_method; the "$self" in its
// signature marks the bound Array.
constexpr char INSERT_AXIS_METHOD_DOC[] = R"doc(insert_axis($self, axis)
--

Inserts new length-1 dimensions at specified positions. See [`qel.insert_axis()`][qel.insert_axis].)doc";
constexpr char UNSQUEEZE_METHOD_DOC[] = R"doc(unsqueeze($self, axis)
--

Inserts new length-1 dimensions at specified positions in the array's shape. See [`qel.insert_axis()`][qel.insert_axis].)doc";
// This is a plain pointer, like its module-level counterpart.
constexpr const char* REMOVE_AXIS_METHOD_DOC = R"doc(remove_axis($self, axis)
--

Removes length-1 dimensions from the array's shape. See [`qel.remove_axis()`][qel.remove_axis].)doc";
constexpr const char* SQUEEZE_METHOD_DOC = R"doc(squeeze($self, axis=None)
--

Removes length-1 dimensions from the array's shape. See [`qel.squeeze()`][qel.squeeze].)doc";

// The input is converted before the axis check, so an empty `axis` returns asarray's result and
// not necessarily the object that was passed in.
PyResult<Ref> insert_axis(PyObject* array, std::vector<int32_t> axis) {
  Ref src = QEL_PY_TRY(asarray(array));
  if (axis.empty()) return src;
  // Positions count against the result's axes.
  const size_t total = array_of(src.get()).storage().ndim() + axis.size();
  // The axes are normalised against the result's rank. For example, an input of shape (2, 3) with
  // axis [-1, 0] has a total of 4 and normalises to [3, 0].
  std::vector<size_t> positions = QEL_PY_TRY(normalize_axes(std::move(axis), total));
  // Sorting puts equal positions next to each other, so a single pass over neighbouring pairs
  // finds every repeat.
  std::sort(positions.begin(), positions.end());
  for (size_t i = 1; i < positions.size(); ++i)
    if (positions[i] == positions[i - 1]) return value_error(format(REPEATED_AXIS, positions[i]));
  std::vector<size_t> gaps(positions.size());
  // Continuing the example, sorted [0, 3] becomes gaps [0, 2], and the result shape is (1, 2, 3,
  // 1).
  for (size_t i = 0; i < positions.size(); ++i) gaps[i] = positions[i] - i;
  // Any error from building the node, such as too many dimensions, is returned through node_array.
  return node_array(ops::shape_ops::insert_axis::InsertAxis::make(handle_of(src).storage(), gaps));
}

// `src` is asarray's result; the axes are not normalised yet.
PyResult<Ref> remove_axes(Ref src, std::vector<int32_t> axis) {
  const size_t n = array_of(src.get()).storage().ndim();
  // An empty list stays empty after normalisation, so the early return below still applies.
  std::vector<size_t> axes = QEL_PY_TRY(normalize_axes(std::move(axis), n));
  if (axes.empty()) return src;
  // More axes than an array can have is refused here rather than stopping
  // the node's construction as a broken invariant.
  QEL_PY_TRY(check_axis_count(axes.size()));
  // This function checks neither repeated axes nor axes whose extent is not 1; those cases are
  // left to RemoveAxis::make.
  return node_array(ops::shape_ops::remove_axis::RemoveAxis::make(handle_of(src).storage(), axes));
}

// When an axis is given, squeeze behaves exactly like remove_axis.
PyResult<Ref> squeeze(PyObject* array, std::optional<std::vector<int32_t>> axis) {
  Ref src = QEL_PY_TRY(asarray(array));
  if (axis) return remove_axes(std::move(src), std::move(*axis));
  // Every extent-1 axis is collected in ascending order. For example, shape (1, 3, 1) gives [0,
  // 2], and the result shape is (3).
  std::vector<int32_t> ones;
  const auto shape = array_of(src.get()).storage().shape();
  for (size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 1) ones.push_back(static_cast<int32_t>(i));
  // A shape with no extent-1 axis yields an empty list, and remove_axes then returns `src`
  // unchanged.
  return remove_axes(std::move(src), std::move(ones));
}

// insert_axis and its other name unsqueeze: one body, each its own text
// signature.
template <const char* DOC>
PyObject* insert_axis_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Each DOC instantiation has its own static Signature, so insert_axis and unsqueeze share this
  // body but parse under their own names.
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    // The axis argument is parsed before insert_axis runs asarray.
    return insert_axis(a[0], QEL_PY_TRY(axes_argument(a[1], "axis")));
  });
}

PyObject* remove_axis_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(REMOVE_AXIS_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    // The axis is parsed before the input is converted, so a bad axis is reported first.
    std::vector<int32_t> axis = QEL_PY_TRY(axes_argument(a[1], "axis"));
    return remove_axes(QEL_PY_TRY(asarray(a[0])), std::move(axis));
  });
}

PyObject* squeeze_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(SQUEEZE_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    // When `axis` is omitted or None, squeeze receives no list and removes every extent-1 axis.
    return squeeze(a[0], QEL_PY_TRY(optional_axes_argument(a[1], "axis")));
  });
}

// `self` takes the place of the array argument, and only `axis` is bound from the call, which is
// why the count is 1.
template <const char* DOC>
PyObject* insert_axis_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(DOC, "Array");
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    return insert_axis(self, QEL_PY_TRY(axes_argument(a[0], "axis")));
  });
}

PyObject* remove_axis_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(REMOVE_AXIS_METHOD_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    std::vector<int32_t> axis = QEL_PY_TRY(axes_argument(a[0], "axis"));
    // `self` is handed over directly as the source, without going through asarray.
    return remove_axes(Ref::borrow(self), std::move(axis));
  });
}

PyObject* squeeze_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(SQUEEZE_METHOD_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    // Here `self` goes through asarray inside squeeze, unlike remove_axis_method.
    return squeeze(self, QEL_PY_TRY(optional_axes_argument(a[0], "axis")));
  });
}

// Every function here uses the fastcall calling convention with keyword names.
constexpr int FLAGS = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

// The module functions and the Array methods below share their bodies but differ in their
// docstrings and in how the array is supplied.
PyMethodDef INSERT_AXIS_DEF = {"insert_axis", fastcall_entry(insert_axis_entry<INSERT_AXIS_DOC>), FLAGS,
                               INSERT_AXIS_DOC};
PyMethodDef UNSQUEEZE_DEF = {"unsqueeze", fastcall_entry(insert_axis_entry<UNSQUEEZE_DOC>), FLAGS, UNSQUEEZE_DOC};
PyMethodDef REMOVE_AXIS_DEF = {"remove_axis", fastcall_entry(remove_axis_entry), FLAGS, REMOVE_AXIS_DOC};
PyMethodDef SQUEEZE_DEF = {"squeeze", fastcall_entry(squeeze_entry), FLAGS, SQUEEZE_DOC};

PyMethodDef INSERT_AXIS_METHOD_DEF = {"insert_axis", fastcall_entry(insert_axis_method<INSERT_AXIS_METHOD_DOC>),
                                      FLAGS, INSERT_AXIS_METHOD_DOC};
PyMethodDef UNSQUEEZE_METHOD_DEF = {"unsqueeze", fastcall_entry(insert_axis_method<UNSQUEEZE_METHOD_DOC>), FLAGS,
                                    UNSQUEEZE_METHOD_DOC};
PyMethodDef REMOVE_AXIS_METHOD_DEF = {"remove_axis", fastcall_entry(remove_axis_method), FLAGS,
                                      REMOVE_AXIS_METHOD_DOC};
PyMethodDef SQUEEZE_METHOD_DEF = {"squeeze", fastcall_entry(squeeze_method), FLAGS, SQUEEZE_METHOD_DOC};

}  // namespace qel::py

// flip, roll, tile and repeat: views that move or replicate elements.
#include "ops/as_array.hpp"
#include "ops/shape_ops/flip.hpp"
#include "ops/shape_ops/repeat.hpp"
#include "ops/shape_ops/roll.hpp"
#include "ops/shape_ops/shape_args.hpp"
#include "ops/shape_ops/shape_functions.hpp"
#include "ops/shape_ops/tile.hpp"
#include "util/args.hpp"
#include "util/axis.hpp"

namespace qel::py {

namespace {

// As with the other docs, the line before "--" is the text signature CPython exposes. The same
// string also binds the entry's arguments, a[0] to array and a[1] to axis.
constexpr const char* FLIP_DOC = R"doc(flip(array, axis=None)
--

Reverses the order of elements along the given axis.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: None (every axis), one axis or a sequence of axes; negative values
        count from the end.

Returns:
    A lazy `qel.Array`; the input itself when there is no axis to flip.

Raises:
    ValueError: for an axis out of range.
    RuntimeError: for an axis given twice.)doc";

constexpr const char* ROLL_DOC = R"doc(roll(array, shift, axis=None)
--

Rolls elements along an axis, wrapping around at the boundary.

Element i of the result is element (i - shift) mod n of the input.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    shift: The number of places, negative to roll backwards.
    axis: The axis; may be left out only for a one-dimensional array.

Returns:
    A lazy `qel.Array`; the input itself when `shift` is 0.

Raises:
    ValueError: for an axis out of range, or no axis with ndim != 1.)doc";

// Declared as a char array rather than a pointer so it can be a template argument of
// multiply_axis_entry. A pointer to a string literal cannot be one.
constexpr char TILE_DOC[] = R"doc(tile(array, repeats, axis=None)
--

Replicates the array along a single axis.

Element i of the result along `axis` is element i mod n of the input.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    repeats: How many copies, 0 or more.
    axis: The axis; may be left out only for a one-dimensional array.

Returns:
    A lazy `qel.Array`; the input itself when `repeats` is 1.

Raises:
    ValueError: for an axis out of range, or no axis with ndim != 1.
    RuntimeError: for 8 dimensions, or an extent past 64 bits.)doc";

constexpr char REPEAT_DOC[] = R"doc(repeat(array, repeats, axis)
--

Repeats each element along the given axis.

Element i of the result along `axis` is element i div repeats of the input.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    repeats: How many times each element appears, 0 or more.
    axis: The axis, or None for a one-dimensional array.

Returns:
    A lazy `qel.Array`; the input itself when `repeats` is 1.

Raises:
    ValueError: for an axis out of range, or None with ndim != 1.
    RuntimeError: for 8 dimensions, or an extent past 64 bits.)doc";

// In the method docs, $self marks the bound instance, which CPython leaves out of the text
// signature. The method entries therefore bind one argument fewer than the module functions.
constexpr const char* FLIP_METHOD_DOC = R"doc(flip($self, axis=None)
--

Reverses the order of elements along the given axis. See [`qel.flip()`][qel.flip].)doc";
constexpr const char* ROLL_METHOD_DOC = R"doc(roll($self, shift, axis=None)
--

Rolls elements along an axis, wrapping at the boundary. See [`qel.roll()`][qel.roll].)doc";
constexpr char TILE_METHOD_DOC[] = R"doc(tile($self, repeats, axis=None)
--

Replicates the array along a single axis. See [`qel.tile()`][qel.tile].)doc";
constexpr char REPEAT_METHOD_DOC[] = R"doc(repeat($self, repeats, axis)
--

Repeats each element along the given axis. See [`qel.repeat()`][qel.repeat].)doc";

// Shared by the module function and the method. When the normalized axis list is empty, the input
// object itself is returned and no Flip node is built.
PyResult<Ref> flip(PyObject* array, std::optional<std::vector<int32_t>> axis) {
  Ref src = QEL_PY_TRY(asarray(array));
  const array::ArrayAny handle = handle_of(src);
  std::vector<size_t> axes = QEL_PY_TRY(normalize_axes_optional(std::move(axis), handle.storage().ndim()));
  if (axes.empty()) return src;
  // Flip::make takes uint64_t axes, so the size_t list is copied into that type.
  const std::vector<uint64_t> list(axes.begin(), axes.end());
  return node_array(ops::shape_ops::flip::Flip::make(handle.storage(), list));
}

// The axis is resolved before shift is checked, so a bad axis raises even when shift is 0. A zero
// shift then returns the input object itself.
PyResult<Ref> roll(PyObject* array, int64_t shift, std::optional<int32_t> axis) {
  Ref src = QEL_PY_TRY(asarray(array));
  const array::ArrayAny handle = handle_of(src);
  const size_t a = QEL_PY_TRY(single_axis_or_only(axis, handle.storage().ndim()));
  if (shift == 0) return src;
  return node_array(ops::shape_ops::roll::Roll::make(handle.storage(), shift, a));
}

// Common body of tile and repeat; Node::make takes (storage, repeats, axis). The axis is checked
// first, repeats == 1 returns the input itself, and repeats == 0 is passed on to the node.
template <typename Node>
PyResult<Ref> multiply_axis(PyObject* array, uint64_t repeats, std::optional<int32_t> axis) {
  Ref src = QEL_PY_TRY(asarray(array));
  const array::ArrayAny handle = handle_of(src);
  const size_t a = QEL_PY_TRY(single_axis_or_only(axis, handle.storage().ndim()));
  if (repeats == 1) return src;
  return node_array(Node::make(handle.storage(), repeats, a));
}

using ops::shape_ops::repeat::Repeat;
using ops::shape_ops::tile::Tile;

// If the axis is not passed, a[1] is null, and optional_axes_argument reads that as no axis.
PyObject* flip_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(FLIP_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    return flip(a[0], QEL_PY_TRY(optional_axes_argument(a[1], "axis")));
  });
}

PyObject* roll_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(ROLL_DOC);
    QEL_BIND_ARGS(a, sig, 3, args, nargs, kwnames);
    // shift is converted before axis, so when both are bad the shift error is the one reported.
    const int64_t shift = QEL_PY_TRY(i64_argument(a[1], "shift"));
    return roll(a[0], shift, QEL_PY_TRY(optional_i32_argument(a[2], "axis")));
  });
}

// tile and repeat: "name(array, repeats, axis)".
template <typename Node, const char* DOC>
PyObject* multiply_axis_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    // A static local in a template exists once per instantiation, so tile and repeat each build
    // their own Signature from their own doc, once.
    static const Signature sig(DOC);
    QEL_BIND_ARGS(a, sig, 3, args, nargs, kwnames);
    const uint64_t repeats = QEL_PY_TRY(u64_argument(a[1], "repeats"));
    return multiply_axis<Node>(a[0], repeats, QEL_PY_TRY(optional_i32_argument(a[2], "axis")));
  });
}

// self is the Array the method was called on. It goes through the same flip as the module
// function, so an empty axis list returns self.
PyObject* flip_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(FLIP_METHOD_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    return flip(self, QEL_PY_TRY(optional_axes_argument(a[0], "axis")));
  });
}

PyObject* roll_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(ROLL_METHOD_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    const int64_t shift = QEL_PY_TRY(i64_argument(a[0], "shift"));
    return roll(self, shift, QEL_PY_TRY(optional_i32_argument(a[1], "axis")));
  });
}

// The method forms "name($self, repeats, axis)".
template <typename Node, const char* DOC>
PyObject* multiply_axis_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    // The "Array" argument marks this Signature as a method form, and the bind count is one less
    // because self is not in args.
    static const Signature sig(DOC, "Array");
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    const uint64_t repeats = QEL_PY_TRY(u64_argument(a[0], "repeats"));
    return multiply_axis<Node>(self, repeats, QEL_PY_TRY(optional_i32_argument(a[1], "axis")));
  });
}

// Same convention as the module entries, which the method entries share.
constexpr int FLAGS = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

PyMethodDef FLIP_DEF = {"flip", fastcall_entry(flip_entry), FLAGS, FLIP_DOC};
PyMethodDef ROLL_DEF = {"roll", fastcall_entry(roll_entry), FLAGS, ROLL_DOC};
// The template arguments choose the node type and the doc, and the doc also feeds that
// instantiation's Signature.
PyMethodDef TILE_DEF = {"tile", fastcall_entry(multiply_axis_entry<Tile, TILE_DOC>), FLAGS, TILE_DOC};
PyMethodDef REPEAT_DEF = {"repeat", fastcall_entry(multiply_axis_entry<Repeat, REPEAT_DOC>), FLAGS, REPEAT_DOC};

// Method defs reuse the module function names but carry the $self docs.
PyMethodDef FLIP_METHOD_DEF = {"flip", fastcall_entry(flip_method), FLAGS, FLIP_METHOD_DOC};
PyMethodDef ROLL_METHOD_DEF = {"roll", fastcall_entry(roll_method), FLAGS, ROLL_METHOD_DOC};
PyMethodDef TILE_METHOD_DEF = {"tile", fastcall_entry(multiply_axis_method<Tile, TILE_METHOD_DOC>), FLAGS,
                               TILE_METHOD_DOC};
// Repeat with REPEAT_METHOD_DOC, so its Signature comes from the doc without a default for axis.
PyMethodDef REPEAT_METHOD_DEF = {"repeat", fastcall_entry(multiply_axis_method<Repeat, REPEAT_METHOD_DOC>), FLAGS,
                                 REPEAT_METHOD_DOC};

}  // namespace qel::py

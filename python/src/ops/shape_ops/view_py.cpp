// slice, broadcast, reshape, flatten, permute_axes and the property T: views
// that select, stretch, reshape or transpose.
#include <string>

#include "ops/as_array.hpp"
#include "ops/shape_ops/basic_index.hpp"
#include "ops/shape_ops/broadcast.hpp"
#include "ops/shape_ops/permute_axes.hpp"
#include "ops/shape_ops/remove_axis.hpp"
#include "ops/shape_ops/reshape.hpp"
#include "ops/shape_ops/shape_args.hpp"
#include "ops/shape_ops/shape_functions.hpp"
#include "ops/shape_ops/slice.hpp"
#include "util/args.hpp"
#include "util/convert.hpp"
#include "util/fmt.hpp"

namespace qel::py {

using util::fmt::format;

namespace {

// The first placeholder is the array's current shape and the second is the requested shape, both
// in brackets.
constexpr const char* BROADCAST_NDIM = "Cannot broadcast array of shape {} to shape {}: different number of dimensions";
constexpr const char* BROADCAST_BAD_DIM = "Invalid broadcast shape dimension: expected non-negative or -1, got {}";
constexpr const char* NEGATIVE_SHAPE = "shape must be non negative or -1";
constexpr const char* TWO_INFERRED = "Only one dimension can be inferred (-1)";
// Raised by reshape when either element count passes 64 bits, when either count is zero, or when
// the known product does not divide the total.
constexpr const char* CANNOT_INFER = "Cannot infer dimension size";

// Unlike broadcast or flip, slice never hands the input back: a Slice node is built even for a
// full selection.
constexpr const char* SLICE_DOC = R"doc(slice(array, index)
--

Selects a sub-region of an array as a lazy view.

`index` is a basic index: integers, slices with step 1, at most one
Ellipsis, or a tuple of these. Axes selected by an integer are removed.
Nothing is read until the result is read, and then only the selected
region of the input.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    index: The basic index.

Returns:
    A new lazy `qel.Array`, even when the index selects everything.

Raises:
    TypeError: for an item that is not an integer, a slice or Ellipsis.
    IndexError: for a position or bound out of range.
    ValueError: for a slice step other than 1.)doc";

constexpr const char* BROADCAST_DOC = R"doc(broadcast(array, shape)
--

Expands an array to a larger shape by repeating elements along length-1 dimensions.

`shape` must have as many entries as the array has dimensions; -1 keeps an
extent. Nothing is copied: a stretched axis is read once.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    shape: The new shape, one integer or a sequence of integers.

Returns:
    A lazy `qel.Array`; the input itself when the shape does not change.

Raises:
    ValueError: for a different number of dimensions or an entry below -1.
    RuntimeError: for an axis whose extent is neither kept nor 1.)doc";

constexpr const char* RESHAPE_DOC = R"doc(reshape(array, shape)
--

Reinterprets an array with a different shape.

The elements keep their row-major order. One entry may be -1 and is then
inferred from the others.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    shape: The new shape, one integer or a sequence of integers.

Returns:
    A lazy `qel.Array` (a new object, even for the same shape).

Raises:
    ValueError: for an entry below -1, two -1 entries, or a -1 that cannot
        be inferred.
    RuntimeError: when the element counts differ, or for more than 8
        dimensions.)doc";

constexpr const char* FLATTEN_DOC = R"doc(flatten(array)
--

Collapses an array into a single dimension.

Args:
    array: An `Array` or anything `qel.asarray` accepts.

Returns:
    A lazy one-dimensional `qel.Array` of all elements in row-major order.)doc";

constexpr const char* PERMUTE_AXES_DOC = R"doc(permute_axes(array, axes=None)
--

Reorders the axes of an array (generalized transpose).

Output axis k is input axis `axes[k]`; without `axes` the order of all axes
is reversed.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axes: None, or a permutation of the axes as non-negative integers.

Returns:
    A lazy `qel.Array`; the input itself for the identity order.

Raises:
    RuntimeError: when `axes` is not a permutation of the array's axes.)doc";

constexpr const char* SLICE_METHOD_DOC = R"doc(slice($self, index)
--

Selects a sub-region of the array as a lazy view. See [`qel.slice()`][qel.slice].)doc";
constexpr const char* BROADCAST_METHOD_DOC = R"doc(broadcast($self, shape)
--

Expands the array to a larger shape by repeating elements along length-1 dimensions. See [`qel.broadcast()`][qel.broadcast].)doc";
constexpr const char* RESHAPE_METHOD_DOC = R"doc(reshape($self, shape)
--

Reinterprets an array with a different shape. See [`qel.reshape()`][qel.reshape].)doc";
constexpr const char* FLATTEN_METHOD_DOC = R"doc(flatten($self)
--

Collapses the array into a single dimension. See [`qel.flatten()`][qel.flatten].)doc";
constexpr const char* PERMUTE_AXES_METHOD_DOC = R"doc(permute_axes($self, axes=None)
--

Reorders the axes of an array (generalized transpose). See [`qel.permute_axes()`][qel.permute_axes].)doc";

// Forwards a vector to util::fmt::bracketed. broadcast uses it for the requested shape and passes
// the current shape straight to util::fmt::bracketed.
template <typename T>
std::string bracketed(const std::vector<T>& v) {
  return util::fmt::bracketed(v);
}

// Example: shape [4, 5] and index (2, slice(1, 3)) parse to ranges [2, 3) and [1, 3) with
// dropped_axes [0]. The Slice has shape [1, 2], and RemoveAxis then gives [2]. A missing index
// reaches parse_basic_index as null, which it takes as no index.
PyResult<Ref> slice(PyObject* array, PyObject* index) {
  Ref src = QEL_PY_TRY(asarray(array));
  const array::ArrayAny handle = handle_of(src);
  BasicIndex parsed = QEL_PY_TRY(parse_basic_index(handle.storage().shape(), index));
  using ops::shape_ops::slice::Slice;
  Slice node = QEL_PY_TRY(into_py_result(Slice::from_ranges(handle.storage(), parsed.ranges.span())));
  array::ArrayAny sliced = std::move(array::Array<Slice>(std::move(node))).into_any();
  // With no integer in the index, the Slice is wrapped directly as a new Array object.
  if (parsed.dropped_axes.empty()) return wrap_array(std::move(sliced));
  return node_array(ops::shape_ops::remove_axis::RemoveAxis::make(sliced.storage(), parsed.dropped_axes));
}

// The requested shape needs exactly one entry per axis, and -1 keeps that axis's current extent.
// For example, current [1, 3] with shape (4, -1) resolves to [4, 3]. Whether an extent may be
// stretched is decided by Broadcast::make, whose failure node_array reports.
PyResult<Ref> broadcast(PyObject* array, std::vector<int64_t> shape) {
  Ref src = QEL_PY_TRY(asarray(array));
  const array::ArrayAny handle = handle_of(src);
  const auto current = handle.storage().shape();
  if (shape.size() != current.size())
    return value_error(format(BROADCAST_NDIM, util::fmt::bracketed(current), bracketed(shape)));
  std::vector<uint64_t> resolved;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] < -1) return value_error(format(BROADCAST_BAD_DIM, shape[i]));
    resolved.push_back(shape[i] == -1 ? current[i] : static_cast<uint64_t>(shape[i]));
  }
  // A resolved shape equal to the current one returns the input object itself, not a new view.
  if (std::equal(resolved.begin(), resolved.end(), current.begin(), current.end())) return src;
  using ops::shape_ops::broadcast::Broadcast;
  return node_array(Broadcast<storage::any::ArrayStorageAny>::make(handle.storage(), resolved));
}

// Shared by reshape and flatten. An unchanged shape wraps the same handle in a new Array object,
// which the reshape docstring promises. Any other shape builds a Reshape node, which checks that
// the element counts match.
PyResult<Ref> reshape_resolved(const Ref& src, std::span<const uint64_t> shape) {
  const array::ArrayAny handle = handle_of(src);
  const auto current = handle.storage().shape();
  if (std::equal(shape.begin(), shape.end(), current.begin(), current.end())) return wrap_array(handle);
  return node_array(ops::shape_ops::reshape::Reshape::make(handle.storage(), shape));
}

// The first pass rejects entries below -1 and a second -1, and it collects the known extents. The
// second pass copies every entry, so the -1 slot holds a placeholder until the inference below
// overwrites it.
PyResult<Ref> reshape(PyObject* array, std::vector<int64_t> shape) {
  Ref src = QEL_PY_TRY(asarray(array));
  std::optional<size_t> inferred;
  std::vector<uint64_t> known;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] < -1) return value_error(NEGATIVE_SHAPE);
    if (shape[i] == -1) {
      if (inferred) return value_error(TWO_INFERRED);
      inferred = i;
    } else {
      known.push_back(static_cast<uint64_t>(shape[i]));
    }
  }
  std::vector<uint64_t> resolved;
  resolved.reserve(shape.size());
  for (int64_t v : shape) resolved.push_back(static_cast<uint64_t>(v));
  // Example: 12 elements with shape (3, -1) give known [3], count 12 and product 3, so the result
  // is [3, 4]. A zero count, as for shape [0, 5], or a zero product, as for (0, -1), cannot be
  // inferred from.
  if (inferred) {
    // Both counts are exact: a product past 64 bits cannot be inferred from.
    const auto count = ops::shape_ops::element_count(array_of(src.get()).storage().shape());
    const auto product = ops::shape_ops::element_count(known);
    if (!count || !product || *count == 0 || *product == 0 || *count % *product != 0)
      return value_error(CANNOT_INFER);
    resolved[*inferred] = *count / *product;
  }
  return reshape_resolved(src, resolved);
}

// element_count has no value only when the count passes 64 bits. In that case the array's
// Python-level size attribute is converted with str so the message shows the exact count.
PyResult<Ref> flatten(PyObject* array) {
  Ref src = QEL_PY_TRY(asarray(array));
  const auto shape = array_of(src.get()).storage().shape();
  const auto count = ops::shape_ops::element_count(shape);
  if (!count) {
    // Past 64 bits no one-axis shape can hold the elements; the exact count
    // is shown, as Python computes it.
    Ref size = Ref::steal(PyObject_GetAttrString(src.get(), "size"));
    // fetched() turns the Python error that the failed call left set into the error result.
    if (!size) return fetched();
    Ref text = Ref::steal(PyObject_Str(size.get()));
    if (!text) return fetched();
    std::string exact = QEL_PY_TRY(to_string(text.get()));
    return runtime_error(format(ops::shape_ops::reshape::CANNOT_RESHAPE_MSG, util::fmt::bracketed(shape),
                                "[" + exact + "]"));
  }
  // The one-axis target [n]. An array that is already one-dimensional of that extent comes back as
  // a new object around the same handle.
  const uint64_t n = *count;
  return reshape_resolved(src, std::span<const uint64_t>(&n, 1));
}

// Unlike axes_argument, a single integer is not accepted, only a sequence of non-negative
// integers. A missing argument or None means the default reversed order.
PyResult<std::optional<std::vector<uint64_t>>> axes_permutation(PyObject* obj) {
  if (obj == nullptr || obj == Py_None) return std::optional<std::vector<uint64_t>>{};
  auto axes = to_vector<uint64_t>(obj, to_u64);
  if (!axes) return std::unexpected(while_processing(std::move(axes).error(), "axes"));
  return std::optional<std::vector<uint64_t>>(std::move(*axes));
}

// Without axes the order is reversed, so n = 3 gives [2, 1, 0]. An identity needs both length n
// and perm[k] == k at every k, so the default for a 1-d or 0-d array returns the input itself. Any
// other list, including a wrong length, goes to PermuteAxes::make, whose failure becomes a
// RuntimeError.
PyResult<Ref> permute_axes(PyObject* array, std::optional<std::vector<uint64_t>> axes) {
  Ref src = QEL_PY_TRY(asarray(array));
  const array::ArrayAny handle = handle_of(src);
  const size_t n = handle.storage().ndim();
  std::vector<uint64_t> perm;
  if (axes) {
    perm = std::move(*axes);
  } else {
    for (size_t i = n; i-- > 0;) perm.push_back(i);
  }
  bool identity = perm.size() == n;
  for (size_t k = 0; identity && k < n; ++k) identity = perm[k] == k;
  if (identity) return src;
  return node_array(ops::shape_ops::permute_axes::PermuteAxes::make(handle.storage(), perm));
}

// a[1] is passed through even when it is null, and slice takes that as no index.
PyObject* slice_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(SLICE_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    return slice(a[0], a[1]);
  });
}

PyObject* broadcast_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(BROADCAST_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    // A bad shape argument is reported before asarray converts the array, because the argument is
    // converted first.
    return broadcast(a[0], QEL_PY_TRY(shape_argument(a[1], "shape")));
  });
}

PyObject* reshape_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(RESHAPE_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    return reshape(a[0], QEL_PY_TRY(shape_argument(a[1], "shape")));
  });
}

PyObject* flatten_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(FLATTEN_DOC);
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    return flatten(a[0]);
  });
}

PyObject* permute_axes_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(PERMUTE_AXES_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    return permute_axes(a[0], QEL_PY_TRY(axes_permutation(a[1])));
  });
}

PyObject* slice_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(SLICE_METHOD_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    return slice(self, a[0]);
  });
}

PyObject* broadcast_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(BROADCAST_METHOD_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    return broadcast(self, QEL_PY_TRY(shape_argument(a[0], "shape")));
  });
}

PyObject* reshape_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(RESHAPE_METHOD_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    return reshape(self, QEL_PY_TRY(shape_argument(a[0], "shape")));
  });
}

// Under METH_NOARGS the second parameter is always null, so no Signature binding is needed.
PyObject* flatten_method(PyObject* self, PyObject*) {
  return boundary([&]() -> PyResult<Ref> { return flatten(self); });
}

PyObject* permute_axes_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(PERMUTE_AXES_METHOD_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 1, args, nargs, kwnames);
    return permute_axes(self, QEL_PY_TRY(axes_permutation(a[0])));
  });
}

constexpr const char* T_DOC =
    "Reverses all axes; shorthand for `permute_axes()` with no arguments. See "
    "[`qel.permute_axes()`][qel.permute_axes].";

// Getter for T; the closure pointer is not used. On a 2-d array T swaps the two axes, and on a 1-d
// or 0-d array it returns the same object.
PyObject* get_t(PyObject* self, void*) {
  return boundary([&]() -> PyResult<Ref> { return permute_axes(self, std::nullopt); });
}

constexpr int FLAGS = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

// A null setter makes T read-only, so assigning to it raises AttributeError.
PyGetSetDef T_GETSET_DEF = {"T", get_t, nullptr, T_DOC, nullptr};

PyMethodDef SLICE_DEF = {"slice", fastcall_entry(slice_entry), FLAGS, SLICE_DOC};
PyMethodDef BROADCAST_DEF = {"broadcast", fastcall_entry(broadcast_entry), FLAGS, BROADCAST_DOC};
PyMethodDef RESHAPE_DEF = {"reshape", fastcall_entry(reshape_entry), FLAGS, RESHAPE_DOC};
PyMethodDef FLATTEN_DEF = {"flatten", fastcall_entry(flatten_entry), FLAGS, FLATTEN_DOC};
PyMethodDef PERMUTE_AXES_DEF = {"permute_axes", fastcall_entry(permute_axes_entry), FLAGS, PERMUTE_AXES_DOC};

PyMethodDef SLICE_METHOD_DEF = {"slice", fastcall_entry(slice_method), FLAGS, SLICE_METHOD_DOC};
PyMethodDef BROADCAST_METHOD_DEF = {"broadcast", fastcall_entry(broadcast_method), FLAGS, BROADCAST_METHOD_DOC};
PyMethodDef RESHAPE_METHOD_DEF = {"reshape", fastcall_entry(reshape_method), FLAGS, RESHAPE_METHOD_DOC};
// The only def here without fastcall_entry, because flatten_method already has the METH_NOARGS
// signature.
PyMethodDef FLATTEN_METHOD_DEF = {"flatten", flatten_method, METH_NOARGS, FLATTEN_METHOD_DOC};
PyMethodDef PERMUTE_AXES_METHOD_DEF = {"permute_axes", fastcall_entry(permute_axes_method), FLAGS,
                                       PERMUTE_AXES_METHOD_DOC};

}  // namespace qel::py

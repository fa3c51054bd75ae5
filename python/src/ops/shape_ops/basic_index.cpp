/*
 * Turns a Python basic index into a BasicIndex for a given shape. A basic index is an integer, a
 * step-1 slice, an ellipsis, or a tuple of these. The result holds one half-open range per axis,
 * plus the axes that integer items remove. Every item is parsed first, then the items are counted
 * to check for more than one ellipsis or too many indices, and then they are walked in order, each
 * consuming input axes. Bounds are compared in 128-bit integers, so negative indices and unsigned
 * extents never overflow.
 */
#include "ops/shape_ops/basic_index.hpp"

#include <optional>
#include <variant>

#include "util/convert.hpp"
#include "util/fmt.hpp"
#include "util/ref.hpp"

namespace qel::py {

using util::fmt::format;

namespace {

constexpr const char* INVALID_ITEM = "only integers, slices (`:`), and ellipsis (`...`) are valid indices";
constexpr const char* MULTIPLE_ELLIPSIS = "an index can only have a single ellipsis ('...')";
constexpr const char* TOO_MANY_INDICES = "too many indices for array: array is {}-dimensional, but {} were indexed";
constexpr const char* INDEX_OUT_OF_BOUNDS = "index {} is out of bounds for axis {} with size {}";
constexpr const char* STEP_NOT_ONE = "slice step must be 1";
constexpr const char* START_OUT_OF_BOUNDS = "slice start {} is out of bounds for axis {} with size {}";
constexpr const char* STOP_OUT_OF_BOUNDS = "slice stop {} is out of bounds for axis {} with size {}";
constexpr const char* START_AFTER_STOP = "slice start {} must be <= stop {} for axis {}";

// An ellipsis item stands in for the full-range axes that the other items do not take.
struct Ellipsis {};
struct SliceItem {
  std::optional<int64_t> start;
  std::optional<int64_t> stop;
  // The step defaults to 1 when `step` is None.
  int64_t step = 1;
};
using Item = std::variant<int64_t, SliceItem, Ellipsis>;

// A slice bound: None is absent, anything else the interpreter's integer
// conversion, whose exception is raised as it is.
PyResult<std::optional<int64_t>> slice_bound(PyObject* slice, const char* name) {
  // The attribute reference is stolen; when the lookup fails, the pending exception is returned as
  // it is.
  Ref value = Ref::steal(PyObject_GetAttrString(slice, name));
  if (!value) return fetched();
  if (value.get() == Py_None) return std::optional<int64_t>{};
  return std::optional<int64_t>(QEL_PY_TRY(to_i64(value.get())));
}

PyResult<Item> parse_item(PyObject* obj) {
  if (obj == Py_Ellipsis) return Item(Ellipsis{});
  if (Py_IS_TYPE(obj, &PySlice_Type)) {
    SliceItem s;
    s.start = QEL_PY_TRY(slice_bound(obj, "start"));
    s.stop = QEL_PY_TRY(slice_bound(obj, "stop"));
    s.step = QEL_PY_TRY(slice_bound(obj, "step")).value_or(1);
    return Item(s);
  }
  auto v = to_i64(obj);
  // A list, a float or any other object that is not an integer ends here with a TypeError.
  if (!v) return type_error(INVALID_ITEM);  // the conversion's own exception is dropped
  return Item(*v);
}

// v normalised against an extent n (negative counts from the end), in a
// width where neither can overflow.
__int128 normalise(int64_t v, uint64_t n) { return v < 0 ? __int128{v} + n : __int128{v}; }

}  // namespace

PyResult<BasicIndex> parse_basic_index(std::span<const uint64_t> shape, PyObject* index) {
  std::vector<Ref> objects;
  // A null index produces no items, so every axis gets its full range.
  if (index != nullptr) {
    if (PyTuple_Check(index)) {
      Py_ssize_t n = PyTuple_GET_SIZE(index);
      for (Py_ssize_t i = 0; i < n; ++i) objects.push_back(Ref::borrow(PyTuple_GET_ITEM(index, i)));
    } else {
      objects.push_back(Ref::borrow(index));
    }
  }

  std::vector<Item> items;
  items.reserve(objects.size());
  for (const Ref& obj : objects) items.push_back(QEL_PY_TRY(parse_item(obj.get())));

  const size_t ndim = shape.size();
  size_t ellipses = 0;
  for (const Item& item : items) ellipses += std::holds_alternative<Ellipsis>(item) ? 1 : 0;
  // The ellipsis is not counted against the rank, since it can cover zero axes. For example, shape
  // (2, 3) with (0, ..., 1) passes, and the ellipsis expands to nothing.
  const size_t others = items.size() - ellipses;
  if (ellipses > 1) return index_error(MULTIPLE_ELLIPSIS);
  if (others > ndim) return index_error(format(TOO_MANY_INDICES, ndim, others));

  BasicIndex out;
  size_t a = 0;
  for (const Item& item : items) {
    if (const int64_t* v = std::get_if<int64_t>(&item)) {
      const uint64_t n = shape[a];
      __int128 p = normalise(*v, n);
      if (p < 0 || p >= static_cast<__int128>(n)) return index_error(format(INDEX_OUT_OF_BOUNDS, *v, a, n));
      uint64_t start = static_cast<uint64_t>(p);
      // An integer selects a one-wide range, and its axis is recorded as dropped. For example, -1
      // on an extent of 4 normalises to 3 and gives {3, 4}.
      out.ranges.push({start, start + 1});
      out.dropped_axes.push_back(a);
      ++a;
    } else if (const SliceItem* s = std::get_if<SliceItem>(&item)) {
      const uint64_t n = shape[a];
      if (s->step != 1) return value_error(STEP_NOT_ONE);
      // Values are shown as the user gave them: start 0 and stop n when absent.
      const int64_t s0 = s->start.value_or(0);
      const __int128 start = normalise(s0, n);
      // A start equal to the extent is refused, so 4:4 on an extent of 4 fails, and so does any
      // slice of an extent-0 axis.
      if (start < 0 || start >= static_cast<__int128>(n)) {
        return index_error(format(START_OUT_OF_BOUNDS, s0, a, n));
      }
      // An absent stop is the full extent. For example, slice(-2, None) on an extent of 5 gives
      // {3, 5}.
      const __int128 stop = s->stop ? normalise(*s->stop, n) : static_cast<__int128>(n);
      if (stop < 0 || stop > static_cast<__int128>(n)) {
        if (s->stop) return index_error(format(STOP_OUT_OF_BOUNDS, *s->stop, a, n));
        return index_error(format(STOP_OUT_OF_BOUNDS, n, a, n));
      }
      if (start > stop) {
        if (s->stop) return index_error(format(START_AFTER_STOP, s0, *s->stop, a));
        return index_error(format(START_AFTER_STOP, s0, n, a));
      }
      out.ranges.push({static_cast<uint64_t>(start), static_cast<uint64_t>(stop)});
      ++a;
    } else {
      // The ellipsis covers exactly the axes that the other items leave over.
      for (size_t k = 0; k < ndim - others; ++k, ++a) out.ranges.push({0, shape[a]});
    }
  }
  // Axes after the last item are taken whole.
  for (; a < ndim; ++a) out.ranges.push({0, shape[a]});
  return out;
}

}  // namespace qel::py

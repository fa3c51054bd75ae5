/*
 * Carries out the two call paths shared by every reduction: reduce_multi for operations over
 * several axes, with or without ddof, and reduce_single for the operations that take one axis.
 * Each one parses the Python arguments first, then converts the input through asarray, then
 * normalises the axes against the input's rank. It then calls the operation's dispatch function.
 * When keepdims is set, it puts the reduced axes back as extent-1 axes through an InsertAxis view,
 * and finally wraps the result as a Python object.
 */
#include "ops/reduce_py.hpp"

#include <algorithm>

#include "array_class.hpp"
#include "ops/as_array.hpp"
#include "ops/shape_ops/insert_axis.hpp"
#include "util/axis.hpp"

namespace qel::py::reduction {

namespace {

// `gaps` uses the form insert_axis builds: the sorted positions of the new axes, each minus its
// own index, which is the count of existing axes placed before that new axis.
PyResult<array::ArrayAny> insert_axes(array::ArrayAny result, std::span<const std::size_t> gaps) {
  using ops::shape_ops::insert_axis::InsertAxis;
  InsertAxis node = QEL_PY_TRY(into_py_result(InsertAxis::make(result.storage(), gaps)));
  return array::Array<InsertAxis>(std::move(node)).into_any();
}

// Every reduced axis back in its place with extent 1.
PyResult<array::ArrayAny> keepdims_after_reduction(array::ArrayAny result, std::span<const std::size_t> axes) {
  // The reduced axes, sorted, are the result positions of the new axes, and subtracting the index
  // turns them into gaps. For example, input rank 4 and axes {3, 1} sort to {1, 3}, which gives
  // gaps {1, 2}, and the rank-2 result (a0, a2) becomes (a0, 1, a2, 1).
  std::vector<std::size_t> sorted(axes.begin(), axes.end());
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] -= i;
  return insert_axes(std::move(result), sorted);
}

PyResult<array::ArrayAny> source_of(PyObject* array) {
  Ref source = QEL_PY_TRY(asarray(array));
  return array_of(source.get());
}

}  // namespace

PyResult<Ref> reduce_multi(PyObject* array, PyObject* axis, PyObject* keepdims_obj, PyObject* ddof_obj,
                           PyResult<array::ArrayAny> (*dispatch)(array::ArrayAny, std::vector<std::uint64_t>,
                                                                 double)) {
  // Every argument is parsed before the input is converted, so a bad argument is reported before
  // any error that asarray raises.
  auto axes_given = QEL_PY_TRY(axis_list_argument(axis, "axis"));
  const bool keepdims = QEL_PY_TRY(flag_argument(keepdims_obj, "keepdims"));
  const double ddof = QEL_PY_TRY(float_argument(ddof_obj, "ddof", 0.0));
  array::ArrayAny source = QEL_PY_TRY(source_of(array));
  // Normalisation needs the input's rank, so it can only run after source_of.
  const std::vector<std::size_t> axes =
      QEL_PY_TRY(normalize_axes_optional(std::move(axes_given), source.storage().ndim()));
  std::vector<std::uint64_t> args(axes.begin(), axes.end());
  // `ddof` is passed every time; dispatch_multi stores it only when the operation's Args type has
  // a ddof field.
  array::ArrayAny result = QEL_PY_TRY(dispatch(std::move(source), std::move(args), ddof));
  // The normalised axes are given here, not `args`, so the gaps are computed from the same
  // positions that were reduced.
  if (keepdims) result = QEL_PY_TRY(keepdims_after_reduction(std::move(result), axes));
  return wrap_array(std::move(result));
}

PyResult<Ref> reduce_single(PyObject* array, PyObject* axis_obj, PyObject* keepdims_obj,
                            PyResult<array::ArrayAny> (*dispatch)(array::ArrayAny, std::uint64_t)) {
  const std::optional<int32_t> axis_given = QEL_PY_TRY(single_axis_argument(axis_obj, "axis"));
  const bool keepdims = QEL_PY_TRY(flag_argument(keepdims_obj, "keepdims"));
  array::ArrayAny source = QEL_PY_TRY(source_of(array));
  // The single axis is resolved against the input's rank before dispatch.
  const std::size_t axis = QEL_PY_TRY(single_axis_or_only(axis_given, source.storage().ndim()));
  array::ArrayAny result = QEL_PY_TRY(dispatch(std::move(source), axis));
  // With only one axis, its gap equals the axis itself. For example, axis 1 of (2, 3, 4) reduces
  // to (2, 4) and comes back as (2, 1, 4).
  if (keepdims) result = QEL_PY_TRY(insert_axes(std::move(result), std::span<const std::size_t>(&axis, 1)));
  return wrap_array(std::move(result));
}

}  // namespace qel::py::reduction

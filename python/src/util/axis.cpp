/*
 * Reads axis arguments as 32-bit integers and maps them onto an array's dimensions. The argument
 * readers turn None or absence into an empty optional, and `normalize_axes_optional` later expands
 * that into every axis. Negative axes count from the end and are widened before checking, and each
 * out-of-range axis becomes a ValueError naming the axis and the dimension count.
 */
#include "util/axis.hpp"

#include <limits>

#include "dimension.hpp"
#include "util/args.hpp"
#include "util/convert.hpp"
#include "util/fmt.hpp"

namespace qel::py {

using util::fmt::format;

namespace {
constexpr const char* TOO_MANY_DIMENSIONS = "Number of dimensions {} exceeds the maximum supported {}";
constexpr const char* AXIS_OUT_OF_BOUNDS = "axis {} is out of bounds for array of dimension {}";
constexpr const char* AXIS_REQUIRED = "axis must be specified for arrays with ndim != 1";
}  // namespace

PyResult<std::optional<std::vector<int32_t>>> axis_list_argument(PyObject* obj, std::string_view param) {
  using Axes = std::optional<std::vector<int32_t>>;
  // None and "not given" both mean every axis.
  if (obj == nullptr || obj == Py_None) return Axes();
  // Every refusal here, including an integer outside 32 bits, is reported as this TypeError; the
  // conversion's own error is dropped.
  auto refuse = [&] { return std::unexpected(argument_type_error(param, obj, "Union[int, Sequence[int]]")); };
  if (PyIndex_Check(obj)) {
    auto v = to_i32(obj);
    if (!v) return refuse();
    return Axes(std::vector<int32_t>{*v});
  }
  // str and bytes are sequences, so they are excluded by name before the generic sequence check.
  if (PyUnicode_Check(obj) || PyBytes_Check(obj) || !PySequence_Check(obj)) return refuse();
  auto items = to_vector<int32_t>(obj, [](PyObject* item) -> PyResult<int32_t> {
    // This rejects non-integer items; the message is discarded because `refuse` replaces it.
    if (!PyIndex_Check(item)) return type_error("not an integer");
    return to_i32(item);
  });
  if (!items) return refuse();
  return Axes(std::move(*items));
}

PyResult<std::optional<int32_t>> single_axis_argument(PyObject* obj, std::string_view param) {
  if (obj == nullptr || obj == Py_None) return std::optional<int32_t>();
  if (!PyIndex_Check(obj)) return std::unexpected(argument_type_error(param, obj, "int"));
  auto v = to_i32(obj);
  // Here, unlike the list reader, an out-of-range integer is an OverflowError.
  if (!v) return std::unexpected(argument_error(PyExc_OverflowError, param, obj, "i32"));
  return std::optional<int32_t>(*v);
}

PyStatus check_ndim(size_t ndim) {
  if (ndim > dimension::NDIM_MAX) return value_error(format(TOO_MANY_DIMENSIONS, ndim, dimension::NDIM_MAX));
  return {};
}

PyStatus check_axis_count(size_t entries) {
  if (auto st = dimension::check_max_ndim(entries); !st) return value_error(st.error().message());
  return {};
}

PyResult<size_t> normalize_axis(int32_t axis, int32_t ndim) {
  // The sum is widened to 64 bits so that it cannot overflow. With ndim 3, axis -1 gives 2, while
  // -4 gives -1 and 3 stays 3, and both are refused.
  int64_t a = axis < 0 ? int64_t{axis} + ndim : int64_t{axis};
  if (a < 0 || a >= ndim) return value_error(format(AXIS_OUT_OF_BOUNDS, axis, ndim));
  return static_cast<size_t>(a);
}

PyResult<size_t> single_axis_or_only(std::optional<int32_t> axis, size_t ndim) {
  if (axis) return normalize_axis(*axis, static_cast<int32_t>(ndim));
  // With no axis given and ndim 1, axis 0 is the result.
  if (ndim != 1) return value_error(AXIS_REQUIRED);
  return size_t{0};
}

PyResult<std::vector<size_t>> normalize_axes(std::vector<int32_t> axes, size_t ndim) {
  // Arrays have at most 8 axes, so the count always fits the 32-bit form.
  int32_t n = static_cast<int32_t>(std::min<size_t>(ndim, std::numeric_limits<int32_t>::max()));
  std::vector<size_t> out;
  out.reserve(axes.size());
  // The first refused axis returns at once through QEL_PY_TRY.
  for (int32_t axis : axes) out.push_back(QEL_PY_TRY(normalize_axis(axis, n)));
  return out;
}

PyResult<std::vector<size_t>> normalize_axes_optional(std::optional<std::vector<int32_t>> axes, size_t ndim) {
  if (axes) return normalize_axes(std::move(*axes), ndim);
  // An absent list means 0, 1, …, ndim-1.
  std::vector<size_t> all(ndim);
  for (size_t i = 0; i < ndim; ++i) all[i] = i;
  return all;
}

}  // namespace qel::py

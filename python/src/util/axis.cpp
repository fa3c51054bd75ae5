#include "util/axis.hpp"

#include <limits>

#include "dimension.hpp"
#include "util/fmt.hpp"

namespace qel::py {

using util::fmt::format;

namespace {
constexpr const char* TOO_MANY_DIMENSIONS = "Number of dimensions {} exceeds the maximum supported {}";
constexpr const char* AXIS_OUT_OF_BOUNDS = "axis {} is out of bounds for array of dimension {}";
constexpr const char* AXIS_REQUIRED = "axis must be specified for arrays with ndim != 1";
}  // namespace

PyStatus check_ndim(size_t ndim) {
  if (ndim > dimension::NDIM_MAX) return value_error(format(TOO_MANY_DIMENSIONS, ndim, dimension::NDIM_MAX));
  return {};
}

PyStatus check_axis_count(size_t entries) {
  if (auto st = dimension::check_max_ndim(entries); !st) return value_error(st.error().message());
  return {};
}

PyResult<size_t> normalize_axis(int32_t axis, int32_t ndim) {
  int64_t a = axis < 0 ? int64_t{axis} + ndim : int64_t{axis};
  if (a < 0 || a >= ndim) return value_error(format(AXIS_OUT_OF_BOUNDS, axis, ndim));
  return static_cast<size_t>(a);
}

PyResult<size_t> single_axis_or_only(std::optional<int32_t> axis, size_t ndim) {
  if (axis) return normalize_axis(*axis, static_cast<int32_t>(ndim));
  if (ndim != 1) return value_error(AXIS_REQUIRED);
  return size_t{0};
}

PyResult<std::vector<size_t>> normalize_axes(std::vector<int32_t> axes, size_t ndim) {
  // Arrays have at most 8 axes, so the count always fits the 32-bit form.
  int32_t n = static_cast<int32_t>(std::min<size_t>(ndim, std::numeric_limits<int32_t>::max()));
  std::vector<size_t> out;
  out.reserve(axes.size());
  for (int32_t axis : axes) out.push_back(QEL_PY_TRY(normalize_axis(axis, n)));
  return out;
}

PyResult<std::vector<size_t>> normalize_axes_optional(std::optional<std::vector<int32_t>> axes, size_t ndim) {
  if (axes) return normalize_axes(std::move(*axes), ndim);
  std::vector<size_t> all(ndim);
  for (size_t i = 0; i < ndim; ++i) all[i] = i;
  return all;
}

}  // namespace qel::py

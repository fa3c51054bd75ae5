// Axis arguments of the front-ends: the number of axes of an incoming array
// and axis numbers that may count from the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "util/py_error.hpp"

namespace qel::py {

// None (or not given) for every axis, one integer (anything with __index__,
// NumPy integers too) or a sequence of them (not a str or bytes), each a
// 32-bit signed value; anything else is the TypeError
// "argument '{param}': '{type}' object cannot be converted to 'Union[int, Sequence[int]]'".
PyResult<std::optional<std::vector<int32_t>>> axis_list_argument(PyObject* obj, std::string_view param);

// One integer or None (or not given): a TypeError for other types, an
// OverflowError for an integer outside 32 bits, both naming `param`.
PyResult<std::optional<int32_t>> single_axis_argument(PyObject* obj, std::string_view param);

// 0 to 8 axes pass; more is a ValueError.
PyStatus check_ndim(size_t ndim);

// A list with one entry per axis given by a caller (a block shape, its tags,
// a list of axes): 0 to 8 entries pass; more is the ValueError
// "Too many dimensions: {} (max=8)".
PyStatus check_axis_count(size_t entries);

// -ndim <= axis < ndim, a negative axis counted from the end.
PyResult<size_t> normalize_axis(int32_t axis, int32_t ndim);

// The one axis of argmax, argmin, tile, repeat and roll: normalised when
// given; when absent the array must have one axis, which is used.
PyResult<size_t> single_axis_or_only(std::optional<int32_t> axis, size_t ndim);

// Each axis in order; the first refused one is the error. Repeats are kept.
PyResult<std::vector<size_t>> normalize_axes(std::vector<int32_t> axes, size_t ndim);

// All axes in increasing order when absent.
PyResult<std::vector<size_t>> normalize_axes_optional(std::optional<std::vector<int32_t>> axes, size_t ndim);

}  // namespace qel::py

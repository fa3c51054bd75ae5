// Basic indexing: integers, slices with step 1, at most one Ellipsis, and
// tuples of these, turned into one range per axis.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dimension.hpp"
#include "util/py_error.hpp"

namespace qel::py {

struct BasicIndex {
  // One range per axis, 0 <= start <= end <= extent.
  dimension::Region ranges;
  // Axes selected by an integer, ascending; each has a range of length 1.
  std::vector<size_t> dropped_axes;
};

// Parses `index` (null: no index) against `shape`. Every failure is a Python
// exception (TypeError, IndexError or ValueError); lock held.
PyResult<BasicIndex> parse_basic_index(std::span<const uint64_t> shape, PyObject* index);

}  // namespace qel::py

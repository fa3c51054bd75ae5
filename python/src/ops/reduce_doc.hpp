// Docstrings of the reduction functions and their Array method forms.
#pragma once

namespace qel::py::reduction {

inline constexpr const char* ALL_DOC = R"doc(all(array, axis=None, *, keepdims=False)
--

Reduces one or more axes with logical AND: returns `True` if all elements are truthy.

Every dtype is accepted: elements are cast to bool first (non-zero is true). The result is bool;
an empty reduced axis gives True.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: None (every axis), one axis or a sequence of distinct axes;
        negative values count from the end. An empty sequence reduces nothing.
    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).

Returns:
    A lazy `qel.Array`; nothing is read until the result is.

Raises:
    ValueError: an axis out of range.
    TypeError: keepdims not a bool, or an axis that is not an integer or a sequence of them.
    RuntimeError: an unsupported dtype, a repeated axis.)doc";

inline constexpr const char* ALL_METHOD_DOC = R"doc(all($self, axis=None, *, keepdims=False)
--

Reduces one or more axes with logical AND: returns `True` if all elements are truthy. See [`qel.all()`][qel.all].)doc";

inline constexpr const char* ANY_DOC = R"doc(any(array, axis=None, *, keepdims=False)
--

Reduces one or more axes with logical OR: returns `True` if any element is truthy.

Every dtype is accepted: elements are cast to bool first (non-zero is true). The result is bool;
an empty reduced axis gives False.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: None (every axis), one axis or a sequence of distinct axes;
        negative values count from the end. An empty sequence reduces nothing.
    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).

Returns:
    A lazy `qel.Array`; nothing is read until the result is.

Raises:
    ValueError: an axis out of range.
    TypeError: keepdims not a bool, or an axis that is not an integer or a sequence of them.
    RuntimeError: an unsupported dtype, a repeated axis.)doc";

inline constexpr const char* ANY_METHOD_DOC = R"doc(any($self, axis=None, *, keepdims=False)
--

Reduces one or more axes with logical OR: returns `True` if any element is truthy. See [`qel.any()`][qel.any].)doc";

inline constexpr const char* MAX_DOC = R"doc(max(array, axis=None, *, keepdims=False)
--

Reduces one or more axes by taking the maximum element.

The result keeps the input's dtype; complex arrays are refused. A NaN makes the result NaN.
A reduced axis of extent 0 is refused.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: None (every axis), one axis or a sequence of distinct axes;
        negative values count from the end. An empty sequence reduces nothing.
    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).

Returns:
    A lazy `qel.Array`; nothing is read until the result is.

Raises:
    ValueError: an axis out of range.
    TypeError: keepdims not a bool, or an axis that is not an integer or a sequence of them.
    RuntimeError: an unsupported dtype, a repeated axis.)doc";

inline constexpr const char* MAX_METHOD_DOC = R"doc(max($self, axis=None, *, keepdims=False)
--

Reduces one or more axes by taking the maximum element. See [`qel.max()`][qel.max].)doc";

inline constexpr const char* MIN_DOC = R"doc(min(array, axis=None, *, keepdims=False)
--

Reduces one or more axes by taking the minimum element.

The result keeps the input's dtype; complex arrays are refused. A NaN makes the result NaN.
A reduced axis of extent 0 is refused.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: None (every axis), one axis or a sequence of distinct axes;
        negative values count from the end. An empty sequence reduces nothing.
    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).

Returns:
    A lazy `qel.Array`; nothing is read until the result is.

Raises:
    ValueError: an axis out of range.
    TypeError: keepdims not a bool, or an axis that is not an integer or a sequence of them.
    RuntimeError: an unsupported dtype, a repeated axis.)doc";

inline constexpr const char* MIN_METHOD_DOC = R"doc(min($self, axis=None, *, keepdims=False)
--

Reduces one or more axes by taking the minimum element. See [`qel.min()`][qel.min].)doc";

inline constexpr const char* SUM_DOC = R"doc(sum(array, axis=None, *, keepdims=False)
--

Reduces one or more axes by summing all elements.

Bool and unsigned inputs sum into uint64, signed inputs into int64 (both wrap modulo 2**64),
float inputs into float64 and complex inputs into complex128. Floating-point sums add one
element at a time in the order the array is read, starting from +0.0. An empty reduced axis
gives 0.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: None (every axis), one axis or a sequence of distinct axes;
        negative values count from the end. An empty sequence reduces nothing.
    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).

Returns:
    A lazy `qel.Array`; nothing is read until the result is.

Raises:
    ValueError: an axis out of range.
    TypeError: keepdims not a bool, or an axis that is not an integer or a sequence of them.
    RuntimeError: an unsupported dtype, a repeated axis.)doc";

inline constexpr const char* SUM_METHOD_DOC = R"doc(sum($self, axis=None, *, keepdims=False)
--

Reduces one or more axes by summing all elements. See [`qel.sum()`][qel.sum].)doc";

inline constexpr const char* PRODUCT_DOC = R"doc(product(array, axis=None, *, keepdims=False)
--

Reduces one or more axes by multiplying all elements.

Unsigned inputs multiply into uint64, signed inputs into int64 (both wrap modulo 2**64),
float inputs into float64 and complex inputs into complex128; bool arrays are refused. The
running product starts from the first element and multiplies one element at a time in the
order the array is read. An empty reduced axis gives 1.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: None (every axis), one axis or a sequence of distinct axes;
        negative values count from the end. An empty sequence reduces nothing.
    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).

Returns:
    A lazy `qel.Array`; nothing is read until the result is.

Raises:
    ValueError: an axis out of range.
    TypeError: keepdims not a bool, or an axis that is not an integer or a sequence of them.
    RuntimeError: an unsupported dtype, a repeated axis.)doc";

inline constexpr const char* PRODUCT_METHOD_DOC = R"doc(prod($self, axis=None, *, keepdims=False)
--

Reduces one or more axes by multiplying all elements. See [`qel.product()`][qel.product].)doc";

inline constexpr const char* MEAN_DOC = R"doc(mean(array, axis=None, *, keepdims=False)
--

Computes the arithmetic mean along one or more axes.

Real inputs give float64, complex inputs complex128. A reduced axis of extent 0 is refused.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: None (every axis), one axis or a sequence of distinct axes;
        negative values count from the end. An empty sequence reduces nothing.
    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).

Returns:
    A lazy `qel.Array`; nothing is read until the result is.

Raises:
    ValueError: an axis out of range.
    TypeError: keepdims not a bool, or an axis that is not an integer or a sequence of them.
    RuntimeError: an unsupported dtype, a repeated axis.)doc";

inline constexpr const char* MEAN_METHOD_DOC = R"doc(mean($self, axis=None, *, keepdims=False)
--

Computes the arithmetic mean along one or more axes. See [`qel.mean()`][qel.mean].)doc";

inline constexpr const char* VAR_DOC = R"doc(var(array, axis=None, *, keepdims=False, ddof=...)
--

Computes the variance along one or more axes.

The result is float64 (for complex inputs too): the mean squared deviation, divided by
N - ddof. A reduced axis of extent 0 is refused.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: None (every axis), one axis or a sequence of distinct axes;
        negative values count from the end. An empty sequence reduces nothing.
    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).
    ddof: Delta degrees of freedom (keyword-only float).

Returns:
    A lazy `qel.Array`; nothing is read until the result is.

Raises:
    ValueError: an axis out of range.
    TypeError: keepdims not a bool, or an axis that is not an integer or a sequence of them.
    RuntimeError: an unsupported dtype, a repeated axis.)doc";

inline constexpr const char* VAR_METHOD_DOC = R"doc(var($self, axis=None, *, keepdims=False, ddof=0.0)
--

Computes the variance along one or more axes. See [`qel.var()`][qel.var].)doc";

inline constexpr const char* STD_DOC = R"doc(std(array, axis=None, *, keepdims=False, ddof=...)
--

Computes the standard deviation along one or more axes.

The result is float64 (for complex inputs too): the square root of the variance with the
same ddof. A reduced axis of extent 0 is refused.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: None (every axis), one axis or a sequence of distinct axes;
        negative values count from the end. An empty sequence reduces nothing.
    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).
    ddof: Delta degrees of freedom (keyword-only float).

Returns:
    A lazy `qel.Array`; nothing is read until the result is.

Raises:
    ValueError: an axis out of range.
    TypeError: keepdims not a bool, or an axis that is not an integer or a sequence of them.
    RuntimeError: an unsupported dtype, a repeated axis.)doc";

inline constexpr const char* STD_METHOD_DOC = R"doc(std($self, axis=None, *, keepdims=False, ddof=0.0)
--

Computes the standard deviation along one or more axes. See [`qel.std()`][qel.std].)doc";

inline constexpr const char* ARGMAX_DOC = R"doc(argmax(array, axis=None, *, keepdims=False)
--

Returns the index of the maximum element along a single axis.

The result is uint64; the first of equal maxima wins. Complex arrays and axes of extent 0
are refused.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: The one axis to reduce; may be omitted only for a 1-d array.
        Negative values count from the end.
    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).

Returns:
    A lazy `qel.Array`; nothing is read until the result is.

Raises:
    ValueError: an axis out of range, or no axis for an array whose ndim is not 1.
    TypeError: keepdims not a bool, or an axis that is not an integer.
    RuntimeError: an unsupported dtype.)doc";

inline constexpr const char* ARGMAX_METHOD_DOC = R"doc(argmax($self, axis=None, *, keepdims=False)
--

Returns the index of the maximum element along a single axis. See [`qel.argmax()`][qel.argmax].)doc";

inline constexpr const char* ARGMIN_DOC = R"doc(argmin(array, axis=None, *, keepdims=False)
--

Returns the index of the minimum element along a single axis.

The result is uint64; the first of equal minima wins. Complex arrays and axes of extent 0
are refused.

Args:
    array: An `Array` or anything `qel.asarray` accepts.
    axis: The one axis to reduce; may be omitted only for a 1-d array.
        Negative values count from the end.
    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).

Returns:
    A lazy `qel.Array`; nothing is read until the result is.

Raises:
    ValueError: an axis out of range, or no axis for an array whose ndim is not 1.
    TypeError: keepdims not a bool, or an axis that is not an integer.
    RuntimeError: an unsupported dtype.)doc";

inline constexpr const char* ARGMIN_METHOD_DOC = R"doc(argmin($self, axis=None, *, keepdims=False)
--

Returns the index of the minimum element along a single axis. See [`qel.argmin()`][qel.argmin].)doc";

}  // namespace qel::py::reduction

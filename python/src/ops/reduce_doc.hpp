// Docstrings of the reduction functions and their Array method forms, built
// from pieces. A function's docstring is its text signature, its summary,
// its details and the Args, Returns and Raises of its axis form; the method's is
// its text signature, the same summary and a link to the function.
#pragma once

#include "util/doc_text.hpp"

namespace qel::py::reduction::doc {

// Opens with a blank line so the Args section stands apart from the details; each piece after it
// ends in a newline, so the next one starts on a fresh line.
inline constexpr DocText ARRAY_ARG = "\n\nArgs:\n    array: An `Array` or anything `qel.asarray` accepts.\n";
// Args entries are indented four spaces and their continuation lines eight, matching the other
// Args pieces.
inline constexpr DocText AXES_ARG =
    "    axis: None (every axis), one axis or a sequence of distinct axes;\n"
    "        negative values count from the end. An empty sequence reduces nothing.\n";
inline constexpr DocText AXIS_ARG =
    "    axis: The one axis to reduce; may be omitted only for a 1-d array.\n"
    "        Negative values count from the end.\n";
inline constexpr DocText KEEPDIMS_ARG =
    "    keepdims: Keep every reduced axis as an axis of extent 1 (keyword-only).\n";
inline constexpr DocText DDOF_ARG = "    ddof: Delta degrees of freedom (keyword-only float).\n";
// Ends with the Raises heading, so the raises piece that follows it in each form's tail needs no
// heading of its own.
inline constexpr DocText RETURNS =
    "\nReturns:\n    A lazy `qel.Array`; nothing is read until the result is.\n\nRaises:\n";
// The raises pieces end without a newline because each is the last text of a function's docstring.
inline constexpr DocText AXES_RAISES =
    "    ValueError: an axis out of range.\n"
    "    TypeError: keepdims not a bool, or an axis that is not an integer or a sequence of them.\n"
    "    RuntimeError: an unsupported dtype, a repeated axis.";
inline constexpr DocText AXIS_RAISES =
    "    ValueError: an axis out of range, or no axis for an array whose ndim is not 1.\n"
    "    TypeError: keepdims not a bool, or an axis that is not an integer.\n"
    "    RuntimeError: an unsupported dtype.";

// Each axis form (see `AxisForm`): the parameters after the array, of the function
// and of the method, and the docstring's text after the array's Args entry.
struct multi {
  // method_params reuses params, so the function and the method show the same parameters after the
  // array.
  static constexpr DocText params = "axis=None, *, keepdims=False";
  static constexpr DocText method_params = params;
  static constexpr auto tail = doc_concat(AXES_ARG, KEEPDIMS_ARG, RETURNS, AXES_RAISES);
};
struct multi_ddof {
  // The function's signature shows the ddof default as `...` while the method's shows 0.0; the two
  // strings differ only there.
  static constexpr DocText params = "axis=None, *, keepdims=False, ddof=...";
  static constexpr DocText method_params = "axis=None, *, keepdims=False, ddof=0.0";
  static constexpr auto tail = doc_concat(AXES_ARG, KEEPDIMS_ARG, DDOF_ARG, RETURNS, AXES_RAISES);
};
// Uses the same parameter text as multi; only the Args and Raises pieces differ, and they describe
// a single axis.
struct single {
  static constexpr DocText params = "axis=None, *, keepdims=False";
  static constexpr DocText method_params = params;
  static constexpr auto tail = doc_concat(AXIS_ARG, KEEPDIMS_ARG, RETURNS, AXIS_RAISES);
};

template <typename Form, typename Name, typename Summary, typename Details>
constexpr auto function_doc(const Name& name, const Summary& summary, const Details& details) {
  // A line ending in `--` followed by a blank line is CPython's text-signature marker, so the
  // first line becomes __text_signature__ and the rest becomes the docstring. For example,
  // function_doc<multi>("sum", SUM_SUMMARY, SUM_DETAILS) starts with "sum(array, axis=None, *,
  // keepdims=False)", then the marker.
  return doc_concat(name, "(array, ", Form::params, ")\n--\n\n", summary, "\n\n", details, ARRAY_ARG, Form::tail);
}

template <typename Form, typename Method, typename Summary, typename Name>
constexpr auto method_doc(const Method& method, const Summary& summary, const Name& name) {
  // `$self` marks the bound argument in a text signature. The docstring ends with a reference
  // link, so the name "argmax" gives "See [`qel.argmax()`][qel.argmax]." after the summary.
  return doc_concat(method, "($self, ", Form::method_params, ")\n--\n\n", summary, " See [`qel.", name, "()`][qel.",
                    name, "].");
}

// Each operation's summary (the first line of both docstrings) and details.

inline constexpr DocText ALL_SUMMARY =
    "Reduces one or more axes with logical AND: returns `True` if all elements are truthy.";
// Only the summary reaches the method docstring; the details appear in the function's docstring
// alone.
inline constexpr DocText ALL_DETAILS =
    "Every dtype is accepted: elements are cast to bool first (non-zero is true). The result is bool;\n"
    "an empty reduced axis gives True.";

// Differs from ALL_DETAILS only in the value an empty axis gives.
inline constexpr DocText ANY_SUMMARY =
    "Reduces one or more axes with logical OR: returns `True` if any element is truthy.";
inline constexpr DocText ANY_DETAILS =
    "Every dtype is accepted: elements are cast to bool first (non-zero is true). The result is bool;\n"
    "an empty reduced axis gives False.";

inline constexpr DocText MAX_SUMMARY = "Reduces one or more axes by taking the maximum element.";
inline constexpr DocText MIN_SUMMARY = "Reduces one or more axes by taking the minimum element.";
inline constexpr DocText MAX_DETAILS =
    "The result keeps the input's dtype; complex arrays are refused. A NaN makes the result NaN.\n"
    "A reduced axis of extent 0 is refused.";
// This is an alias of MAX_DETAILS, so editing that text changes both docstrings.
inline constexpr DocText MIN_DETAILS = MAX_DETAILS;

inline constexpr DocText SUM_SUMMARY = "Reduces one or more axes by summing all elements.";
// The details run over several lines, each ending in a newline except the last, which ARRAY_ARG's
// leading blank line follows.
inline constexpr DocText SUM_DETAILS =
    "Bool and unsigned inputs sum into uint64, signed inputs into int64 (both wrap modulo 2**64),\n"
    "float inputs into float64 and complex inputs into complex128. Floating-point sums add one\n"
    "element at a time in the order the array is read, starting from +0.0. An empty reduced axis\n"
    "gives 0.";

inline constexpr DocText PRODUCT_SUMMARY = "Reduces one or more axes by multiplying all elements.";
inline constexpr DocText PRODUCT_DETAILS =
    "Unsigned inputs multiply into uint64, signed inputs into int64 (both wrap modulo 2**64),\n"
    "float inputs into float64 and complex inputs into complex128; bool arrays are refused. The\n"
    "running product starts from the first element and multiplies one element at a time in the\n"
    "order the array is read. An empty reduced axis gives 1.";

inline constexpr DocText MEAN_SUMMARY = "Computes the arithmetic mean along one or more axes.";
inline constexpr DocText MEAN_DETAILS =
    "Real inputs give float64, complex inputs complex128. A reduced axis of extent 0 is refused.";

inline constexpr DocText VAR_SUMMARY = "Computes the variance along one or more axes.";
inline constexpr DocText VAR_DETAILS =
    "The result is float64 (for complex inputs too): the mean squared deviation, divided by\n"
    "N - ddof. A reduced axis of extent 0 is refused.";

inline constexpr DocText STD_SUMMARY = "Computes the standard deviation along one or more axes.";
inline constexpr DocText STD_DETAILS =
    "The result is float64 (for complex inputs too): the square root of the variance with the\n"
    "same ddof. A reduced axis of extent 0 is refused.";

inline constexpr DocText ARGMAX_SUMMARY = "Returns the index of the maximum element along a single axis.";
inline constexpr DocText ARGMAX_DETAILS =
    "The result is uint64; the first of equal maxima wins. Complex arrays and axes of extent 0\n"
    "are refused.";

inline constexpr DocText ARGMIN_SUMMARY = "Returns the index of the minimum element along a single axis.";
// Same wording as ARGMAX_DETAILS with minima in place of maxima; the two texts are separate
// constants, not an alias.
inline constexpr DocText ARGMIN_DETAILS =
    "The result is uint64; the first of equal minima wins. Complex arrays and axes of extent 0\n"
    "are refused.";

}  // namespace qel::py::reduction::doc

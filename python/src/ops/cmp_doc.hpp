// Docstrings of the comparisons, maximum, minimum and isclose.
#pragma once

namespace qel::py::cmp_doc {

// The broadcasting note and the Args of every two-operand comparison.
#define QEL_CMP_SHAPES_ARGS                                                           \
  "Broadcasting: shapes are broadcast to a common shape following NumPy rules.\n\n" \
  "Args:\n    a: The first operand.\n    b: The second operand.\n\n"

// Builds an equality docstring by joining adjacent string literals, so every argument must be a
// literal. SIG opens the CPython text signature, FIRST is the summary and RULE the float and
// complex note. EXAMPLE continues after the shared setup a = [1, 2, 3], b = [1, 0, 3], so it must
// begin with its own indented >>> lines.
#define QEL_EQUALITY_DOC(SIG, FIRST, RULE, EXAMPLE)                                    \
  SIG "\n--\n\n" FIRST "\n\n"                                                          \
  "Supported dtypes: u8, i8, u16, i16, u32, i32, u64, i64, f16, f32, f64,\n"          \
  "Complex<f32>, Complex<f64> and bool.\n\n" RULE "\n\n"                               \
  "Type promotion: operands of different dtypes are cast to a common type under\n"    \
  "the Safe casting rules before the comparison. A Python int is compared by its\n"   \
  "true value, even when it lies outside the range of the other operand's type.\n\n"  \
  QEL_CMP_SHAPES_ARGS                                                                  \
  "Returns:\n    A lazy `qel.Array` of dtype bool with the broadcast shape; nothing is\n" \
  "    computed until it is read.\n\n"                                                 \
  "Examples:\n"                                                                        \
  "    >>> a = qel.compact(np.array([1, 2, 3], dtype=np.int32))\n"                      \
  "    >>> b = qel.compact(np.array([1, 0, 3], dtype=np.int32))\n" EXAMPLE

// inline constexpr gives one definition across every file that includes this header. On the shared
// operands 1 == 1 and 3 == 3 hold and 2 == 0 does not, giving True, False, True; the NaN example
// shows x == x failing at the NaN slot.
inline constexpr char EQUAL[] = QEL_EQUALITY_DOC(
    "equal(a, b)", "Element-wise equality test (`a == b`).",
    "For floats, NaN compares unequal to everything, NaN included (IEEE 754), and\n"
    "-0.0 equals +0.0. Complex values are equal when both components are equal.",
    "    >>> qel.equal(a, b).numpy()\n"
    "    array([ True, False,  True])\n"
    "    >>> x = qel.compact(np.array([np.nan, 1.0], dtype=np.float32))\n"
    "    >>> qel.equal(x, x).numpy()\n"
    "    array([False,  True])");

// Exactly the complement of equal on the shared operands: False, True, False.
inline constexpr char NOT_EQUAL[] = QEL_EQUALITY_DOC(
    "not_equal(a, b)", "Element-wise inequality test (`a != b`).",
    "For floats, NaN compares unequal to everything, NaN included (IEEE 754), so\n"
    "`not_equal` is True wherever either operand is NaN. Complex values differ\n"
    "when either component differs.",
    "    >>> qel.not_equal(a, b).numpy()\n"
    "    array([False,  True, False])");

#undef QEL_EQUALITY_DOC

// Unlike the equality frame, EXAMPLE supplies its own operands, because less and greater use the
// arrays in opposite roles. BOOL_LINE sits on its own line after the NaN sentence, and the macro
// is undefined after its four uses so it stays local to this header.
#define QEL_ORDERING_DOC(SIG, FIRST, BOOL_LINE, EXAMPLE)                                   \
  SIG "\n--\n\n" FIRST "\n\n"                                                               \
  "Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64, f16, f32, f64 and\n"            \
  "bool. Complex types are not supported, since they have no total ordering.\n\n"          \
  "For float types any comparison involving NaN returns False (IEEE 754).\n"               \
  BOOL_LINE "\n\n"                                                                          \
  "Type promotion: operands of different dtypes are both cast to a common type\n"          \
  "(Safe casting rules) before the comparison. A Python int is compared by its\n"          \
  "true value, even when it lies outside the range of the other operand's type.\n\n"       \
  QEL_CMP_SHAPES_ARGS                                                                        \
  "Returns:\n    A lazy `qel.Array` of dtype bool with the broadcast shape; nothing\n"      \
  "    is computed until the result is read.\n\n"                                           \
  "Examples:\n" EXAMPLE

// With a = [1, 1, 3] and b = [3, 1, 2], only 1 < 3 holds, so the result is True, False, False.
inline constexpr char LESS[] = QEL_ORDERING_DOC(
    "less(a, b)", "Element-wise less-than test (`a < b`).", "For bool, False < True.",
    "    >>> a = qel.compact(np.array([1, 1, 3], dtype=np.int32))\n"
    "    >>> b = qel.compact(np.array([3, 1, 2], dtype=np.int32))\n"
    "    >>> assert (qel.less(a, b).numpy() == [True, False, False]).all()");

// The operands of less again; the middle pair 1 <= 1 now holds, giving True, True, False.
inline constexpr char LESS_EQUAL[] = QEL_ORDERING_DOC(
    "less_equal(a, b)", "Element-wise less-than-or-equal test (`a <= b`).",
    "For bool, False <= True, and False <= False and True <= True hold.",
    "    >>> a = qel.compact(np.array([1, 1, 3], dtype=np.int32))\n"
    "    >>> b = qel.compact(np.array([3, 1, 2], dtype=np.int32))\n"
    "    >>> assert (qel.less_equal(a, b).numpy() == [True, True, False]).all()");

// The operands of less swapped, so each element answers as less did: True, False, False.
inline constexpr char GREATER[] = QEL_ORDERING_DOC(
    "greater(a, b)", "Element-wise greater-than test (`a > b`).", "For bool, True > False.",
    "    >>> a = qel.compact(np.array([3, 1, 2], dtype=np.int32))\n"
    "    >>> b = qel.compact(np.array([1, 1, 3], dtype=np.int32))\n"
    "    >>> assert (qel.greater(a, b).numpy() == [True, False, False]).all()");

// With a = [3, 1, 2] and b = [1, 1, 3], 3 >= 1 and 1 >= 1 hold and 2 >= 3 does not.
inline constexpr char GREATER_EQUAL[] = QEL_ORDERING_DOC(
    "greater_equal(a, b)", "Element-wise greater-than-or-equal test (`a >= b`).",
    "For bool, True >= False, and True >= True and False >= False hold.",
    "    >>> a = qel.compact(np.array([3, 1, 2], dtype=np.int32))\n"
    "    >>> b = qel.compact(np.array([1, 1, 3], dtype=np.int32))\n"
    "    >>> assert (qel.greater_equal(a, b).numpy() == [True, True, False]).all()");

#undef QEL_ORDERING_DOC

// One frame serves maximum and minimum. NAME is both the signature name and the function the
// examples call, and NP and NPF are the NaN-propagating and NaN-ignoring NumPy functions. EX_INT
// and EX_NAN are the printed results, spaced as NumPy prints them, for the fixed operands [1, 5,
// 3] with [4, 2, 3] and [nan, 1.0] with [2.0, 3.0].
#define QEL_EXTREME_DOC(NAME, WHAT, LARGER, NP, NPF, EX_INT, EX_NAN)                        \
  NAME "(a, b)\n--\n\nElement-wise " WHAT " of two arrays.\n\n"                              \
  "Supported dtypes: the eight integer types i8 to u64, f16, f32, f64 and bool;\n"          \
  "the output dtype equals the promoted input dtype.\n\n"                                   \
  "For integer and bool types the result is the " LARGER " of `a` and `b`. For\n"            \
  "float types the operation propagates NaN: if either operand is NaN the result\n"        \
  "is NaN. This matches `" NP "`, not `" NPF "`, which ignores NaN.\n\n"                     \
  "Type promotion: operands of different dtypes are both cast to a common type\n"          \
  "under Safe casting rules. A Python int that does not fit that type keeps its\n"         \
  "low bits.\n\n"                                                                            \
  QEL_CMP_SHAPES_ARGS                                                                        \
  "Returns:\n    A lazy `qel.Array` with the element-wise " WHAT " and the broadcast\n"     \
  "    shape; no computation occurs until the result is read.\n\n"                          \
  "Examples:\n"                                                                              \
  "    >>> a = qel.compact(np.array([1, 5, 3], dtype=np.int32))\n"                         \
  "    >>> b = qel.compact(np.array([4, 2, 3], dtype=np.int32))\n"                         \
  "    >>> qel." NAME "(a, b).numpy()\n"                                                     \
  "    array(" EX_INT ", dtype=int32)\n"                                                     \
  "    >>> x = qel.compact(np.array([np.nan, 1.0], dtype=np.float32))\n"                   \
  "    >>> y = qel.compact(np.array([2.0, 3.0], dtype=np.float32))\n"                      \
  "    >>> qel." NAME "(x, y).numpy()\n"                                                     \
  "    array(" EX_NAN ", dtype=float32)"

// Element by element, max(1, 4) = 4, max(5, 2) = 5 and max(3, 3) = 3. On the float pair the NaN
// wins the first slot, and max(1.0, 3.0) = 3.0.
inline constexpr char MAXIMUM[] = QEL_EXTREME_DOC("maximum", "maximum", "larger", "numpy.maximum",
                                                  "numpy.fmax", "[4, 5, 3]", "[nan,  3.]");
// min(1, 4) = 1, min(5, 2) = 2 and min(3, 3) = 3; the NaN again propagates and min(1.0, 3.0) =
// 1.0. QEL_CMP_SHAPES_ARGS is undefined after this, its last use.
inline constexpr char MINIMUM[] = QEL_EXTREME_DOC("minimum", "minimum", "smaller", "numpy.minimum",
                                                  "numpy.fmin", "[1, 2, 3]", "[nan,  1.]");

#undef QEL_EXTREME_DOC
#undef QEL_CMP_SHAPES_ARGS

// The text signature lists rtol and atol with no defaults, so all four parameters appear as
// required. In the first example |2.0 - 2.01| is about 0.01, within max(0.02, 0.0) = 0.02, while
// |3 - 4| = 1 is not. In the complex example the real gap 0.01 is within 0.02 and the imaginary
// gap 0.1 within 0.2, so the pair is close.
inline constexpr char ISCLOSE[] = R"doc(isclose(a, b, rtol, atol)
--

Element-wise approximate equality test, analogous to `numpy.isclose`.

The result is a bool array that is true where the elements of `a` and `b` are
within tolerance; for finite values the test is
`|a - b| <= max(atol, rtol * max(|a|, |b|))`. Equal values are always close,
an infinity is close only to the same infinity, and NaN inputs always give
false because NaN is not equal to NaN.

Supported dtypes: f16, f32, f64, Complex<f32>, Complex<f64>. For f16 every
step is computed in f32 and rounded to f16.

For complex arrays `rtol` must be a real scalar, applied per component; `atol`
may be a real scalar (the same absolute tolerance for the real and the
imaginary components) or a complex scalar whose real and imaginary parts set
independent per-component absolute tolerances.

Type promotion: operands of different dtypes are both cast to a common type
under Safe casting rules before the comparison (integers and bool to the
first float type that holds them).

Broadcasting: shapes are broadcast to a common shape following NumPy rules.

Args:
    a: The first operand.
    b: The second operand.
    rtol: The relative tolerance, a real Python or NumPy scalar.
    atol: The absolute tolerance, a real Python or NumPy scalar or, for
        complex arrays only, a complex scalar whose parts set the
        per-component tolerances.

Returns:
    A lazy `qel.Array` of dtype bool with the broadcast shape, computed only
    when read.

Raises:
    TypeError: if `rtol` is complex, or if `atol` is complex for a
        non-complex array dtype.

Examples:
    >>> a = qel.compact(np.array([1.0, 2.0, 3.0], dtype=np.float32))
    >>> b = qel.compact(np.array([1.0, 2.01, 4.0], dtype=np.float32))
    >>> qel.isclose(a, b, 0.0, 0.02).numpy()
    array([ True,  True, False])
    >>> x = qel.compact(np.array([np.nan, 1.0], dtype=np.float32))
    >>> qel.isclose(x, x, 0.0, 0.0).numpy()
    array([False,  True])
    >>> i = qel.compact(np.array([np.inf, -np.inf], dtype=np.float32))
    >>> j = qel.compact(np.array([np.inf, np.inf], dtype=np.float32))
    >>> qel.isclose(i, j, 0.0, 0.0).numpy()
    array([ True, False])
    >>> c = qel.compact(np.array([1 + 2j], dtype=np.complex64))
    >>> d = qel.compact(np.array([1.01 + 2.1j], dtype=np.complex64))
    >>> qel.isclose(c, d, 0.0, complex(0.02, 0.2)).numpy()
    array([ True]))doc";

}  // namespace qel::py::cmp_doc

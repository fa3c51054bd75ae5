// The two-operand bitwise, logical, shift and rotation functions and the
// operator slots & | ^ <<, all on the two-operand frame of op2_py.hpp.
#include "ops/bitwise_binary_py.hpp"

#include "ops/bitwise/bitwise.hpp"
#include "ops/op2_py.hpp"
#include "util/doc_text.hpp"

namespace qel::py {

namespace {

namespace bitwise = ops::bitwise;

// The docstrings: one frame per family, filled with the operation's words
// and its examples.

constexpr DocText BROADCASTING = "Broadcasting: the operand shapes are broadcast together by NumPy's rules.";
// The leading blank line separates Examples from the Returns text, which each frame ends without a
// newline.
constexpr DocText EXAMPLES = "\n\nExamples:\n    >>> import numpy as np\n    >>> import qel\n";

// word appears both in the title and in the bool sentence. promotion_example is spliced directly
// before ". Float", so an empty string gives "Safe casting rules. Float", and a phrase starting
// with a comma continues the sentence.
template <typename Name, typename Word, typename Promotion, typename Examples>
constexpr auto bitwise_doc(const Name& name, const Word& word, const Promotion& promotion_example,
                           const Examples& examples) {
  return doc_concat(name, "(a, b)\n--\n\nElement-wise bitwise ", word, " of two arrays.\n\n",
                    "Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 and bool. The output\n"
                    "dtype equals the promoted input type; on bool the operation is the logical\n",
                    word, ".\n\n",
                    "Type promotion: operands of different integer or bool dtypes are both cast to\n"
                    "a common integer type under the Safe casting rules",
                    promotion_example, ". Float and complex\noperands are refused.\n\n", BROADCASTING,
                    "\n\nArgs:\n    a: First operand.\n    b: Second operand.\n\n"
                    "Returns:\n    A lazy `qel.Array` view with the broadcast shape; nothing is computed\n"
                    "    until it is read.",
                    EXAMPLES, examples);
}

// mixed sits between "combined." and the lazy-view sentence. Only logical_and fills it, with its
// identity and broadcasting paragraph; the OR and XOR texts pass an empty string. truthy completes
// the sentence "True where ...".
template <typename Name, typename Word, typename Mixed, typename Truthy, typename Examples>
constexpr auto logical_doc(const Name& name, const Word& word, const Mixed& mixed, const Truthy& truthy,
                           const Examples& examples) {
  return doc_concat(name, "(a, b)\n--\n\nElement-wise logical ", word, " of two arrays.\n\n",
                    "Accepts every scalar dtype (bool, the integer, float and complex types); the\n"
                    "output dtype is always bool. Each element is first cast to bool (zero gives\n"
                    "False, any non-zero value True, NaN included) and the truth values are then\n"
                    "combined.\n",
                    mixed, "\nThe result is a lazy view, computed only when it is read.\n\n",
                    "Args:\n    a: First operand.\n    b: Second operand.\n\n"
                    "Returns:\n    A lazy `qel.Array` of dtype bool with the broadcast shape, True where\n    ",
                    truthy, ".", EXAMPLES, examples);
}

// rule is followed by " The amount", with a leading space, so each rule must end in a full
// sentence. summary replaces the "Element-wise bitwise ..." title the other frames build.
template <typename Name, typename Summary, typename Rule, typename Examples>
constexpr auto shift_doc(const Name& name, const Summary& summary, const Rule& rule, const Examples& examples) {
  return doc_concat(name, "(a, b)\n--\n\n", summary, "\n\n",
                    "Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The output dtype\n"
                    "equals the promoted input type.\n\n",
                    rule,
                    " The amount is taken modulo the bit width of the type: an amount\n"
                    "of the width leaves the value unchanged, and a negative amount acts as its\n"
                    "low bits (-1 shifts by the width minus one).\n\n"
                    "Type promotion: operands of different integer dtypes are both cast to the\n"
                    "smallest integer type that can represent both, under the Safe casting rules.\n\n",
                    BROADCASTING,
                    "\n\nArgs:\n    a: The first operand, the values to shift.\n"
                    "    b: The second operand, the shift amounts.\n\n"
                    "Returns:\n    A lazy `qel.Array` view with the promoted dtype and the broadcast shape,\n"
                    "    computed only when it is read.",
                    EXAMPLES, examples);
}

// direction fills both the title and the "rotated ... by" sentence, so one word such as "left"
// gives "left rotation" and "rotated left".
template <typename Name, typename Direction, typename Examples>
constexpr auto rotate_doc(const Name& name, const Direction& direction, const Examples& examples) {
  return doc_concat(name, "(a, b)\n--\n\nElement-wise bitwise ", direction, " rotation.\n\n",
                    "Supported dtypes for `a`: i8, i16, i32, i64, u8, u16, u32, u64. The rotation\n"
                    "amount `b` must be castable to u32 (bool, u8, u16 or u32). The output dtype\n"
                    "equals `a`'s dtype.\n\n"
                    "The bits of each element of `a` are rotated ",
                    direction,
                    " by the corresponding value\n"
                    "of `b`, read as u32. Unlike a shift, bits leaving one end re-enter at the\n"
                    "other, so no bits are lost; the amount is taken modulo the bit width of the\n"
                    "type.\n\n",
                    BROADCASTING,
                    "\n\nArgs:\n    a: The value to rotate.\n"
                    "    b: The rotation amount, which must be castable to u32.\n\n"
                    "Returns:\n    A lazy `qel.Array` view with `a`'s dtype and the broadcast shape,\n"
                    "    computed only when it is read.",
                    EXAMPLES, examples);
}

// The promotion phrase starts with a comma so it reads on from "Safe casting rules". In the doc's
// example, i8 & u16 yields i32 because no 16-bit type can hold both -128 and 65535.
constexpr auto BITWISE_AND_DOC = bitwise_doc(
    "bitwise_and", "AND", ", for example\n\"u8 & u16 -> u16\" and \"i8 & u16 -> i32\"",
    "    >>> a = qel.compact(np.array([0b1100, 0b1010, 0b1111], dtype=np.uint8))\n"
    "    >>> b = qel.compact(np.array([0b1010, 0b0101, 0b0000], dtype=np.uint8))\n"
    "    >>> result = qel.bitwise_and(a, b)\n"
    "    >>> assert (result.numpy() == np.array([0b1000, 0b0000, 0b0000], dtype=np.uint8)).all()");

// OR and XOR pass an empty promotion phrase, so their promotion sentence ends right after "Safe
// casting rules".
constexpr auto BITWISE_OR_DOC = bitwise_doc(
    "bitwise_or", "OR", "",
    "    >>> a = qel.compact(np.array([0b1100, 0b1010, 0b0000], dtype=np.uint8))\n"
    "    >>> b = qel.compact(np.array([0b1010, 0b0101, 0b1111], dtype=np.uint8))\n"
    "    >>> result = qel.bitwise_or(a, b)\n"
    "    >>> assert (result.numpy() == np.array([0b1110, 0b1111, 0b1111], dtype=np.uint8)).all()");

constexpr auto BITWISE_XOR_DOC = bitwise_doc(
    "bitwise_xor", "XOR", "",
    "    >>> a = qel.compact(np.array([0b1100, 0b1010, 0b1111], dtype=np.uint8))\n"
    "    >>> b = qel.compact(np.array([0b1010, 0b1010, 0b1111], dtype=np.uint8))\n"
    "    >>> result = qel.bitwise_xor(a, b)\n"
    "    >>> assert (result.numpy() == np.array([0b0110, 0b0000, 0b0000], dtype=np.uint8)).all()");

// The nested doc_concat ends in "\n", and the frame adds another "\n" before the lazy-view
// sentence, which leaves a blank line after the broadcasting paragraph.
constexpr auto LOGICAL_AND_DOC = logical_doc(
    "logical_and", "AND",
    doc_concat("For bool operands the cast is the identity. Mixed dtypes are allowed, since\n"
               "each operand is cast to bool on its own.\n\n",
               BROADCASTING, "\n"),
    "both operands are truthy",
    "    >>> a = qel.compact(np.array([0, 1, 0, 5], dtype=np.int32))\n"
    "    >>> b = qel.compact(np.array([1, 1, 0, 0], dtype=np.int32))\n"
    "    >>> assert (qel.logical_and(a, b).numpy() == np.array([False, True, False, False])).all()\n"
    "    >>> x = qel.compact(np.array([0.0, 1.5], dtype=np.float32))\n"
    "    >>> y = qel.compact(np.array([1, 0], dtype=np.int32))\n"
    "    >>> assert (qel.logical_and(x, y).numpy() == np.array([False, False])).all()");

// With an empty mixed, the text runs straight from "combined." to the lazy-view sentence.
constexpr auto LOGICAL_OR_DOC = logical_doc(
    "logical_or", "OR", "", "at least one operand is truthy",
    "    >>> a = qel.compact(np.array([0, 1, 0, 5], dtype=np.int32))\n"
    "    >>> b = qel.compact(np.array([0, 0, 0, 0], dtype=np.int32))\n"
    "    >>> assert (qel.logical_or(a, b).numpy() == np.array([False, True, False, True])).all()");

constexpr auto LOGICAL_XOR_DOC = logical_doc(
    "logical_xor", "XOR", "", "exactly one operand is truthy",
    "    >>> a = qel.compact(np.array([0, 1, 0, 5], dtype=np.int32))\n"
    "    >>> b = qel.compact(np.array([0, 1, 1, 0], dtype=np.int32))\n"
    "    >>> assert (qel.logical_xor(a, b).numpy() == np.array([False, False, True, True])).all()");

// The rule text ends with a period because the frame appends " The amount is taken modulo..."
// right after it.
constexpr auto LEFT_SHIFT_DOC = shift_doc(
    "bitwise_left_shift", "Element-wise left shift (`a << b`).",
    "Each element of `a` is shifted left by the corresponding value of `b`;\n"
    "vacated bits are filled with zeros.",
    "    >>> a = qel.compact(np.array([1, 2, 4], dtype=np.uint8))\n"
    "    >>> b = qel.compact(np.array([1, 2, 3], dtype=np.uint8))\n"
    "    >>> assert (qel.bitwise_left_shift(a, b).numpy() == np.array([2, 8, 32], dtype=np.uint8)).all()");

// Worked example from the doc: 8 >> 3 = 1 in u8. An i8 value of -2 >> 1 stays -1, because the sign
// bit fills in.
constexpr auto RIGHT_SHIFT_DOC = shift_doc(
    "bitwise_right_shift", "Element-wise right shift (`a >> b`).",
    "Each element of `a` is shifted right by the corresponding value of `b`: a\n"
    "logical shift with zero fill for unsigned types, an arithmetic shift for\n"
    "signed types (vacated bits are filled with the sign bit, so the sign is\n"
    "preserved).",
    "    >>> a = qel.compact(np.array([128, 32, 8], dtype=np.uint8))\n"
    "    >>> b = qel.compact(np.array([1, 2, 3], dtype=np.uint8))\n"
    "    >>> assert (qel.bitwise_right_shift(a, b).numpy() == np.array([64, 8, 1], dtype=np.uint8)).all()");

// Worked example: u8 0b00000001 rotated left by 3 gives 0b00001000, the same as a shift because no
// set bit leaves the top.
constexpr auto ROTATE_LEFT_DOC = rotate_doc(
    "bitwise_rotate_left", "left",
    "    >>> a = qel.compact(np.array([0b10000001, 0b00000001, 0b11110000], dtype=np.uint8))\n"
    "    >>> b = qel.compact(np.array([1, 3, 4], dtype=np.uint32))\n"
    "    >>> expected = np.array([0b00000011, 0b00001000, 0b00001111], dtype=np.uint8)\n"
    "    >>> assert (qel.bitwise_rotate_left(a, b).numpy() == expected).all()");

// Worked example: u8 0b00001111 rotated right by 4 gives 0b11110000, because the four low bits
// re-enter at the top.
constexpr auto ROTATE_RIGHT_DOC = rotate_doc(
    "bitwise_rotate_right", "right",
    "    >>> a = qel.compact(np.array([0b10000001, 0b00001000, 0b00001111], dtype=np.uint8))\n"
    "    >>> b = qel.compact(np.array([1, 3, 4], dtype=np.uint32))\n"
    "    >>> expected = np.array([0b11000000, 0b00000001, 0b11110000], dtype=np.uint8)\n"
    "    >>> assert (qel.bitwise_rotate_right(a, b).numpy() == expected).all()");

}  // namespace

// .chars hands function_def the character array inside the namespace-scope constexpr DocText.
// Having static storage lets that array serve as a template argument, which a temporary could not.
PyMethodDef BITWISE_AND_DEF =
    op2::function_def<bitwise::bitwise_and::DISPATCH_TABLE, BITWISE_AND_DOC.chars>("bitwise_and");
PyMethodDef BITWISE_OR_DEF = op2::function_def<bitwise::bitwise_or::DISPATCH_TABLE, BITWISE_OR_DOC.chars>("bitwise_or");
PyMethodDef BITWISE_XOR_DEF =
    op2::function_def<bitwise::bitwise_xor::DISPATCH_TABLE, BITWISE_XOR_DOC.chars>("bitwise_xor");
PyMethodDef LOGICAL_AND_DEF =
    op2::function_def<bitwise::logical_and::DISPATCH_TABLE, LOGICAL_AND_DOC.chars>("logical_and");
PyMethodDef LOGICAL_OR_DEF = op2::function_def<bitwise::logical_or::DISPATCH_TABLE, LOGICAL_OR_DOC.chars>("logical_or");
PyMethodDef LOGICAL_XOR_DEF =
    op2::function_def<bitwise::logical_xor::DISPATCH_TABLE, LOGICAL_XOR_DOC.chars>("logical_xor");
// The shift and rotation definitions take their docs from shift_doc and rotate_doc in the same
// way, through each object's .chars.
PyMethodDef LEFT_SHIFT_DEF =
    op2::function_def<bitwise::bitwise_left_shift::DISPATCH_TABLE, LEFT_SHIFT_DOC.chars>("bitwise_left_shift");
PyMethodDef RIGHT_SHIFT_DEF =
    op2::function_def<bitwise::bitwise_right_shift::DISPATCH_TABLE, RIGHT_SHIFT_DOC.chars>("bitwise_right_shift");
PyMethodDef ROTATE_LEFT_DEF =
    op2::function_def<bitwise::bitwise_rotate_left::DISPATCH_TABLE, ROTATE_LEFT_DOC.chars>("bitwise_rotate_left");
PyMethodDef ROTATE_RIGHT_DEF =
    op2::function_def<bitwise::bitwise_rotate_right::DISPATCH_TABLE, ROTATE_RIGHT_DOC.chars>("bitwise_rotate_right");

// CPython passes both the forward and the reflected use of these operators through the same slot
// in expression order, so either x or y may be the Array.
PyObject* array_and(PyObject* x, PyObject* y) { return op2::number_slot<bitwise::bitwise_and::DISPATCH_TABLE>(x, y); }
PyObject* array_or(PyObject* x, PyObject* y) { return op2::number_slot<bitwise::bitwise_or::DISPATCH_TABLE>(x, y); }
PyObject* array_xor(PyObject* x, PyObject* y) { return op2::number_slot<bitwise::bitwise_xor::DISPATCH_TABLE>(x, y); }
// << is routed to the left-shift table, so a u8 x << 8 leaves x unchanged under the modulo rule.
PyObject* array_lshift(PyObject* x, PyObject* y) {
  return op2::number_slot<bitwise::bitwise_left_shift::DISPATCH_TABLE>(x, y);
}

}  // namespace qel::py

// The one-operand bitwise functions (bitwise_not, logical_not, the bit
// counts, reverse_bits, swap_bytes) and the ~ slot, on the one-operand frame
// of unary_py.hpp.
#include "ops/bitwise_unary_py.hpp"

#include "array_class.hpp"
#include "ops/bitwise/bitwise.hpp"
#include "ops/unary_py.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"
#include "util/doc_text.hpp"

namespace qel::py {

namespace {

namespace bitwise = ops::bitwise;

// The frame of the docstrings of bitwise_not, reverse_bits and swap_bytes:
// the summary and details, then the Args and Returns of a same-shape view,
// then the lines of the example.
template <typename Name, typename Body, typename Example>
constexpr auto same_shape_doc(const Name& name, const Body& body, const Example& example) {
  // doc_concat joins the pieces in order. The body and example must not end in a newline, because
  // the frame itself adds the blank line before Args. Each example line must carry its own
  // four-space indent and >>> prompt, since the frame supplies only the two import lines.
  return doc_concat(name, "(array)\n--\n\n", body,
                    "\n\nArgs:\n    array: Input array.\n\n"
                    "Returns:\n    A lazy `qel.Array` view of the same shape, computed only when it is\n    read.\n\n"
                    "Examples:\n    >>> import numpy as np\n    >>> import qel\n",
                    example);
}

// Built at compile time from the shared frame. The result's chars member holds the joined text,
// which is why the registration below passes BITWISE_NOT_DOC.chars rather than the object itself.
constexpr auto BITWISE_NOT_DOC = same_shape_doc(
    "bitwise_not",
    "Element-wise bitwise NOT (one's complement).\n\n"
    "Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 and bool. The output\n"
    "dtype and shape equal the input's. Every bit is flipped: for bool this is\n"
    "the logical NOT, for signed integers the result is -(x + 1) (~0 on int32\n"
    "gives -1).",
    "    >>> a = qel.compact(np.array([0b00001111, 0b11110000, 0], dtype=np.uint8))\n"
    "    >>> expected = np.array([0b11110000, 0b00001111, 0xFF], dtype=np.uint8)\n"
    "    >>> assert (qel.bitwise_not(a).numpy() == expected).all()");

// Kept as a plain raw string because its Returns section describes a bool array, not a view in the
// input's dtype, so it does not fit same_shape_doc. Because it is already a char array, it is
// registered without .chars.
constexpr char LOGICAL_NOT_DOC[] = R"doc(logical_not(array)
--

Element-wise logical NOT.

Accepts every scalar dtype (bool, the integer, float and complex types); the
output dtype is always bool. Each element is first cast to bool (zero gives
False, any non-zero value True, NaN included) and then negated.

The result is a lazy view, computed only when it is read.

Args:
    array: Input array.

Returns:
    A lazy `qel.Array` of dtype bool with the shape of `array`, True where
    the element is zero.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0, 1, -3, 0], dtype=np.int32))
    >>> expected = np.array([True, False, False, True])
    >>> assert (qel.logical_not(a).numpy() == expected).all())doc";

// Example trace: 0b10101010 read backwards within 8 bits is 0b01010101, and 0b00000001 and
// 0b10000000 trade places.
constexpr auto REVERSE_BITS_DOC = same_shape_doc(
    "reverse_bits",
    "Reverses the bit order of each element.\n\n"
    "Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The output dtype and\n"
    "shape equal the input's. The most significant bit becomes the least\n"
    "significant and vice versa, within the element's own width; signed values\n"
    "are reversed as their bit patterns.",
    "    >>> a = qel.compact(np.array([0b00000001, 0b10000000, 0b10101010], dtype=np.uint8))\n"
    "    >>> expected = np.array([0b10000000, 0b00000001, 0b01010101], dtype=np.uint8)\n"
    "    >>> assert (qel.reverse_bits(a).numpy() == expected).all()");

// The example's last line has no trailing newline, as the frame requires; 0x12345678 with its
// bytes reversed is 0x78563412.
constexpr auto SWAP_BYTES_DOC = same_shape_doc(
    "swap_bytes",
    "Reverses the byte order of each element.\n\n"
    "Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 (one-byte values come\n"
    "back unchanged). The output dtype and shape equal the input's. Reversing the\n"
    "bytes converts between big-endian and little-endian representation.",
    "    >>> a = qel.compact(np.array([0x12345678], dtype=np.uint32))\n"
    "    >>> assert qel.swap_bytes(a).numpy()[0] == 0x78563412");

// The frame of the four bit counts, filled with the count's summary, its
// details and the lines of its example.
template <typename Name, typename Summary, typename Details, typename Example>
constexpr auto bit_count_doc(const Name& name, const Summary& summary, const Details& details,
                             const Example& example) {
  // Lays out the name and signature marker, the summary, the dtype paragraph shared by all four
  // counts, the details, then Args, Returns and a fenced python example. The frame closes the
  // fence itself after a newline, so the example must not end in one.
  return doc_concat(name, "(array)\n--\n\n", summary, "\n\n",
                    "Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The output dtype is\n"
                    "u32 and the output shape equals the input shape.\n\n",
                    details,
                    "\n\nArgs:\n    array: The input array.\n\n"
                    "Returns:\n    A lazy `qel.Array` view with the same shape as `array` and an unsigned\n"
                    "    integer output dtype (u32); no computation occurs until the result is\n    read.\n\n"
                    "Examples:\n    ```python\n    import numpy as np\n    import qel\n\n",
                    example, "\n    ```");
}

// 0b11001100 has ones in bits 7, 6, 3 and 2, which gives the 4 in the expected list.
constexpr auto COUNT_ONES_DOC = bit_count_doc(
    "count_ones", "Counts the number of set bits (`1`s) in each element (population count).",
    "Also known as the Hamming weight. For signed integers the bit\n"
    "representation including the sign bit is used.",
    "    a = qel.compact(np.array([0b00001111, 0b11001100, 0b11111111], dtype=np.uint8))\n"
    "    assert qel.count_ones(a).numpy().tolist() == [4, 4, 8]");

// Each count is 8 minus the ones: 0b11110000 has 4 ones and gives 4, and 0b11111111 has 8 and
// gives 0.
constexpr auto COUNT_ZEROS_DOC = bit_count_doc(
    "count_zeros", "Counts the number of unset bits (`0`s) in each element.",
    "Equivalent to the bit width minus `count_ones`. For signed integers the\n"
    "full bit representation including the sign bit is used; a u8 zero gives 8,\n"
    "since zero has all bits unset.",
    "    a = qel.compact(np.array([0b11110000, 0b00001111, 0b11111111], dtype=np.uint8))\n"
    "    assert qel.count_zeros(a).numpy().tolist() == [4, 4, 0]");

// In u32, the highest set bit of 2**16 is bit 16, so bits 31 down to 17 give 15 leading zeros; 1
// gives 31.
constexpr auto LEADING_ZEROS_DOC = bit_count_doc(
    "leading_zeros", "Counts the number of leading zero bits in each element.",
    "Counts zeros from the most significant bit down to, but not including,\n"
    "the first set bit; a value of zero gives the bit width of the type (32 for a\n"
    "u32 zero).",
    "    a = qel.compact(np.array([2**16, 2**31, 1], dtype=np.uint32))\n"
    "    assert qel.leading_zeros(a).numpy().tolist() == [15, 0, 31]");

// On the same input as leading_zeros, the lowest set bit of 2**16 is bit 16 and of 2**31 is bit
// 31, so they give 16 and 31 trailing zeros; 1 gives 0.
constexpr auto TRAILING_ZEROS_DOC = bit_count_doc(
    "trailing_zeros", "Counts the number of trailing zero bits in each element.",
    "Counts zeros from the least significant bit up to, but not including,\n"
    "the first set bit; a value of zero gives the bit width of the type (32 for\n"
    "a u32 zero).",
    "    a = qel.compact(np.array([2**16, 2**31, 1], dtype=np.uint32))\n"
    "    assert qel.trailing_zeros(a).numpy().tolist() == [16, 31, 0]");

}  // namespace

// Each built doc goes in through its chars member as unary_def's template argument, next to its
// dispatch table. The string argument is the Python-visible name and should match the doc's
// signature line.
PyMethodDef BITWISE_NOT_DEF = unary_def<bitwise::bitwise_not::DISPATCH_TABLE, BITWISE_NOT_DOC.chars>("bitwise_not");
PyMethodDef LOGICAL_NOT_DEF = unary_def<bitwise::logical_not::DISPATCH_TABLE, LOGICAL_NOT_DOC>("logical_not");
PyMethodDef REVERSE_BITS_DEF = unary_def<bitwise::reverse_bits::DISPATCH_TABLE, REVERSE_BITS_DOC.chars>("reverse_bits");
PyMethodDef SWAP_BYTES_DEF = unary_def<bitwise::swap_bytes::DISPATCH_TABLE, SWAP_BYTES_DOC.chars>("swap_bytes");
PyMethodDef COUNT_ONES_DEF = unary_def<bitwise::count_ones::DISPATCH_TABLE, COUNT_ONES_DOC.chars>("count_ones");
PyMethodDef COUNT_ZEROS_DEF = unary_def<bitwise::count_zeros::DISPATCH_TABLE, COUNT_ZEROS_DOC.chars>("count_zeros");
PyMethodDef LEADING_ZEROS_DEF =
    unary_def<bitwise::leading_zeros::DISPATCH_TABLE, LEADING_ZEROS_DOC.chars>("leading_zeros");
PyMethodDef TRAILING_ZEROS_DEF =
    unary_def<bitwise::trailing_zeros::DISPATCH_TABLE, TRAILING_ZEROS_DOC.chars>("trailing_zeros");

// The ~ slot reuses bitwise_not's dispatch table with no name or docstring, so ~a and
// bitwise_not(a) accept the same dtypes and compute the same result.
PyObject* array_invert(PyObject* self) { return unary_of_self<bitwise::bitwise_not::DISPATCH_TABLE>(self); }

}  // namespace qel::py

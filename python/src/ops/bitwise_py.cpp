// The one-operand bitwise functions (bitwise_not, logical_not, the bit
// counts, reverse_bits, swap_bytes) and the ~ slot, on the one-operand frame
// of unary_py.hpp.
#include "ops/bitwise_py.hpp"

#include "array_class.hpp"
#include "ops/bitwise/bitwise.hpp"
#include "ops/unary_py.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"

namespace qel::py {

namespace {

namespace bitwise = ops::bitwise;

// Raw-string docstring whose first line, followed by the "--" line and a blank line, is the form
// CPython reads as the text signature, so that opening must keep this shape. The example maps
// 0b00001111 to 0b11110000 and 0 to 0xFF, because all eight u8 bits flip.
constexpr char BITWISE_NOT_DOC[] = R"doc(bitwise_not(array)
--

Element-wise bitwise NOT (one's complement).

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 and bool. The output
dtype and shape equal the input's. Every bit is flipped: for bool this is
the logical NOT, for signed integers the result is -(x + 1) (~0 on int32
gives -1).

Args:
    array: Input array.

Returns:
    A lazy `qel.Array` view of the same shape, computed only when it is
    read.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0b00001111, 0b11110000, 0], dtype=np.uint8))
    >>> expected = np.array([0b11110000, 0b00001111, 0xFF], dtype=np.uint8)
    >>> assert (qel.bitwise_not(a).numpy() == expected).all())doc";

// The output dtype here is fixed at bool instead of following the input. In the example -3 is
// non-zero, so it casts to True and negates to False, while each 0 gives True.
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

// Reversal stays inside the element's own width: for u8, 0b10101010 read backwards is 0b01010101,
// and the lone top bit of 0b10000000 moves down to bit 0.
constexpr char REVERSE_BITS_DOC[] = R"doc(reverse_bits(array)
--

Reverses the bit order of each element.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The output dtype and
shape equal the input's. The most significant bit becomes the least
significant and vice versa, within the element's own width; signed values
are reversed as their bit patterns.

Args:
    array: Input array.

Returns:
    A lazy `qel.Array` view of the same shape, computed only when it is
    read.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0b00000001, 0b10000000, 0b10101010], dtype=np.uint8))
    >>> expected = np.array([0b10000000, 0b00000001, 0b01010101], dtype=np.uint8)
    >>> assert (qel.reverse_bits(a).numpy() == expected).all())doc";

// In the example the u32's four bytes 12 34 56 78 come back in the order 78 56 34 12, which gives
// 0x78563412.
constexpr char SWAP_BYTES_DOC[] = R"doc(swap_bytes(array)
--

Reverses the byte order of each element.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 (one-byte values come
back unchanged). The output dtype and shape equal the input's. Reversing the
bytes converts between big-endian and little-endian representation.

Args:
    array: Input array.

Returns:
    A lazy `qel.Array` view of the same shape, computed only when it is
    read.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0x12345678], dtype=np.uint32))
    >>> assert qel.swap_bytes(a).numpy()[0] == 0x78563412)doc";

// The example counts four ones in 0b00001111, four in 0b11001100 and all eight in 0b11111111,
// giving [4, 4, 8].
constexpr char COUNT_ONES_DOC[] = R"doc(count_ones(array)
--

Counts the number of set bits (`1`s) in each element (population count).

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The output dtype is
u32 and the output shape equals the input shape.

Also known as the Hamming weight. For signed integers the bit
representation including the sign bit is used.

Args:
    array: The input array.

Returns:
    A lazy `qel.Array` view with the same shape as `array` and an unsigned
    integer output dtype (u32); no computation occurs until the result is
    read.

Examples:
    ```python
    import numpy as np
    import qel

    a = qel.compact(np.array([0b00001111, 0b11001100, 0b11111111], dtype=np.uint8))
    assert qel.count_ones(a).numpy().tolist() == [4, 4, 8]
    ```)doc";

// Each count is the width minus the ones: for u8, 0b11110000 has 4 ones, so 8 - 4 = 4 zeros, and
// 0b11111111 gives 8 - 8 = 0.
constexpr char COUNT_ZEROS_DOC[] = R"doc(count_zeros(array)
--

Counts the number of unset bits (`0`s) in each element.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The output dtype is
u32 and the output shape equals the input shape.

Equivalent to the bit width minus `count_ones`. For signed integers the
full bit representation including the sign bit is used; a u8 zero gives 8,
since zero has all bits unset.

Args:
    array: The input array.

Returns:
    A lazy `qel.Array` view with the same shape as `array` and an unsigned
    integer output dtype (u32); no computation occurs until the result is
    read.

Examples:
    ```python
    import numpy as np
    import qel

    a = qel.compact(np.array([0b11110000, 0b00001111, 0b11111111], dtype=np.uint8))
    assert qel.count_zeros(a).numpy().tolist() == [4, 4, 0]
    ```)doc";

// In u32, 2**16 sets bit 16 and leaves bits 17 to 31 clear, so 31 - 16 = 15 leading zeros. 2**31
// sets the top bit and gives 0, and 1 gives 31.
constexpr char LEADING_ZEROS_DOC[] = R"doc(leading_zeros(array)
--

Counts the number of leading zero bits in each element.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The output dtype is
u32 and the output shape equals the input shape.

Counts zeros from the most significant bit down to, but not including,
the first set bit; a value of zero gives the bit width of the type (32 for a
u32 zero).

Args:
    array: The input array.

Returns:
    A lazy `qel.Array` view with the same shape as `array` and an unsigned
    integer output dtype (u32); no computation occurs until the result is
    read.

Examples:
    ```python
    import numpy as np
    import qel

    a = qel.compact(np.array([2**16, 2**31, 1], dtype=np.uint32))
    assert qel.leading_zeros(a).numpy().tolist() == [15, 0, 31]
    ```)doc";

// This mirrors leading_zeros on the same input. The lowest set bit of 2**16 is bit 16, giving 16
// trailing zeros; 2**31 gives 31 and 1 gives 0.
constexpr char TRAILING_ZEROS_DOC[] = R"doc(trailing_zeros(array)
--

Counts the number of trailing zero bits in each element.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The output dtype is
u32 and the output shape equals the input shape.

Counts zeros from the least significant bit up to, but not including,
the first set bit; a value of zero gives the bit width of the type (32 for
a u32 zero).

Args:
    array: The input array.

Returns:
    A lazy `qel.Array` view with the same shape as `array` and an unsigned
    integer output dtype (u32); no computation occurs until the result is
    read.

Examples:
    ```python
    import numpy as np
    import qel

    a = qel.compact(np.array([2**16, 2**31, 1], dtype=np.uint32))
    assert qel.trailing_zeros(a).numpy().tolist() == [16, 31, 0]
    ```)doc";

}  // namespace

// unary_def takes the kernel dispatch table and the docstring as template arguments, and the
// Python-visible name as its ordinary argument. Each line must pair a table with its own doc, or
// one function's docstring ends up on another's kernel.
PyMethodDef BITWISE_NOT_DEF = unary_def<bitwise::bitwise_not::DISPATCH_TABLE, BITWISE_NOT_DOC>("bitwise_not");
PyMethodDef LOGICAL_NOT_DEF = unary_def<bitwise::logical_not::DISPATCH_TABLE, LOGICAL_NOT_DOC>("logical_not");
PyMethodDef REVERSE_BITS_DEF = unary_def<bitwise::reverse_bits::DISPATCH_TABLE, REVERSE_BITS_DOC>("reverse_bits");
PyMethodDef SWAP_BYTES_DEF = unary_def<bitwise::swap_bytes::DISPATCH_TABLE, SWAP_BYTES_DOC>("swap_bytes");
PyMethodDef COUNT_ONES_DEF = unary_def<bitwise::count_ones::DISPATCH_TABLE, COUNT_ONES_DOC>("count_ones");
PyMethodDef COUNT_ZEROS_DEF = unary_def<bitwise::count_zeros::DISPATCH_TABLE, COUNT_ZEROS_DOC>("count_zeros");
PyMethodDef LEADING_ZEROS_DEF = unary_def<bitwise::leading_zeros::DISPATCH_TABLE, LEADING_ZEROS_DOC>("leading_zeros");
// The same registration form as the lines above, split only for length. The name string is what
// Python code calls, so it has to match the signature line inside TRAILING_ZEROS_DOC.
PyMethodDef TRAILING_ZEROS_DEF =
    unary_def<bitwise::trailing_zeros::DISPATCH_TABLE, TRAILING_ZEROS_DOC>("trailing_zeros");

// The ~ slot reuses bitwise_not's dispatch table, so ~a and bitwise_not(a) accept the same dtypes
// and give the same result. unary_of_self needs only the table, since a slot carries no name or
// docstring.
PyObject* array_invert(PyObject* self) { return unary_of_self<bitwise::bitwise_not::DISPATCH_TABLE>(self); }

}  // namespace qel::py

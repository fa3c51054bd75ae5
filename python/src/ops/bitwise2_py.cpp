// The two-operand bitwise, logical, shift and rotation functions and the
// operator slots & | ^ <<, all on the two-operand frame of op2_py.hpp.
#include "ops/bitwise2_py.hpp"

#include "ops/bitwise/bitwise.hpp"
#include "ops/op2_py.hpp"

namespace qel::py {

namespace {

namespace bitwise = ops::bitwise;

// Worked example from the doc: 0b1100 & 0b1010 = 0b1000. Also i8 & u16 promotes to i32, because no
// 16-bit type holds both -128 and 65535.
constexpr char BITWISE_AND_DOC[] = R"doc(bitwise_and(a, b)
--

Element-wise bitwise AND of two arrays.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 and bool. The output
dtype equals the promoted input type; on bool the operation is the logical
AND.

Type promotion: operands of different integer or bool dtypes are both cast to
a common integer type under the Safe casting rules, for example
"u8 & u16 -> u16" and "i8 & u16 -> i32". Float and complex
operands are refused.

Broadcasting: the operand shapes are broadcast together by NumPy's rules.

Args:
    a: First operand.
    b: Second operand.

Returns:
    A lazy `qel.Array` view with the broadcast shape; nothing is computed
    until it is read.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0b1100, 0b1010, 0b1111], dtype=np.uint8))
    >>> b = qel.compact(np.array([0b1010, 0b0101, 0b0000], dtype=np.uint8))
    >>> result = qel.bitwise_and(a, b)
    >>> assert (result.numpy() == np.array([0b1000, 0b0000, 0b0000], dtype=np.uint8)).all())doc";

// Worked example: 0b1100 | 0b1010 = 0b1110. Each output bit is set if it is set in either operand.
constexpr char BITWISE_OR_DOC[] = R"doc(bitwise_or(a, b)
--

Element-wise bitwise OR of two arrays.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 and bool. The output
dtype equals the promoted input type; on bool the operation is the logical
OR.

Type promotion: operands of different integer or bool dtypes are both cast to
a common integer type under the Safe casting rules. Float and complex
operands are refused.

Broadcasting: the operand shapes are broadcast together by NumPy's rules.

Args:
    a: First operand.
    b: Second operand.

Returns:
    A lazy `qel.Array` view with the broadcast shape; nothing is computed
    until it is read.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0b1100, 0b1010, 0b0000], dtype=np.uint8))
    >>> b = qel.compact(np.array([0b1010, 0b0101, 0b1111], dtype=np.uint8))
    >>> result = qel.bitwise_or(a, b)
    >>> assert (result.numpy() == np.array([0b1110, 0b1111, 0b1111], dtype=np.uint8)).all())doc";

// Worked example: 0b1100 ^ 0b1010 = 0b0110. An element XORed with an equal value, such as 0b1111 ^
// 0b1111, gives 0.
constexpr char BITWISE_XOR_DOC[] = R"doc(bitwise_xor(a, b)
--

Element-wise bitwise XOR of two arrays.

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64 and bool. The output
dtype equals the promoted input type; on bool the operation is the logical
XOR.

Type promotion: operands of different integer or bool dtypes are both cast to
a common integer type under the Safe casting rules. Float and complex
operands are refused.

Broadcasting: the operand shapes are broadcast together by NumPy's rules.

Args:
    a: First operand.
    b: Second operand.

Returns:
    A lazy `qel.Array` view with the broadcast shape; nothing is computed
    until it is read.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0b1100, 0b1010, 0b1111], dtype=np.uint8))
    >>> b = qel.compact(np.array([0b1010, 0b1010, 0b1111], dtype=np.uint8))
    >>> result = qel.bitwise_xor(a, b)
    >>> assert (result.numpy() == np.array([0b0110, 0b0000, 0b0000], dtype=np.uint8)).all())doc";

// Worked example: 5 and 0 give False, because 0 casts to False. Mixing float32 with int32 is
// allowed: 1.5 paired with 0 gives False.
constexpr char LOGICAL_AND_DOC[] = R"doc(logical_and(a, b)
--

Element-wise logical AND of two arrays.

Accepts every scalar dtype (bool, the integer, float and complex types); the
output dtype is always bool. Each element is first cast to bool (zero gives
False, any non-zero value True, NaN included) and the truth values are then
combined.
For bool operands the cast is the identity. Mixed dtypes are allowed, since
each operand is cast to bool on its own.

Broadcasting: the operand shapes are broadcast together by NumPy's rules.

The result is a lazy view, computed only when it is read.

Args:
    a: First operand.
    b: Second operand.

Returns:
    A lazy `qel.Array` of dtype bool with the broadcast shape, True where
    both operands are truthy.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0, 1, 0, 5], dtype=np.int32))
    >>> b = qel.compact(np.array([1, 1, 0, 0], dtype=np.int32))
    >>> assert (qel.logical_and(a, b).numpy() == np.array([False, True, False, False])).all()
    >>> x = qel.compact(np.array([0.0, 1.5], dtype=np.float32))
    >>> y = qel.compact(np.array([1, 0], dtype=np.int32))
    >>> assert (qel.logical_and(x, y).numpy() == np.array([False, False])).all())doc";

// Worked example: the pair (5, 0) gives True because 5 is non-zero, and (0, 0) gives False.
constexpr char LOGICAL_OR_DOC[] = R"doc(logical_or(a, b)
--

Element-wise logical OR of two arrays.

Accepts every scalar dtype (bool, the integer, float and complex types); the
output dtype is always bool. Each element is first cast to bool (zero gives
False, any non-zero value True, NaN included) and the truth values are then
combined.

The result is a lazy view, computed only when it is read.

Args:
    a: First operand.
    b: Second operand.

Returns:
    A lazy `qel.Array` of dtype bool with the broadcast shape, True where
    at least one operand is truthy.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0, 1, 0, 5], dtype=np.int32))
    >>> b = qel.compact(np.array([0, 0, 0, 0], dtype=np.int32))
    >>> assert (qel.logical_or(a, b).numpy() == np.array([False, True, False, True])).all())doc";

// Worked example: (1, 1) gives False because both are truthy, while (5, 0) and (0, 1) give True.
constexpr char LOGICAL_XOR_DOC[] = R"doc(logical_xor(a, b)
--

Element-wise logical XOR of two arrays.

Accepts every scalar dtype (bool, the integer, float and complex types); the
output dtype is always bool. Each element is first cast to bool (zero gives
False, any non-zero value True, NaN included) and the truth values are then
combined.

The result is a lazy view, computed only when it is read.

Args:
    a: First operand.
    b: Second operand.

Returns:
    A lazy `qel.Array` of dtype bool with the broadcast shape, True where
    exactly one operand is truthy.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0, 1, 0, 5], dtype=np.int32))
    >>> b = qel.compact(np.array([0, 1, 1, 0], dtype=np.int32))
    >>> assert (qel.logical_xor(a, b).numpy() == np.array([False, False, True, True])).all())doc";

// Worked example: 4 << 3 = 32 in u8. Under the modulo rule, a u8 amount of 8 shifts by 0 and an
// amount of -1 shifts by 7.
constexpr char LEFT_SHIFT_DOC[] = R"doc(bitwise_left_shift(a, b)
--

Element-wise left shift (`a << b`).

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The output dtype
equals the promoted input type.

Each element of `a` is shifted left by the corresponding value of `b`;
vacated bits are filled with zeros. The amount is taken modulo the bit width of the type: an amount
of the width leaves the value unchanged, and a negative amount acts as its
low bits (-1 shifts by the width minus one).

Type promotion: operands of different integer dtypes are both cast to the
smallest integer type that can represent both, under the Safe casting rules.

Broadcasting: the operand shapes are broadcast together by NumPy's rules.

Args:
    a: The first operand, the values to shift.
    b: The second operand, the shift amounts.

Returns:
    A lazy `qel.Array` view with the promoted dtype and the broadcast shape,
    computed only when it is read.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([1, 2, 4], dtype=np.uint8))
    >>> b = qel.compact(np.array([1, 2, 3], dtype=np.uint8))
    >>> assert (qel.bitwise_left_shift(a, b).numpy() == np.array([2, 8, 32], dtype=np.uint8)).all())doc";

// Worked example: 128 >> 1 = 64 in u8. For signed types the sign bit fills in, so i8 -128 >> 1
// gives -64.
constexpr char RIGHT_SHIFT_DOC[] = R"doc(bitwise_right_shift(a, b)
--

Element-wise right shift (`a >> b`).

Supported dtypes: i8, i16, i32, i64, u8, u16, u32, u64. The output dtype
equals the promoted input type.

Each element of `a` is shifted right by the corresponding value of `b`: a
logical shift with zero fill for unsigned types, an arithmetic shift for
signed types (vacated bits are filled with the sign bit, so the sign is
preserved). The amount is taken modulo the bit width of the type: an amount
of the width leaves the value unchanged, and a negative amount acts as its
low bits (-1 shifts by the width minus one).

Type promotion: operands of different integer dtypes are both cast to the
smallest integer type that can represent both, under the Safe casting rules.

Broadcasting: the operand shapes are broadcast together by NumPy's rules.

Args:
    a: The first operand, the values to shift.
    b: The second operand, the shift amounts.

Returns:
    A lazy `qel.Array` view with the promoted dtype and the broadcast shape,
    computed only when it is read.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([128, 32, 8], dtype=np.uint8))
    >>> b = qel.compact(np.array([1, 2, 3], dtype=np.uint8))
    >>> assert (qel.bitwise_right_shift(a, b).numpy() == np.array([64, 8, 1], dtype=np.uint8)).all())doc";

// Worked example in u8: 0b10000001 rotated left by 1 gives 0b00000011, because the top bit
// re-enters at the bottom. 0b11110000 rotated left by 4 gives 0b00001111.
constexpr char ROTATE_LEFT_DOC[] = R"doc(bitwise_rotate_left(a, b)
--

Element-wise bitwise left rotation.

Supported dtypes for `a`: i8, i16, i32, i64, u8, u16, u32, u64. The rotation
amount `b` must be castable to u32 (bool, u8, u16 or u32). The output dtype
equals `a`'s dtype.

The bits of each element of `a` are rotated left by the corresponding value
of `b`, read as u32. Unlike a shift, bits leaving one end re-enter at the
other, so no bits are lost; the amount is taken modulo the bit width of the
type.

Broadcasting: the operand shapes are broadcast together by NumPy's rules.

Args:
    a: The value to rotate.
    b: The rotation amount, which must be castable to u32.

Returns:
    A lazy `qel.Array` view with `a`'s dtype and the broadcast shape,
    computed only when it is read.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0b10000001, 0b00000001, 0b11110000], dtype=np.uint8))
    >>> b = qel.compact(np.array([1, 3, 4], dtype=np.uint32))
    >>> expected = np.array([0b00000011, 0b00001000, 0b00001111], dtype=np.uint8)
    >>> assert (qel.bitwise_rotate_left(a, b).numpy() == expected).all())doc";

// Worked example in u8: 0b10000001 rotated right by 1 gives 0b11000000, because the low bit
// re-enters at the top. 0b00001000 rotated right by 3 gives 0b00000001.
constexpr char ROTATE_RIGHT_DOC[] = R"doc(bitwise_rotate_right(a, b)
--

Element-wise bitwise right rotation.

Supported dtypes for `a`: i8, i16, i32, i64, u8, u16, u32, u64. The rotation
amount `b` must be castable to u32 (bool, u8, u16 or u32). The output dtype
equals `a`'s dtype.

The bits of each element of `a` are rotated right by the corresponding value
of `b`, read as u32. Unlike a shift, bits leaving one end re-enter at the
other, so no bits are lost; the amount is taken modulo the bit width of the
type.

Broadcasting: the operand shapes are broadcast together by NumPy's rules.

Args:
    a: The value to rotate.
    b: The rotation amount, which must be castable to u32.

Returns:
    A lazy `qel.Array` view with `a`'s dtype and the broadcast shape,
    computed only when it is read.

Examples:
    >>> import numpy as np
    >>> import qel
    >>> a = qel.compact(np.array([0b10000001, 0b00001000, 0b00001111], dtype=np.uint8))
    >>> b = qel.compact(np.array([1, 3, 4], dtype=np.uint32))
    >>> expected = np.array([0b11000000, 0b00000001, 0b11110000], dtype=np.uint8)
    >>> assert (qel.bitwise_rotate_right(a, b).numpy() == expected).all())doc";

}  // namespace

// Each docstring is a named constexpr char array rather than a literal, because a string literal
// cannot be a template argument while a named array with static storage can. function_def pairs
// the operation's DISPATCH_TABLE with that text under the given Python name.
PyMethodDef BITWISE_AND_DEF = op2::function_def<bitwise::bitwise_and::DISPATCH_TABLE, BITWISE_AND_DOC>("bitwise_and");
PyMethodDef BITWISE_OR_DEF = op2::function_def<bitwise::bitwise_or::DISPATCH_TABLE, BITWISE_OR_DOC>("bitwise_or");
PyMethodDef BITWISE_XOR_DEF = op2::function_def<bitwise::bitwise_xor::DISPATCH_TABLE, BITWISE_XOR_DOC>("bitwise_xor");
PyMethodDef LOGICAL_AND_DEF = op2::function_def<bitwise::logical_and::DISPATCH_TABLE, LOGICAL_AND_DOC>("logical_and");
PyMethodDef LOGICAL_OR_DEF = op2::function_def<bitwise::logical_or::DISPATCH_TABLE, LOGICAL_OR_DOC>("logical_or");
PyMethodDef LOGICAL_XOR_DEF = op2::function_def<bitwise::logical_xor::DISPATCH_TABLE, LOGICAL_XOR_DOC>("logical_xor");
// The shift and rotation definitions follow the same pattern as the bitwise and logical ones: the
// dispatch table of the operation plus its docstring.
PyMethodDef LEFT_SHIFT_DEF =
    op2::function_def<bitwise::bitwise_left_shift::DISPATCH_TABLE, LEFT_SHIFT_DOC>("bitwise_left_shift");
PyMethodDef RIGHT_SHIFT_DEF =
    op2::function_def<bitwise::bitwise_right_shift::DISPATCH_TABLE, RIGHT_SHIFT_DOC>("bitwise_right_shift");
// The rotation tables take a as the value and b as an amount read as u32, so the result keeps a's
// dtype.
PyMethodDef ROTATE_LEFT_DEF =
    op2::function_def<bitwise::bitwise_rotate_left::DISPATCH_TABLE, ROTATE_LEFT_DOC>("bitwise_rotate_left");
PyMethodDef ROTATE_RIGHT_DEF =
    op2::function_def<bitwise::bitwise_rotate_right::DISPATCH_TABLE, ROTATE_RIGHT_DOC>("bitwise_rotate_right");

// CPython calls a binary number slot with the operands in expression order whichever side is the
// Array, so x may be the non-Array operand when the reflected form is tried.
PyObject* array_and(PyObject* x, PyObject* y) { return op2::number_slot<bitwise::bitwise_and::DISPATCH_TABLE>(x, y); }
PyObject* array_or(PyObject* x, PyObject* y) { return op2::number_slot<bitwise::bitwise_or::DISPATCH_TABLE>(x, y); }
PyObject* array_xor(PyObject* x, PyObject* y) { return op2::number_slot<bitwise::bitwise_xor::DISPATCH_TABLE>(x, y); }
// << goes to the left-shift table, so the modulo rule applies: for u8, x << 9 shifts by 1.
PyObject* array_lshift(PyObject* x, PyObject* y) {
  return op2::number_slot<bitwise::bitwise_left_shift::DISPATCH_TABLE>(x, y);
}

}  // namespace qel::py

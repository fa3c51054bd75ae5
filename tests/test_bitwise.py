"""Bitwise and, or, xor, the logical operations, shifts, rotations, bit
inversion, bit counts, bit reversal and byte swaps, from Python.

NumPy is the oracle where it has the same rule (and/or/xor/invert, logical
operations, shifts by less than the width, population count). Where qel's
rules differ from NumPy's, the expected values are qel's own and the test
says so: shift amounts are taken modulo the width, rotations, leading and
trailing zeros, reverse_bits and swap_bytes have no NumPy counterpart, and
result dtypes follow qel's dispatch tables (a Python int is a weak signed
scalar that never fills an unsigned slot).
"""
import operator

import numpy as np
import pytest

import qel

INTS = ["u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8"]
NAMES = {"b1": "bool", "u1": "u8", "i1": "i8", "u2": "u16", "i2": "i16", "u4": "u32",
         "i4": "i32", "u8": "u64", "i8": "i64", "f2": "f16", "f4": "f32", "f8": "f64",
         "c8": "Complex<f32>", "c16": "Complex<f64>"}
# Around a lane (128 bytes of output) for every element size, and none.
COUNTS = [0, 1, 15, 16, 17, 31, 33, 127, 128, 129, 259]
NO_MATCH = "Op {} does not support operands with dtypes [{}]"


def rng_values(dtype, n, seed=0):
    rng = np.random.default_rng(seed)
    dt = np.dtype(dtype)
    if dt == np.bool_:
        return rng.integers(0, 2, n).astype(bool)
    raw = rng.integers(0, 256, n * dt.itemsize, dtype=np.uint8)
    return raw.view(dt)


def compact(values):
    return qel.compact(np.asarray(values))


# ---- and, or, xor ----------------------------------------------------------

BITWISE = [
    (qel.bitwise_and, np.bitwise_and, operator.and_),
    (qel.bitwise_or, np.bitwise_or, operator.or_),
    (qel.bitwise_xor, np.bitwise_xor, operator.xor),
]


@pytest.mark.parametrize("fn,ref,op", BITWISE, ids=["and", "or", "xor"])
@pytest.mark.parametrize("dtype", ["b1", *INTS])
def test_bitwise_values_match_numpy(fn, ref, op, dtype):
    for n in COUNTS:
        a, b = rng_values(dtype, n, 1), rng_values(dtype, n, 2)
        expected = ref(a, b)
        for result in (fn(compact(a), compact(b)), op(compact(a), compact(b))):
            got = result.numpy()
            assert got.dtype == expected.dtype
            np.testing.assert_array_equal(got, expected)


def test_bitwise_examples():
    u8 = lambda v: compact(np.array(v, dtype=np.uint8))
    assert qel.bitwise_and(u8([0b1100, 0b1010, 0b1111]), u8([0b1010, 0b0101, 0])).numpy().tolist() == [0b1000, 0, 0]
    assert qel.bitwise_or(u8([0b1100, 0b1010, 0]), u8([0b1010, 0b0101, 0b1111])).numpy().tolist() == [0b1110, 0b1111, 0b1111]
    assert qel.bitwise_xor(u8([0b1100, 0b1010, 0b1111]), u8([0b1010, 0b1010, 0b1111])).numpy().tolist() == [0b0110, 0, 0]
    # Signed values combine as two's-complement patterns.
    assert qel.bitwise_xor(np.array([-1], np.int8), np.array([1], np.int8)).numpy().tolist() == [-2]
    assert qel.bitwise_and(np.array([-1], np.int16), np.array([255], np.int16)).numpy().tolist() == [255]
    # The weak int takes the i8 entry and keeps its low 8 bits (300 -> 44).
    r = qel.bitwise_and(np.array([-1], np.int8), 300)
    assert r.dtype == np.int8 and r.numpy().tolist() == [44]


# The result dtype of the bitwise tables for every pair of operands, as the
# dispatch table gives it (None: refused). A Python int is weak and signed,
# so it never fills an unsigned slot; NumPy's promotion differs there.
MATRIX_COLUMNS = ["b1", "u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", True, 1]
MATRIX = """
b1  b1 u1 i1 u2 i2 u4 i4 u8 i8 b1 i1
u1  u1 u1 i2 u2 i2 u4 i4 u8 i8 u1 i2
i1  i1 i2 i1 i4 i2 i8 i4 -  i8 i1 i1
u2  u2 u2 i4 u2 i4 u4 i4 u8 i8 u2 i4
i2  i2 i2 i2 i4 i2 i8 i4 -  i8 i2 i2
u4  u4 u4 i8 u4 i8 u4 i8 u8 i8 u4 i8
i4  i4 i4 i4 i4 i4 i8 i4 -  i8 i4 i4
u8  u8 u8 -  u8 -  u8 -  u8 -  u8 -
i8  i8 i8 i8 i8 i8 i8 i8 -  i8 i8 i8
"""
MATRIX_CASES = [
    (row.split()[0], col, None if cell == "-" else cell)
    for row in MATRIX.strip().splitlines()
    for col, cell in zip(MATRIX_COLUMNS, row.split()[1:])
]


def operand(spec):
    if isinstance(spec, str):
        return compact(np.ones(3, dtype=spec))
    return spec


def operand_name(spec):
    if isinstance(spec, str):
        return NAMES[spec]
    return "bool" if isinstance(spec, bool) else "int"


@pytest.mark.parametrize("fn", [qel.bitwise_and, qel.bitwise_or, qel.bitwise_xor])
@pytest.mark.parametrize("a,b,expected", MATRIX_CASES)
def test_bitwise_result_dtypes(fn, a, b, expected):
    for x, y in ((a, b), (b, a)):  # the table is symmetric
        if expected is None:
            names = f"{operand_name(x)}, {operand_name(y)}"
            with pytest.raises(RuntimeError) as info:
                fn(operand(x), operand(y))
            assert str(info.value) == NO_MATCH.format(fn.__name__, names)
        else:
            assert fn(operand(x), operand(y)).dtype == np.dtype(expected)


@pytest.mark.parametrize("fn", [qel.bitwise_and, qel.bitwise_or, qel.bitwise_xor])
@pytest.mark.parametrize("other", ["f2", "f4", "f8", "c8", "c16", 1.5, 1j])
def test_bitwise_refuses_float_and_complex(fn, other):
    x = operand(other) if isinstance(other, str) else other
    name = NAMES[other] if isinstance(other, str) else ("float" if isinstance(other, float) else "Complex")
    with pytest.raises(RuntimeError) as info:
        fn(x, np.ones(3, np.int32))
    assert str(info.value) == NO_MATCH.format(fn.__name__, f"{name}, i32")


def test_bitwise_python_scalars():
    r = qel.bitwise_and(6, 3)
    assert r.shape == () and r.dtype == np.int64 and r.numpy() == 2
    r = qel.bitwise_or(True, False)
    assert r.dtype == np.bool_ and r.numpy()
    assert qel.bitwise_xor(True, 1).dtype == np.int64  # an int with a bool: the i64 entry


def test_bitwise_broadcasts_and_stays_lazy():
    a = np.arange(6, dtype=np.uint16).reshape(2, 3)
    b = np.array([1, 2, 4], dtype=np.uint16)
    r = qel.bitwise_or(a, b)
    assert r.shape == (2, 3)
    np.testing.assert_array_equal(r.numpy(), a | b)
    with pytest.raises(RuntimeError):
        qel.bitwise_or(np.ones((2, 3), np.uint8), np.ones((2,), np.uint8))


def test_operators_keep_written_order():
    a = compact(np.array([1, 2, 3], np.uint8))
    np.testing.assert_array_equal((5 & a).numpy(), 5 & np.array([1, 2, 3], np.int16))
    assert (5 << a).dtype == np.int16
    np.testing.assert_array_equal((5 << a).numpy(), [10, 20, 40])
    np.testing.assert_array_equal(([1, 1, 1] ^ a).numpy(), [0, 3, 2])
    with pytest.raises(TypeError):
        a >> 1
    with pytest.raises(TypeError):
        1 >> a
    np.testing.assert_array_equal(qel.bitwise_right_shift(a, 1).numpy(), [0, 1, 1])
    with pytest.raises(ValueError):  # the conversion's error, not NotImplemented
        a & "x"


# ---- bool bytes ------------------------------------------------------------

def odd_bools():
    """A bool array holding bytes other than 0 and 1 (what a NumPy view of
    uint8 data or a foreign file can give): each is true."""
    raw = np.array([0, 1, 2, 3, 0x80, 0xFF, 0, 2] * 40, dtype=np.uint8)
    return raw.view(np.bool_), raw != 0


@pytest.mark.parametrize("fn,rule", [
    (qel.bitwise_and, np.logical_and), (qel.bitwise_or, np.logical_or),
    (qel.bitwise_xor, np.logical_xor), (qel.logical_and, np.logical_and),
    (qel.logical_or, np.logical_or), (qel.logical_xor, np.logical_xor),
])
def test_bool_bytes_are_true_when_non_zero(fn, rule):
    odd, truth = odd_bools()
    other = np.roll(truth, 3)
    got = fn(compact(odd), compact(other)).numpy()
    assert got.view(np.uint8).max() <= 1  # results are always 0 or 1
    np.testing.assert_array_equal(got, rule(truth, other))
    got = fn(compact(odd), compact(odd)).numpy()
    np.testing.assert_array_equal(got, rule(truth, truth))


# ---- logical operations ----------------------------------------------------

LOGICAL = [
    (qel.logical_and, np.logical_and),
    (qel.logical_or, np.logical_or),
    (qel.logical_xor, np.logical_xor),
]
SPECIALS = {
    "f2": [0.0, -0.0, np.nan, np.inf, 6e-8, 1.0],
    "f4": [0.0, -0.0, np.nan, -np.inf, 1e-45, 2.5],
    "f8": [0.0, -0.0, np.nan, np.inf, 5e-324, -3.0],
    "c8": [0j, complex(-0.0, -0.0), 1j, 1 + 0j, complex(np.nan, 0), 0j],
    "c16": [0j, complex(0, -0.0), 1j, complex(0, np.nan), 2 + 0j, 0j],
}


def logical_values(dtype, n, seed):
    """Values with many zeros: the float and complex specials above, or
    integers in 0..3 (bool as it comes)."""
    if dtype in SPECIALS:
        rng = np.random.default_rng(seed)
        return np.array(SPECIALS[dtype], dtype=dtype)[rng.integers(0, 6, n)]
    values = rng_values(dtype, n, seed)
    return values if dtype == "b1" else values & np.array(3, dtype=dtype)


@pytest.mark.parametrize("fn,ref", LOGICAL, ids=["and", "or", "xor"])
@pytest.mark.parametrize("da,db", [("i4", "i4"), ("f4", "i4"), ("u8", "i8"), ("b1", "f2"),
                                   ("c8", "u1"), ("f8", "c16"), ("i1", "b1")])
def test_logical_values_match_numpy(fn, ref, da, db):
    for n in [0, 1, 127, 128, 129, 300]:
        a, b = logical_values(da, n, 3), logical_values(db, n, 4)
        got = fn(compact(a), compact(b)).numpy()
        assert got.dtype == np.bool_
        np.testing.assert_array_equal(got, ref(a, b))


def test_logical_examples_and_scalars():
    i32 = lambda v: np.array(v, np.int32)
    assert qel.logical_and(i32([0, 1, 0, 5]), i32([1, 1, 0, 0])).numpy().tolist() == [False, True, False, False]
    assert qel.logical_or(i32([0, 1, 0, 5]), i32([0, 0, 0, 0])).numpy().tolist() == [False, True, False, True]
    assert qel.logical_xor(i32([0, 1, 0, 5]), i32([0, 1, 1, 0])).numpy().tolist() == [False, False, True, True]
    x = i32([0, 3, -1])
    np.testing.assert_array_equal(qel.logical_and(x, 2.5).numpy(), qel.logical_and(x, True).numpy())
    r = qel.logical_xor(True, 1)
    assert r.shape == () and r.dtype == np.bool_ and not r.numpy()
    # bitwise_and of 2 and 4 is 0; logical_and casts each to bool first.
    assert qel.logical_and(i32([2]), i32([4])).numpy().tolist() == [True]
    assert qel.logical_and(np.zeros((2, 1)), np.ones(3)).shape == (2, 3)


@pytest.mark.parametrize("fn", [qel.logical_and, qel.logical_or, qel.logical_xor])
def test_logical_refuses_struct_dtypes(fn):
    s = np.zeros(3, dtype=[("x", "f4"), ("y", "i4")])
    with pytest.raises(RuntimeError) as info:
        fn(s, np.ones(3))
    assert str(info.value).startswith(f"Op {fn.__name__} does not support operands with dtypes [")


# ---- shifts ----------------------------------------------------------------

@pytest.mark.parametrize("dtype", INTS)
def test_shifts_below_the_width_match_numpy(dtype):
    width = np.dtype(dtype).itemsize * 8
    for n in COUNTS:
        a = rng_values(dtype, n, 5)
        b = (rng_values("u1", n, 6) % width).astype(dtype)
        left = qel.bitwise_left_shift(compact(a), compact(b)).numpy()
        right = qel.bitwise_right_shift(compact(a), compact(b)).numpy()
        np.testing.assert_array_equal(left, np.left_shift(a, b))
        np.testing.assert_array_equal(right, np.right_shift(a, b))
        assert left.dtype == right.dtype == np.dtype(dtype)


def shift_by_low_bits(value, amount, dtype, left):
    """The amount reduced modulo the width (its two's-complement low bits),
    then NumPy's shift: NumPy instead gives 0 (or the sign fill) for amounts
    of the width or more."""
    width = np.dtype(dtype).itemsize * 8
    amount = np.asarray(amount, dtype=dtype).astype(np.uint64) % np.uint64(width)
    amount = amount.astype(dtype)
    return np.left_shift(value, amount) if left else np.right_shift(value, amount)


@pytest.mark.parametrize("dtype", INTS)
def test_shift_amounts_are_taken_modulo_the_width(dtype):
    a = rng_values(dtype, 300, 7)
    b = rng_values(dtype, 300, 8)  # every amount, negative and oversized ones
    for fn, left in ((qel.bitwise_left_shift, True), (qel.bitwise_right_shift, False)):
        np.testing.assert_array_equal(fn(compact(a), compact(b)).numpy(),
                                      shift_by_low_bits(a, b, dtype, left))


SHIFT_CASES = [
    # (function, dtype, value, amount, expected): the amount modulo the width.
    ("left", "u1", 1, 8, 1),
    ("left", "u1", 1, 9, 2),
    ("left", "u1", 0x81, 1, 0x02),
    ("left", "i1", 1, -1, -128),
    ("left", "i4", 12345, 32, 12345),
    ("left", "u8", 1, 65, 2),
    ("right", "i2", -32768, 15, -1),
    ("right", "i2", -32768, 16, -32768),
    ("right", "u2", 0x8000, 15, 1),
    ("right", "i1", -128, -1, -1),
    ("right", "u1", 128, 9, 64),
    ("right", "i8", 5, -1, 0),
]


@pytest.mark.parametrize("which,dtype,value,amount,expected", SHIFT_CASES)
def test_shift_cases(which, dtype, value, amount, expected):
    fn = qel.bitwise_left_shift if which == "left" else qel.bitwise_right_shift
    r = fn(np.array([value], dtype), np.array([amount], dtype))
    assert r.dtype == np.dtype(dtype) and r.numpy().tolist() == [expected]


SHIFT_DTYPES = [
    # (a, b, result dtype or None for refused)
    ("u1", "u1", "u1"), ("u1", "i1", "i2"), ("u2", "i1", "i4"), ("u4", "i2", "i8"),
    ("u1", 3, "i2"), ("u2", 3, "i4"), ("u4", 3, "i8"), ("i1", 3, "i1"), ("u8", 3, None),
    ("u8", "i1", None), ("b1", "b1", "u1"), (3, 3, "i8"), ("f4", "u1", None), ("i4", 1.0, None),
]


@pytest.mark.parametrize("fn", [qel.bitwise_left_shift, qel.bitwise_right_shift])
@pytest.mark.parametrize("a,b,expected", SHIFT_DTYPES)
def test_shift_result_dtypes(fn, a, b, expected):
    if expected is None:
        name_b = NAMES[b] if isinstance(b, str) else ("float" if isinstance(b, float) else "int")
        with pytest.raises(RuntimeError) as info:
            fn(operand(a), operand(b))
        assert str(info.value) == NO_MATCH.format(fn.__name__, f"{operand_name(a)}, {name_b}")
    else:
        assert fn(operand(a), operand(b)).dtype == np.dtype(expected)


# ---- rotations -------------------------------------------------------------

def rotate(values, amounts, left):
    """Reference rotation on the unsigned pattern (NumPy has none)."""
    dt = values.dtype
    width = dt.itemsize * 8
    u = np.dtype(f"u{dt.itemsize}")
    out = []
    for v, s in zip(values.view(u).tolist(), amounts.tolist()):
        s = s % width
        if not left:
            s = (width - s) % width
        mask = (1 << width) - 1
        out.append(((v << s) | (v >> (width - s))) & mask if s else v)
    return np.array(out, dtype=u).view(dt)


@pytest.mark.parametrize("dtype", INTS)
def test_rotations_match_the_reference(dtype):
    for n in [0, 1, 31, 32, 33, 129]:
        a = rng_values(dtype, n, 9)
        b = rng_values("u4", n, 10) % np.uint32(200)  # multiples of the width included
        b[: min(n, 3)] = [0, 64, 2**32 - 1][: min(n, 3)]
        for fn, left in ((qel.bitwise_rotate_left, True), (qel.bitwise_rotate_right, False)):
            got = fn(compact(a), compact(b)).numpy()
            assert got.dtype == np.dtype(dtype)
            np.testing.assert_array_equal(got, rotate(a, b, left))


def test_rotation_examples():
    u8 = np.array([0b10000001, 0b00000001, 0b11110000], np.uint8)
    amounts = np.array([1, 3, 4], np.uint32)
    assert qel.bitwise_rotate_left(u8, amounts).numpy().tolist() == [0b11, 0b1000, 0b1111]
    assert qel.bitwise_rotate_right(np.array([0b10000001, 0b1000, 0b1111], np.uint8),
                                    amounts).numpy().tolist() == [0b11000000, 1, 0b11110000]
    assert qel.bitwise_rotate_right(np.array([-128], np.int8), np.array([7], np.uint32)).numpy().tolist() == [1]
    assert qel.bitwise_rotate_left(np.array([1], np.int32), np.array([33], np.uint32)).numpy().tolist() == [2]


ROTATE_AMOUNTS = [
    # (amount operand, accepted)
    (np.array([1, 2, 3], np.uint8), True), (np.array([1, 2, 3], np.uint16), True),
    (np.array([1, 2, 3], np.uint32), True), (np.array([True, False, True]), True),
    (2**63 + 1, True), (np.array([1, 2, 3], np.int32), False),
    (np.array([1, 2, 3], np.uint64), False), (3, False),
]


@pytest.mark.parametrize("fn", [qel.bitwise_rotate_left, qel.bitwise_rotate_right])
@pytest.mark.parametrize("amount,accepted", ROTATE_AMOUNTS)
def test_rotation_amounts(fn, amount, accepted):
    a = np.array([1, 2, 3], np.uint8)
    if accepted:
        assert fn(a, amount).dtype == np.uint8
    else:
        with pytest.raises(RuntimeError) as info:
            fn(a, amount)
        name = "int" if isinstance(amount, int) else NAMES[amount.dtype.str[1:]]
        assert str(info.value) == NO_MATCH.format(fn.__name__, f"u8, {name}")


def test_rotations_of_bools_and_ints():
    bools = np.array([True, False])
    assert qel.bitwise_rotate_left(bools, bools).dtype == np.int8
    with pytest.raises(RuntimeError):
        qel.bitwise_rotate_left(3, 1)
    with pytest.raises(RuntimeError):
        qel.bitwise_rotate_left(np.ones(2, np.float32), np.ones(2, np.uint32))


# ---- bitwise_not and logical_not -------------------------------------------

@pytest.mark.parametrize("dtype", ["b1", *INTS])
def test_not_matches_numpy(dtype):
    for n in COUNTS:
        a = rng_values(dtype, n, 11)
        expected = np.invert(a)
        for result in (qel.bitwise_not(compact(a)), ~compact(a)):
            got = result.numpy()
            assert got.dtype == expected.dtype
            np.testing.assert_array_equal(got, expected)


def test_not_of_odd_bool_bytes():
    odd, truth = odd_bools()
    for fn in (qel.bitwise_not, qel.logical_not):
        got = fn(compact(odd)).numpy()
        assert got.view(np.uint8).max() <= 1
        np.testing.assert_array_equal(got, ~truth)  # byte 2 is true, so its NOT is false


@pytest.mark.parametrize("dtype", ["b1", *INTS, "f2", "f4", "f8", "c8", "c16"])
def test_logical_not_matches_numpy(dtype):
    for n in [0, 1, 127, 128, 129]:
        a = logical_values(dtype, n, 12)
        got = qel.logical_not(compact(a)).numpy()
        assert got.dtype == np.bool_
        np.testing.assert_array_equal(got, np.logical_not(a))


def test_not_scalars_and_shapes():
    cases = [(5, np.int64, -6), (2**63, np.uint64, 2**63 - 1), (True, np.bool_, False)]
    for value, dtype, expected in cases:
        r = qel.bitwise_not(value)
        assert r.shape == () and r.dtype == dtype and r.numpy() == expected
    r = qel.logical_not(0)
    assert r.shape == () and r.dtype == np.bool_ and r.numpy()
    assert qel.bitwise_not(np.zeros((2, 0, 3), np.int16)).shape == (2, 0, 3)
    np.testing.assert_array_equal(qel.bitwise_not([[1, 2]]).numpy(), ~np.array([[1, 2]]))


def test_logical_not_refuses_only_struct_dtypes():
    with pytest.raises(RuntimeError) as info:
        qel.logical_not(np.zeros(2, dtype=[("x", "f4")]))
    assert str(info.value).startswith("Op logical_not does not support operands with dtypes [")
    assert qel.logical_not(1j).numpy() == False  # noqa: E712


# ---- reverse_bits, swap_bytes ----------------------------------------------

def reverse_reference(values):
    """Bit i to bit W - 1 - i, on the unsigned pattern (no NumPy routine)."""
    dt = values.dtype
    width = dt.itemsize * 8
    u = np.dtype(f"u{dt.itemsize}")
    out = [int(format(v, f"0{width}b")[::-1], 2) for v in values.view(u).tolist()]
    return np.array(out, dtype=u).view(dt)


@pytest.mark.parametrize("dtype", INTS)
def test_reverse_bits_and_swap_bytes(dtype):
    for n in COUNTS:
        a = rng_values(dtype, n, 13)
        rev = qel.reverse_bits(compact(a)).numpy()
        assert rev.dtype == a.dtype
        np.testing.assert_array_equal(rev, reverse_reference(a))
        swapped = qel.swap_bytes(compact(a)).numpy()
        assert swapped.dtype == a.dtype
        np.testing.assert_array_equal(swapped, a.byteswap())  # NumPy's byteswap: the same rule


REORDER_CASES = [
    (qel.reverse_bits, "u1", [0b00000001, 0b10000000, 0b10101010], [0b10000000, 0b00000001, 0b01010101]),
    (qel.reverse_bits, "i1", [1, -128, -1, 15, 0], [-128, 1, -1, -16, 0]),
    (qel.reverse_bits, "i2", [1, -256], [-32768, 255]),
    (qel.reverse_bits, "u8", [1, 65536, 2147483648], [2**63, 140737488355328, 4294967296]),
    (qel.reverse_bits, "i8", [1, 3, -1], [-2**63, -2**62, -1]),
    (qel.swap_bytes, "u4", [0x12345678], [0x78563412]),
    (qel.swap_bytes, "u2", [0x0102], [0x0201]),
    (qel.swap_bytes, "i2", [256, 255, -2], [1, -256, -257]),
    (qel.swap_bytes, "i8", [1, -1], [72057594037927936, -1]),
    (qel.swap_bytes, "u1", [1, 2, 255], [1, 2, 255]),
]


@pytest.mark.parametrize("fn,dtype,values,expected", REORDER_CASES)
def test_reorder_cases(fn, dtype, values, expected):
    assert fn(np.array(values, dtype)).numpy().tolist() == expected


# ---- bit counts ------------------------------------------------------------

COUNT_FUNCTIONS = [qel.count_ones, qel.count_zeros, qel.leading_zeros, qel.trailing_zeros]


def count_reference(values):
    """Counts on the W-bit pattern. NumPy has only the population count
    (np.bitwise_count, NumPy 2), and counts a negative signed value's
    magnitude, so it serves as the oracle on the unsigned pattern only."""
    dt = values.dtype
    width = dt.itemsize * 8
    unsigned = values.view(np.dtype(f"u{dt.itemsize}"))
    bits = [format(v, f"0{width}b") for v in unsigned.tolist()]
    ones = [b.count("1") for b in bits]
    if hasattr(np, "bitwise_count"):
        np.testing.assert_array_equal(np.bitwise_count(unsigned), ones)
    lead = [len(b) - len(b.lstrip("0")) for b in bits]
    trail = [len(b) - len(b.rstrip("0")) for b in bits]
    return [np.array(x, dtype=np.uint32) for x in (ones, [width - k for k in ones], lead, trail)]


@pytest.mark.parametrize("dtype", INTS)
def test_counts_match_the_reference(dtype):
    for n in [0, 1, 31, 32, 33, 64, 65, 259]:
        a = rng_values(dtype, n, 14)
        # shifted right by random amounts, so every number of leading zeros occurs
        a = np.right_shift(a.view(f"u{a.dtype.itemsize}"), rng_values("u1", n, 15) % (8 * a.dtype.itemsize)).view(dtype)
        a[: min(n, 2)] = [0, -1 if dtype[0] == "i" else np.iinfo(dtype).max][: min(n, 2)]
        for fn, expected in zip(COUNT_FUNCTIONS, count_reference(a)):
            got = fn(compact(a)).numpy()
            assert got.dtype == np.uint32 and got.shape == a.shape
            np.testing.assert_array_equal(got, expected)


COUNT_CASES = [
    # (function, dtype, values, expected): counts over the element's own width.
    (qel.count_ones, "u1", [0b00001111, 0b11001100, 0b11111111], [4, 4, 8]),
    (qel.count_zeros, "u1", [0b11110000, 0b00001111, 0b11111111, 0], [4, 4, 0, 8]),
    (qel.leading_zeros, "u4", [2**16, 2**31, 1, 0], [15, 0, 31, 32]),
    (qel.trailing_zeros, "u4", [2**16, 2**31, 1, 0], [16, 31, 0, 32]),
    (qel.count_ones, "i1", [-1, -128], [8, 1]),
    (qel.leading_zeros, "i2", [-32768, 255, 0], [0, 8, 16]),
    (qel.trailing_zeros, "i1", [-128, -2], [7, 1]),
    (qel.count_zeros, "i2", [-2], [1]),
    (qel.trailing_zeros, "u8", [2**63, 0], [63, 64]),
]


@pytest.mark.parametrize("fn,dtype,values,expected", COUNT_CASES)
def test_count_cases(fn, dtype, values, expected):
    r = fn(np.array(values, dtype))
    assert r.dtype == np.uint32 and r.numpy().tolist() == expected


def test_counts_of_python_ints():
    for fn, value, expected in [(qel.count_ones, -1, 64), (qel.leading_zeros, 1, 63),
                                (qel.count_ones, 2**64 - 1, 64), (qel.trailing_zeros, 2**63, 63)]:
        r = fn(value)
        assert r.shape == () and r.dtype == np.uint32 and r.numpy() == expected
    with pytest.raises(OverflowError):
        qel.count_ones(2**64)


# ---- refusals of the one-operand functions ---------------------------------

ONE_OPERAND = [qel.bitwise_not, qel.reverse_bits, qel.swap_bytes, *COUNT_FUNCTIONS]
TAKES_BOOL = {qel.bitwise_not}


@pytest.mark.parametrize("fn", ONE_OPERAND, ids=lambda f: f.__name__)
@pytest.mark.parametrize("arg,name", [
    (np.ones(2, np.float16), "f16"), (np.ones(2, np.float32), "f32"), (np.ones(2, np.float64), "f64"),
    (np.ones(2, np.complex64), "Complex<f32>"), (np.ones(2, np.complex128), "Complex<f64>"),
    (1.5, "float"), (1j, "Complex"), (np.ones(2, bool), "bool"), (True, "bool"),
])
def test_one_operand_refusals(fn, arg, name):
    if fn in TAKES_BOOL and name == "bool":
        assert fn(arg).dtype == np.bool_
        return
    with pytest.raises(RuntimeError) as info:
        fn(arg)
    assert str(info.value) == NO_MATCH.format(fn.__name__, name)
    with pytest.raises(TypeError):
        fn()
    with pytest.raises(TypeError):
        fn(np.ones(2, np.int8), 1)


def test_invert_slot_gives_bitwise_nots_errors():
    f = compact(np.ones(3, np.float32))
    with pytest.raises(RuntimeError) as info:
        ~f
    assert str(info.value) == NO_MATCH.format("bitwise_not", "f32")


def test_one_operand_nodes_over_lazy_operands():
    x = np.arange(4, dtype=np.int8)
    r = qel.count_ones(qel.reverse_bits(qel.swap_bytes(x)))
    np.testing.assert_array_equal(r.numpy(), count_reference(x)[0])

"""clamp (alias clip) and Array.clamp.

NumPy's clip is the oracle for in-range bounds. Where qel's rules are its
own, the expected values are written out: a bound is converted to the
array's dtype before anything else (integer bounds saturate at the dtype's
range, float bounds are truncated toward zero for integer arrays, f16 bounds
round through f32), a single NaN bound changes nothing, and every result is a
bit-for-bit copy of the element or of the bound (NaN payloads and signed
zeros kept).
"""
import numpy as np
import pytest

import qel

DTYPES = ["u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", "f2", "f4", "f8"]
COUNTS = [0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 259]


def values(dtype, n, seed=0):
    rng = np.random.default_rng(seed)
    dt = np.dtype(dtype)
    if dt.kind == "f":
        v = rng.normal(0, 100, n).astype(dt)
        v[rng.integers(0, 8, n) == 0] = np.nan
        return v
    return rng.integers(0, 256, n * dt.itemsize, dtype=np.uint8).view(dt)


def bounds(dtype, seed):
    """Two in-range bounds of the dtype, lower first."""
    a = values(dtype, 64, seed)
    a = np.sort(a[~np.isnan(a)] if a.dtype.kind == "f" else a)
    return a[16], a[48]


@pytest.mark.parametrize("dtype", DTYPES)
def test_in_range_bounds_match_numpy(dtype):
    lo, hi = bounds(dtype, 1)
    for n in COUNTS:
        a = values(dtype, n, 2)
        arr = qel.compact(a)
        for kwargs, expected in [({"min": lo}, np.clip(a, lo, None)),
                                 ({"max": hi}, np.clip(a, None, hi)),
                                 ({"min": lo, "max": hi}, np.clip(a, lo, hi))]:
            got = qel.clamp(arr, **kwargs).numpy()
            assert got.dtype == a.dtype
            # NaN elements stay NaN, as in NumPy.
            np.testing.assert_array_equal(got, expected)


def test_examples_and_forms():
    a = qel.compact(np.array([-3, 0, 5, 10], np.int32))
    assert qel.clamp(a, 0, 7).numpy().tolist() == [0, 0, 5, 7]
    assert qel.clamp(a, min=2).numpy().tolist() == [2, 2, 5, 10]
    assert qel.clamp(a, max=4).numpy().tolist() == [-3, 0, 4, 4]
    assert qel.clamp(a, 3, 3).numpy().tolist() == [3, 3, 3, 3]
    assert a.clamp(0, 7).numpy().tolist() == [0, 0, 5, 7]
    assert a.clamp(max=4).numpy().tolist() == [-3, 0, 4, 4]
    assert qel.clip is qel.clamp
    f = qel.clamp(np.array([-0.5, 0.3, 1.2], np.float32), 0.0, 1.0).numpy()
    assert f.dtype == np.float32
    np.testing.assert_array_equal(f, np.array([0.0, 0.3, 1.0], np.float32))
    r = qel.clamp(5, 7)
    assert r.shape == () and r.dtype == np.int64 and r.numpy() == 7
    r = qel.clamp(0.5, max=0.25)
    assert r.shape == () and r.dtype == np.float64 and r.numpy() == 0.25
    assert qel.clamp(np.zeros((3, 0), np.uint16), 1).shape == (3, 0)
    assert qel.clamp(np.array(9, np.int8), max=1).numpy() == 1


def test_without_bounds_returns_the_argument():
    a = qel.compact(np.arange(3))
    assert qel.clamp(a) is a
    assert qel.clamp(a, None, None) is a
    assert a.clamp() is a
    c = np.array([1 + 2j])
    assert qel.clamp(c).numpy().tolist() == [1 + 2j]  # no dispatch, so no refusal
    r = qel.clamp([1, 2])
    assert isinstance(r, qel.Array) and r.numpy().tolist() == [1, 2]


# Integer bounds saturate at the dtype's range (taking their low bits
# instead, max 300 on u8 would clamp to 44). The order check runs on the converted
# bounds, so min 300 with max 256 on u8 is min 255, max 255.
SATURATING = [
    # (dtype, min, max, elements, expected)
    ("u1", None, 300, [0, 100, 255], [0, 100, 255]),
    ("u1", -1, None, [0, 100, 255], [0, 100, 255]),
    ("u1", 300, 256, [0, 100, 255], [255, 255, 255]),
    ("i1", 200, 150, [-128, 0, 127], [127, 127, 127]),
    ("u2", None, -5, [0, 7, 65535], [0, 0, 0]),
    ("u8", -1, None, [0, 2**64 - 1], [0, 2**64 - 1]),
    ("i8", None, 2**63, [-5, 2**63 - 1], [-5, 2**63 - 1]),
    ("i8", 2**63, None, [-5, 0], [2**63 - 1, 2**63 - 1]),
    ("i8", -2**63, 2**64 - 1, [-2**63, 2**63 - 1], [-2**63, 2**63 - 1]),
    ("i4", None, 2**40, [2**31 - 1], [2**31 - 1]),
    # float bounds: truncated toward zero, saturated, NaN gives 0
    ("i4", 2.7, 2.2, [-9, 2, 9], [2, 2, 2]),
    ("i4", -2.7, None, [-9, 0], [-2, 0]),
    ("i4", float("nan"), 5, [-9, 3, 9], [0, 3, 5]),
    ("i4", None, 1e10, [2**31 - 1], [2**31 - 1]),
    ("u1", -1.5, 300.0, [0, 255], [0, 255]),
    # bool: a bound is true when non-zero (NaN included)
    ("b1", True, None, [False, True], [True, True]),
    ("b1", None, False, [False, True], [False, False]),
    ("b1", False, True, [False, True], [False, True]),
    ("b1", True, True, [False, True], [True, True]),
    ("b1", 0.5, None, [False, True], [True, True]),
    ("b1", 2, None, [False], [True]),
    ("b1", float("nan"), None, [False], [True]),
    ("b1", None, 0.0, [True], [False]),
    ("i2", None, 1000, [-32768, 5000], [-32768, 1000]),
    ("u2", None, 1000, [32768], [1000]),
]


@pytest.mark.parametrize("dtype,lo,hi,elements,expected", SATURATING)
def test_bounds_convert_to_the_dtype(dtype, lo, hi, elements, expected):
    r = qel.clamp(np.array(elements, dtype), lo, hi)
    assert r.dtype == np.dtype(dtype)
    assert r.numpy().tolist() == expected


def test_bool_elements_are_true_when_non_zero():
    raw = np.array([0, 1, 2, 0xFF] * 40, np.uint8)
    odd = raw.view(np.bool_)
    for lo, hi in [(True, None), (None, False), (None, True), (False, True), (False, False)]:
        got = qel.clamp(qel.compact(odd), lo, hi).numpy()
        assert got.view(np.uint8).max() <= 1
        truth = raw != 0
        expected = truth | bool(lo) if lo is not None else truth
        expected = expected & hi if hi is not None else expected
        np.testing.assert_array_equal(got, expected)


def bits(a):
    a = np.asarray(a)
    return a.view(f"u{a.dtype.itemsize}").tolist()


NAN = float("nan")
FLOAT_CASES = [
    # (dtype, min, max, elements, expected); compared bit for bit.
    ("f4", 2.0, None, [1.0, NAN, 3.0], [2.0, NAN, 3.0]),
    ("f4", None, 2.0, [1.0, NAN, 3.0], [1.0, NAN, 2.0]),
    ("f4", 0.0, 2.0, [1.0, NAN, 3.0], [1.0, NAN, 2.0]),
    ("f8", NAN, None, [1.0, -np.inf], [1.0, -np.inf]),
    ("f2", None, NAN, [1.0, np.inf], [1.0, np.inf]),
    ("f8", 0.0, None, [-0.0], [-0.0]),
    ("f4", None, -0.0, [0.0], [0.0]),
    ("f8", 0.0, 0.0, [-0.0, 0.0], [-0.0, 0.0]),
    ("f4", 0.0, -0.0, [5.0, -5.0, -0.0, 0.0], [-0.0, 0.0, -0.0, 0.0]),
    ("f8", -1.0, 1.0, [np.inf, -np.inf], [1.0, -1.0]),
    ("f4", np.inf, None, [1.0, -np.inf, NAN], [np.inf, np.inf, NAN]),
    ("f2", None, 1e6, [1.0, 65504.0], [1.0, 65504.0]),
    ("f2", 70000, None, [1.0, -np.inf, NAN], [np.inf, np.inf, NAN]),
    # f16 bounds round through f32, so 2049 becomes 2048 and the pair is ordered
    ("f2", 2049, 2048, [0.0, 5000.0], [2048.0, 2048.0]),
    # 1 + 2^-11 + 2^-30 rounds to the f32 tie 1 + 2^-11, which rounds to even
    ("f2", 1 + 2**-11 + 2**-30, None, [0.0], [1.0]),
    ("f2", 6e-8, None, [0.0, -0.0], [6e-8, 6e-8]),  # subnormals by value
]


@pytest.mark.parametrize("dtype,lo,hi,elements,expected", FLOAT_CASES)
def test_float_cases(dtype, lo, hi, elements, expected):
    got = qel.clamp(np.array(elements, dtype), lo, hi).numpy()
    assert got.dtype == np.dtype(dtype)
    assert bits(got) == bits(np.array(expected, dtype))


@pytest.mark.parametrize("dtype,nans", [
    ("f2", [0x7C01, 0xFE00, 0x7E55]),
    ("f4", [0x7F800001, 0xFFC00000, 0x7FC12345]),
    ("f8", [0x7FF0000000000001, 0xFFF8000000000000]),
])
def test_nan_elements_keep_their_bits(dtype, nans):
    size = np.dtype(dtype).itemsize
    a = np.array(nans, f"u{size}").view(dtype)
    for lo, hi in [(0.0, None), (None, 0.0), (-1.0, 1.0)]:
        assert bits(qel.clamp(a, lo, hi).numpy()) == nans


@pytest.mark.parametrize("lo,hi", [(-1.0, 1.0), (0.0, -0.0), (-np.inf, 6e-8), (NAN, None), (None, -65504.0)])
def test_every_f16_pattern(lo, hi):
    """Comparisons on the f16 patterns equal comparisons of the exact f32
    values; the result is the element's or the bound's own pattern."""
    x = np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16)
    got = qel.clamp(x, lo, hi).numpy()
    wide = x.astype(np.float32)
    expected = x.copy()
    if hi is not None:
        expected = np.where(wide > np.float32(np.float16(hi)), np.float16(hi), expected)
    if lo is not None:
        expected = np.where(wide < np.float32(np.float16(lo)), np.float16(lo), expected)
    assert bits(got) == bits(expected.astype(np.float16))


@pytest.mark.parametrize("dtype", ["f4", "f8"])
def test_f16_rounding_is_not_applied_to_wider_floats(dtype):
    with pytest.raises(ValueError, match="^min must be less than or equal to max$"):
        qel.clamp(np.ones(2, dtype), 2049, 2048)


ERRORS = [
    # (array, min, max, exception, message or None)
    (np.arange(3, dtype=np.int32), 7, 0, ValueError, "min must be less than or equal to max"),
    (np.ones(3, np.float32), NAN, 1.0, ValueError, "min must be less than or equal to max"),
    (np.ones(3, np.float64), 1.0, NAN, ValueError, "min must be less than or equal to max"),
    (np.ones(3), True, False, ValueError, "min must be less than or equal to max"),
    (np.ones(3, bool), True, False, ValueError, "min must be less than or equal to max"),
    (np.ones(3), 1j, None, TypeError, "clamp does not support complex limits; pass a real-valued min and max"),
    (np.ones(3, np.int8), None, 0j, TypeError,
     "clamp does not support complex limits; pass a real-valued min and max"),
    (np.ones(3, np.int8), [1], None, TypeError, "expected a scalar value"),
    (np.ones(3, np.int8), 1, np.ones(2), TypeError, "expected a scalar value"),
    (np.ones(3, np.int8), 2**64, None, OverflowError, None),
    (np.ones(3, np.complex128), 0, None, RuntimeError,
     "Op clamp does not support operands with dtypes [Complex<f64>]"),
    # the dtype is checked before the bounds are converted
    (np.ones(3, np.complex64), 1j, None, RuntimeError,
     "Op clamp does not support operands with dtypes [Complex<f32>]"),
    (np.zeros(2, dtype=[("x", "i4")]), 0, None, RuntimeError, None),
]


@pytest.mark.parametrize("array,lo,hi,exc,message", ERRORS)
def test_errors(array, lo, hi, exc, message):
    for call in (lambda: qel.clamp(array, lo, hi), lambda: qel.asarray(array).clamp(lo, hi)):
        with pytest.raises(exc) as info:
            call()
        if message is not None:
            assert str(info.value) == message


def test_python_complex_argument_is_named_complex():
    with pytest.raises(RuntimeError, match=r"^Op clamp does not support operands with dtypes \[Complex\]$"):
        qel.clamp(1j, 0)


def test_min_is_converted_before_max():
    with pytest.raises(TypeError, match="expected a scalar value"):
        qel.clamp(np.ones(2), [1], 2**70)
    with pytest.raises(OverflowError):
        qel.clamp(np.ones(2), 2**70, [1])


def test_argument_errors():
    with pytest.raises(TypeError):
        qel.clamp()
    with pytest.raises(TypeError):
        qel.clamp(np.ones(2), 0, 1, 2)
    with pytest.raises(TypeError):
        qel.clamp(np.ones(2), 0, min=1)
    with pytest.raises(TypeError):
        qel.clamp(np.ones(2), lo=0)
    a = qel.asarray(np.ones(2))
    with pytest.raises(TypeError):
        a.clamp(0, 1, 2)

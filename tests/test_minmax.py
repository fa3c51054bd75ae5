"""maximum and minimum.

NumPy (numpy.maximum / numpy.minimum, which propagate NaN) is the oracle where
it has the same rule. Where qel deliberately differs, the test says so:
- any NaN gives the canonical quiet NaN (positive, payload zero), whatever
  the input NaN was;
- +0 counts above -0 in f32 and f64, while in f16 a pair of zeros gives the
  first operand (NumPy leaves both unspecified);
- a Python int that does not fit the promoted type keeps its low bits
  (NumPy 2 raises OverflowError);
- a bool byte other than 0 and 1 counts as true.
"""

import numpy as np
import pytest

import qel
from helpers import as_qel

TYPES = ["?", "u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", "f2", "f4", "f8"]
LANE_EDGES = [0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 259]
CANONICAL_NAN = {"f2": 0x7E00, "f4": 0x7FC00000, "f8": 0x7FF8000000000000}
BITS = {"f2": "u2", "f4": "u4", "f8": "u8"}
OPS = {"maximum": (qel.maximum, np.maximum), "minimum": (qel.minimum, np.minimum)}


def values(dt, n, seed):
    rng = np.random.default_rng(seed)
    dt = np.dtype(dt)
    if dt.kind == "b":
        return rng.integers(0, 2, n).astype(bool)
    if dt.kind in "ui":
        info = np.iinfo(dt)
        return rng.integers(info.min, info.max, size=n, dtype=dt, endpoint=True)
    pool = np.array([np.nan, -np.inf, np.inf, -1.5, 0.0, 2.0, 1e-5, 3.0], dtype=dt)
    return np.where(rng.random(n) < 0.3, rng.choice(pool, n), (rng.standard_normal(n) * 100).astype(dt))


def check_same(got, want, dt):
    assert got.dtype == want.dtype and got.shape == want.shape
    if np.dtype(dt).kind != "f":
        np.testing.assert_array_equal(got, want)
        return
    nan = np.isnan(want)
    np.testing.assert_array_equal(np.isnan(got), nan)
    np.testing.assert_array_equal(got.view(BITS[dt])[nan], CANONICAL_NAN[dt])
    # Zeros are compared by sign separately (test_signed_zeros).
    np.testing.assert_array_equal(got[~nan], want[~nan])


@pytest.mark.parametrize("compressed", [False, True])
@pytest.mark.parametrize("dt", TYPES)
@pytest.mark.parametrize("op", sorted(OPS))
def test_values_equal_numpy_at_lane_edges(op, dt, compressed):
    ours, theirs = OPS[op]
    for n in LANE_EDGES:
        x, y = values(dt, n, n), values(dt, n, n + 500)
        got = ours(as_qel(x, compressed), as_qel(y, compressed)).numpy()
        check_same(got, theirs(x, y), dt)


@pytest.mark.parametrize("dt", ["f2", "f4", "f8"])
def test_any_nan_gives_the_canonical_nan(dt):
    b = BITS[dt]
    negative_quiet = {"f2": 0xFE01, "f4": 0xFFC00001, "f8": 0xFFF8000000000001}[dt]
    signalling = {"f2": 0x7C01, "f4": 0x7F800001, "f8": 0x7FF0000000000001}[dt]
    nans = [np.array([bits], b).view(dt) for bits in (negative_quiet, signalling)] + [np.array([np.nan], dt)]
    one = np.array([1.0], dt)
    for nan in nans:
        assert np.isnan(nan[0])
        for x, y in ((nan, one), (one, nan), (nan, nan)):
            for op in OPS:
                got = OPS[op][0](x, y).numpy()
                assert got.view(b)[0] == CANONICAL_NAN[dt], (op, dt, x.view(b), y.view(b))


@pytest.mark.parametrize(
    "dt, a, b, maximum, minimum",
    [
        ("f4", 0.0, -0.0, 0.0, -0.0),
        ("f4", -0.0, 0.0, 0.0, -0.0),
        ("f8", 0.0, -0.0, 0.0, -0.0),
        ("f8", -0.0, 0.0, 0.0, -0.0),
        ("f8", -0.0, -0.0, -0.0, -0.0),
        # f16 keeps the first operand when the two compare equal.
        ("f2", -0.0, 0.0, -0.0, -0.0),
        ("f2", 0.0, -0.0, 0.0, 0.0),
    ],
)
def test_signed_zeros(dt, a, b, maximum, minimum):
    x, y = np.array([a], dt), np.array([b], dt)
    b_ = BITS[dt]
    assert qel.maximum(x, y).numpy().view(b_)[0] == np.array([maximum], dt).view(b_)[0]
    assert qel.minimum(x, y).numpy().view(b_)[0] == np.array([minimum], dt).view(b_)[0]


def test_f16_specials():
    h = lambda *bits: np.array(bits, "u2").view("f2")
    # Subnormals by value, negatives by magnitude, infinities are not NaN.
    np.testing.assert_array_equal(qel.maximum(h(0x0001, 0xC000, 0x7C00), h(0x8001, 0xBC00, 0x3C00)).numpy().view("u2"),
                                  [0x0001, 0xBC00, 0x7C00])
    np.testing.assert_array_equal(qel.minimum(h(0x7C01, 0xC000, 0xFC00), h(0x3C00, 0xBC00, 0x3C00)).numpy().view("u2"),
                                  [0x7E00, 0xC000, 0xFC00])


def test_integer_extremes_and_signedness():
    assert qel.maximum(np.array([-128], "i1"), np.array([127], "i1")).numpy()[0] == 127
    assert qel.maximum(np.array([128], "u1"), np.array([127], "u1")).numpy()[0] == 128
    lo, hi = np.iinfo("i8").min, np.iinfo("i8").max
    assert qel.minimum(np.array([lo], "i8"), np.array([hi], "i8")).numpy()[0] == lo
    assert qel.maximum(np.array([2**64 - 1], "u8"), np.array([0], "u8")).numpy()[0] == 2**64 - 1


def test_bool_is_or_and_and():
    x, y = np.array([True, False, False]), np.array([False, False, True])
    got = qel.maximum(x, y).numpy()
    assert got.dtype == np.bool_
    np.testing.assert_array_equal(got, [True, False, True])
    np.testing.assert_array_equal(qel.minimum(x, y).numpy(), [False, False, False])
    # Any non-zero byte is true; the result is 0 or 1.
    raw = np.array([2, 0, 255, 4], "u1").view(np.bool_)
    np.testing.assert_array_equal(qel.maximum(raw, np.zeros(4, bool)).numpy().view("u1"), [1, 0, 1, 1])
    np.testing.assert_array_equal(qel.minimum(raw, np.ones(4, bool)).numpy().view("u1"), [1, 0, 1, 1])


@pytest.mark.parametrize(
    "a, b, dtype",
    [
        (np.array([1], "i1"), np.array([1], "u1"), "i2"),
        (np.array([1], "u2"), np.array([1], "f2"), "f4"),
        (np.array([1], "f4"), 0.5, "f4"),
        (np.array([1], "i8"), np.array([1], "u8"), "f8"),
        (np.array([1], "i8"), np.array([1], "f4"), "f8"),
        (np.array([1], "i4"), 2.5, "f8"),
        (np.array([1], "i4"), 1, "i4"),
        (np.array([1], "u1"), 1, "i2"),
        (np.array([True]), np.array([2], "i4"), "i4"),
    ],
)
def test_result_dtype_is_the_promoted_type(a, b, dtype):
    for x, y in ((a, b), (b, a)):
        assert qel.maximum(x, y).dtype == np.dtype(dtype)
        assert qel.minimum(x, y).dtype == np.dtype(dtype)


@pytest.mark.parametrize(
    "call, dtype, value",
    [
        (lambda: qel.maximum(2, 3), "i8", 3),
        (lambda: qel.minimum(True, False), "?", False),
        (lambda: qel.maximum(2, 3.5), "f8", 3.5),
    ],
)
def test_two_scalars(call, dtype, value):
    got = call()
    assert got.shape == () and got.dtype == np.dtype(dtype)
    assert got.numpy()[()] == value


def test_out_of_range_python_int_keeps_its_low_bits():
    # NumPy 2 raises OverflowError here; maximum keeps the cast's rule.
    with pytest.raises(OverflowError):
        np.maximum(np.array([1], "i1"), 300)
    assert qel.maximum(np.array([1], "i1"), 300).numpy()[0] == 44
    assert qel.minimum(300, np.array([100], "i1")).numpy()[0] == 44


@pytest.mark.parametrize("op", sorted(OPS))
def test_errors(op):
    f = OPS[op][0]
    c = np.ones(2, "c8")
    with pytest.raises(RuntimeError, match=rf"^Op {op} does not support operands with dtypes \[Complex<f32>, Complex<f32>\]$"):
        f(c, c)
    with pytest.raises(RuntimeError, match="^operands could not be broadcast together$"):
        f(np.arange(3), np.arange(4))
    with pytest.raises(TypeError, match=rf"^{op}\(\) missing 1 required positional argument: 'b'$"):
        f(np.arange(3))


@pytest.mark.parametrize("compressed", [False, True])
def test_broadcasting(compressed):
    x, y = values("f8", 5, 1).reshape(5, 1), values("f8", 70, 2).reshape(1, 70)
    for op, (ours, theirs) in OPS.items():
        got = ours(as_qel(x, compressed), as_qel(y, compressed))
        assert got.shape == (5, 70)
        check_same(got.numpy(), theirs(x, y), "f8")
    assert qel.minimum(np.zeros(0), np.zeros(0)).numpy().shape == (0,)

"""Comparisons: equal, not_equal, less, less_equal, greater, greater_equal and
the Array's rich comparison.

NumPy is the oracle wherever it has the same rule, including Python ints
outside the other operand's range (NumPy 2 compares them by their true value,
and so does qel). Where qel deliberately differs, the test says so:
- the operands are promoted by qel's tables (u8 with i8 compares in i16,
  u64 with i64 in f64, u8 with a Python float in f16);
- a bool byte other than 0 and 1 is true, as every non-zero byte is.
"""

import operator

import numpy as np
import pytest

import qel
from helpers import as_qel

TYPES = ["?", "u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", "f2", "f4", "f8", "c8", "c16"]
LANE_EDGES = [0, 1, 127, 128, 129]

OPS = {
    "equal": (qel.equal, np.equal, operator.eq),
    "not_equal": (qel.not_equal, np.not_equal, operator.ne),
    "less": (qel.less, np.less, operator.lt),
    "less_equal": (qel.less_equal, np.less_equal, operator.le),
    "greater": (qel.greater, np.greater, operator.gt),
    "greater_equal": (qel.greater_equal, np.greater_equal, operator.ge),
}
ORDERINGS = ["less", "less_equal", "greater", "greater_equal"]


def pair(dt, n, seed):
    """Two arrays of n elements drawn from a small pool, so that equal, lower
    and higher pairs all occur, with the type's extremes among them."""
    rng = np.random.default_rng(seed)
    dt = np.dtype(dt)
    if dt.kind == "b":
        pool = np.array([False, True])
    elif dt.kind in "ui":
        info = np.iinfo(dt)
        pool = np.array([info.min, info.min + 1, 0, 1, 2, info.max - 1, info.max], dtype=dt)
    elif dt.kind == "f":
        pool = np.array([-np.inf, -2.5, -0.0, 0.0, 1.0, 2.5, np.inf, np.nan], dtype=dt)
    else:
        part = [np.nan, -1.0, 0.0, -0.0, 1.0]
        pool = np.array([complex(r, i) for r in part for i in part], dtype=dt)
    return rng.choice(pool, n), rng.choice(pool, n)


# Complex values have no order; their refusal is tested below.
OP_TYPES = [(op, dt) for op in sorted(OPS) for dt in TYPES if not (op in ORDERINGS and dt in ("c8", "c16"))]


@pytest.mark.parametrize("compressed", [False, True])
@pytest.mark.parametrize("op, dt", OP_TYPES)
def test_values_equal_numpy_at_lane_edges(op, dt, compressed):
    ours, theirs, _ = OPS[op]
    for n in LANE_EDGES:
        x, y = pair(dt, n, seed=n)
        got = ours(as_qel(x, compressed), as_qel(y, compressed)).numpy()
        assert got.dtype == np.bool_
        np.testing.assert_array_equal(got, theirs(x, y))


@pytest.mark.parametrize("dt", ["f2", "f4", "f8"])
def test_float_specials_equal_numpy(dt):
    info = np.finfo(dt)
    specials = np.array(
        [np.nan, -np.nan, 0.0, -0.0, np.inf, -np.inf, info.max, info.min, info.smallest_subnormal,
         -info.smallest_subnormal, 1.0, np.nextafter(np.float64(1.0).astype(dt), np.inf)],
        dtype=dt)
    x, y = (g.ravel() for g in np.meshgrid(specials, specials))
    for op, (ours, theirs, _) in OPS.items():
        np.testing.assert_array_equal(ours(qel.asarray(x), qel.asarray(y)).numpy(), theirs(x, y), err_msg=op)


def test_signalling_and_negative_nans_are_unordered():
    # Bit patterns NumPy's constructors do not make: f32 signalling and
    # negative NaNs, f16 NaNs of both signs and kinds.
    for dt, bits in [("f4", [0x7FA00000, 0xFFC00001]), ("f2", [0x7C01, 0xFE00, 0xFFFF])]:
        udt = "u4" if dt == "f4" else "u2"
        nans = np.array(bits, dtype=udt).view(dt)
        for other in [nans, nans[::-1].copy(), np.full(len(bits), 1.0, dtype=dt)]:
            got = {op: f(qel.asarray(nans), qel.asarray(other)).numpy() for op, (f, _, _) in OPS.items()}
            assert got["not_equal"].all()
            assert not any(got[op].any() for op in OPS if op != "not_equal")


def test_complex_equality_compares_both_parts():
    x = np.array([1 + 2j, 1 + 2j, complex(np.nan, 0), complex(0, np.nan), complex(-0.0, 0.0)], dtype="c8")
    y = np.array([1 + 2j, 1 + 3j, complex(np.nan, 0), complex(0, np.nan), complex(0.0, -0.0)], dtype="c8")
    np.testing.assert_array_equal(qel.equal(x, y).numpy(), [True, False, False, False, True])
    np.testing.assert_array_equal(qel.not_equal(x, y).numpy(), [False, True, True, True, False])


# ---- Python ints are compared by their true value ----------------------------------

INT_TYPES = ["?", "u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8"]


def interesting_ints(dt):
    """Python ints at and just beyond the type's ends, and far beyond."""
    if np.dtype(dt).kind == "b":
        lo, hi = 0, 1
    else:
        info = np.iinfo(dt)
        lo, hi = int(info.min), int(info.max)
    values = {lo - 1, lo, lo + 1, hi - 1, hi, hi + 1, 0, 44, 300, -300, 40000, -25536, 2**63 - 1, 2**63,
              2**64 - 1, -(2**63)}
    return sorted(v for v in values if -(2**63) <= v < 2**64)


def int_array(dt):
    if np.dtype(dt).kind == "b":
        return np.array([False, True])
    info = np.iinfo(dt)
    return np.array([info.min, info.min + 1, -1 if info.min < 0 else 2, 0, 44, info.max - 1, info.max], dtype=dt)


@pytest.mark.parametrize("compressed", [False, True])
@pytest.mark.parametrize("dt", INT_TYPES)
def test_python_ints_compare_by_true_value(dt, compressed):
    x = int_array(dt)
    arr = as_qel(x, compressed)
    # NumPy refuses ints beyond i64 beside bool arrays; as Python objects it
    # compares them exactly.
    ref = x.astype(object) if dt == "?" else x
    for v in interesting_ints(dt):
        for op, (ours, theirs, py_op) in OPS.items():
            msg = f"{op} {dt} {v}"
            want, want_reflected = theirs(ref, v).astype(bool), theirs(v, ref).astype(bool)
            np.testing.assert_array_equal(ours(arr, v).numpy(), want, err_msg=msg)
            np.testing.assert_array_equal(ours(v, arr).numpy(), want_reflected, err_msg=msg)
            # The operators, the Array on either side.
            np.testing.assert_array_equal(py_op(arr, v).numpy(), want, err_msg=msg)
            np.testing.assert_array_equal(py_op(v, arr).numpy(), want_reflected, err_msg=msg)
            # A NumPy scalar has its own width, but is no less exact.
            for k in (0, -1):
                scalar = x.dtype.type(x[k])
                assert ours(scalar, v).numpy()[()] == want[k], msg
                assert ours(v, scalar).numpy()[()] == want_reflected[k], msg


@pytest.mark.parametrize(
    "call, want",
    [
        (lambda: qel.less(np.array([50], "i1"), 300), [True]),
        (lambda: qel.equal(np.array([44], "i1"), 300), [False]),
        (lambda: qel.greater(np.array([5], "i8"), 2**63), [False]),
        (lambda: qel.greater(np.array([1000, -1], "i2"), 40000), [False, False]),
        (lambda: qel.equal(np.array([2**53 + 1], "u8"), 2**53), [False]),
        (lambda: qel.less_equal(np.array([2**64 - 1], "u8"), 2**64 - 1), [True]),
        (lambda: qel.less(np.int8(50), 300), True),
        (lambda: qel.equal(np.bool_(True), 2), False),
    ],
)
def test_python_int_examples(call, want):
    got = call().numpy()
    assert got.dtype == np.bool_
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize(
    "a, b, op, want",
    [
        (2**64 - 1, -1, "less", False),
        (2**64 - 1, 2**64 - 2, "equal", False),
        (-(2**63), 2**64 - 1, "less", True),
        (1, 2, "less", True),
        (True, False, "less", False),
        (3, True, "greater", True),
    ],
)
def test_two_python_scalars_compare_exactly(a, b, op, want):
    got = OPS[op][0](a, b)
    assert got.shape == () and got.dtype == np.bool_
    assert bool(got.numpy()) is want


def test_numpy_integer_scalars_promote_like_arrays():
    # Not Python ints: np.int64(300) beside an i8 array promotes to i64.
    np.testing.assert_array_equal(qel.less(np.array([50], "i1"), np.int64(300)).numpy(), [True])
    np.testing.assert_array_equal(qel.equal(np.array([44], "i1"), np.int16(300)).numpy(), [False])


def test_python_float_beside_an_integer_array_is_rounded():
    # Compared in the promoted float type; 255.05 is 255.0 in f16.
    x = np.array([255], "u1")
    assert not qel.less(x, 255.05).numpy()[0]
    assert qel.less_equal(x, 255.05).numpy()[0]
    # An int beside an f16 array becomes an f16 value (100000 is +inf), as in NumPy.
    h = np.array([1.0, 65504.0, np.inf], "f2")
    for op, (ours, theirs, _) in OPS.items():
        with np.errstate(over="ignore"):
            want = theirs(h, 100000)
        np.testing.assert_array_equal(ours(h, 100000).numpy(), want, err_msg=op)


# ---- promotion, errors, broadcasting ---------------------------------------------

def test_promotion_consequences():
    # u8 with i8 compares in i16: no wrap-around.
    assert not qel.less(np.array([200], "u1"), np.array([-1], "i1")).numpy()[0]
    assert qel.greater(np.array([200], "u1"), np.array([-1], "i1")).numpy()[0]
    # u64 with i64 compares in f64, where 2**53 + 1 becomes 2**53 (NumPy does the same).
    a, b = np.array([2**53 + 1], "u8"), np.array([2**53], "i8")
    assert not qel.less(a, b).numpy()[0]
    assert qel.less_equal(a, b).numpy()[0]
    # f16 -2.0 < -1.0 by value, not by pattern.
    assert qel.less(np.array([-2.0], "f2"), np.array([-1.0], "f2")).numpy()[0]


def test_bool_bytes_are_true_when_non_zero():
    # A deliberate difference from the kernels' lowest-bit rule: the byte 2 is
    # true, not false.
    raw = np.array([2, 3, 0, 255], "u1").view(np.bool_)
    ones = np.ones(4, np.bool_)
    np.testing.assert_array_equal(qel.equal(raw, ones).numpy(), [True, True, False, True])
    np.testing.assert_array_equal(qel.less(raw, ones).numpy(), [False, False, True, False])
    np.testing.assert_array_equal(qel.greater(raw, ~ones).numpy(), [True, True, False, True])
    np.testing.assert_array_equal(qel.not_equal(raw, ones).numpy().view("u1"), [0, 0, 1, 0])


@pytest.mark.parametrize("op", ORDERINGS)
def test_orderings_refuse_complex(op):
    c = np.ones(2, "c8")
    with pytest.raises(RuntimeError, match=rf"^Op {op} does not support operands with dtypes \[Complex<f32>, Complex<f32>\]$"):
        OPS[op][0](c, c)
    with pytest.raises(RuntimeError, match=rf"^Op {op} does not support operands with dtypes \[f64, Complex\]$"):
        OPS[op][0](np.ones(2), 1j)


@pytest.mark.parametrize("op", sorted(OPS))
def test_structured_operands_are_refused(op):
    s = np.zeros(3, dtype=[("x", "i4")])
    with pytest.raises(RuntimeError, match=rf"^Op {op} does not support operands with dtypes \["):
        OPS[op][0](s, 1)


@pytest.mark.parametrize("compressed", [False, True])
@pytest.mark.parametrize("op", sorted(OPS))
def test_broadcast_values_equal_numpy(op, compressed):
    # A column against a row long enough for a lane and a tail per output row.
    ours, theirs, _ = OPS[op]
    x, y = pair("f4", 5, 1)[0].reshape(5, 1), pair("f4", 131, 2)[0].reshape(1, 131)
    got = ours(as_qel(x, compressed), as_qel(y, compressed))
    assert got.shape == (5, 131)
    np.testing.assert_array_equal(got.numpy(), theirs(x, y))
    np.testing.assert_array_equal(ours(as_qel(y, compressed), 2.5).numpy(), theirs(y, np.float32(2.5)))


def test_broadcasting():
    got = qel.less(np.arange(3).reshape(3, 1), np.arange(4))
    assert got.shape == (3, 4)
    np.testing.assert_array_equal(got.numpy(), np.arange(3).reshape(3, 1) < np.arange(4))
    assert qel.equal(np.arange(3), 2).shape == (3,)
    with pytest.raises(RuntimeError, match="^operands could not be broadcast together$"):
        qel.equal(np.arange(3), np.arange(4))
    empty = qel.equal(np.zeros(0), np.zeros(0))
    assert empty.shape == (0,) and empty.numpy().shape == (0,)


def test_argument_errors():
    x = np.arange(3)
    with pytest.raises(TypeError, match=r"^equal\(\) missing 1 required positional argument: 'b'$"):
        qel.equal(x)
    with pytest.raises(TypeError, match=r"^less\(\) takes 2 positional arguments but 3 were given$"):
        qel.less(x, x, x)
    with pytest.raises(TypeError, match=r"unexpected keyword argument 'c'"):
        qel.greater(x, c=x)
    with pytest.raises(OverflowError, match="^Integer value is too large to fit in 64 bits$"):
        qel.less(x, 2**64)
    np.testing.assert_array_equal(qel.not_equal(a=x, b=1).numpy(), x != 1)


def test_rich_comparison():
    x = np.array([1, 5, 3], "i4")
    a = qel.asarray(x)
    for op, (ours, _, py_op) in OPS.items():
        got = py_op(a, 3)
        assert isinstance(got, qel.Array)
        np.testing.assert_array_equal(got.numpy(), ours(a, 3).numpy(), err_msg=op)
        # With the Array on the right the interpreter reflects the operator.
        np.testing.assert_array_equal(py_op(3, a).numpy(), py_op(3, x), err_msg=op)
        np.testing.assert_array_equal(py_op(a, a).numpy(), py_op(x, x), err_msg=op)
    assert isinstance(a == a, qel.Array)
    with pytest.raises(ValueError):
        a == "x"
    with pytest.raises(TypeError, match="unhashable"):
        hash(a)


def test_regions_over_operands_with_different_blocks():
    x = qel.compact(np.arange(40, dtype="f4"), params={"block_shape": [8], "block_shape_tag": ["fixed"]})
    y = qel.compact(np.arange(40, dtype="f4"), params={"block_shape": [16], "block_shape_tag": ["fixed"]})
    np.testing.assert_array_equal(qel.equal(x, y).numpy(), np.ones(40, bool))
    assert qel.equal(x, y).compact().numpy().all()
    np.testing.assert_array_equal(qel.less(x, y)[5:30], np.zeros(25, bool))

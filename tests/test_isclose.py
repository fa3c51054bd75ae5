"""isclose(a, b, rtol, atol).

qel's test is symmetric: |a - b| <= max(atol, rtol * max(|a|, |b|)), where
numpy.isclose uses |a - b| <= atol + rtol * |b|. The two agree when one
tolerance is zero and the relative bound takes the larger magnitude, so the
oracle is numpy.isclose applied as
    isclose(a, b, 0, atol) | isclose(a, b, rtol, 0) | isclose(b, a, rtol, 0).
Deliberate differences beyond that formula: f16 rounds the difference and the
product to f16 before comparing; a complex `atol` bounds each part on its own
and each part is measured against its own magnitudes.
"""

import numpy as np
import pytest

import qel
from helpers import as_qel

LANE_EDGES = [0, 1, 127, 128, 129, 300]


def oracle(x, y, rtol, atol):
    with np.errstate(all="ignore"):
        return (np.isclose(x, y, rtol=0, atol=atol) | np.isclose(x, y, rtol=rtol, atol=0)
                | np.isclose(y, x, rtol=rtol, atol=0))


def near_pairs(dt, n, seed):
    """Pairs at relative distances around the tolerances, with specials."""
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(n) * 10.0 ** rng.integers(-3, 4, n)
    y = x * (1 + rng.choice([0.0, 1e-4, 1e-3, 1e-2, 0.1], n) * rng.choice([-1, 1], n))
    y = y + rng.choice([0.0, 1e-3, 0.05], n)
    specials = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0])
    pick = rng.random(n) < 0.1
    x = np.where(pick, rng.choice(specials, n), x)
    y = np.where(rng.random(n) < 0.1, rng.choice(specials, n), y)
    return x.astype(dt), y.astype(dt)


@pytest.mark.parametrize("compressed", [False, True])
@pytest.mark.parametrize("dt", ["f2", "f4", "f8"])
@pytest.mark.parametrize("rtol, atol", [(0.0, 0.0), (1e-3, 0.0), (0.0, 1e-2), (1e-2, 1e-3), (0.05, 0.1)])
def test_real_values_equal_numpy(dt, rtol, atol, compressed):
    for n in LANE_EDGES:
        x, y = near_pairs(dt, n, n)
        got = qel.isclose(as_qel(x, compressed), as_qel(y, compressed), rtol, atol).numpy()
        assert got.dtype == np.bool_
        np.testing.assert_array_equal(got, oracle(x, y, np.dtype(dt).type(rtol), np.dtype(dt).type(atol)))


def test_docstring_examples():
    f = lambda *v: qel.compact(np.array(v, "f4"))
    np.testing.assert_array_equal(qel.isclose(f(1.0, 2.0, 3.0), f(1.0, 2.01, 4.0), 0.0, 0.02).numpy(), [True, True, False])
    np.testing.assert_array_equal(qel.isclose(f(np.nan, 1.0), f(np.nan, 1.0), 0.0, 0.0).numpy(), [False, True])
    np.testing.assert_array_equal(qel.isclose(f(np.inf, -np.inf), f(np.inf, np.inf), 0.0, 0.0).numpy(), [True, False])
    c, d = np.array([1 + 2j], "c8"), np.array([1.01 + 2.1j], "c8")
    np.testing.assert_array_equal(qel.isclose(qel.compact(c), qel.compact(d), 0.0, complex(0.02, 0.2)).numpy(), [True])


@pytest.mark.parametrize("dt", ["f2", "f4", "f8"])
def test_zero_tolerances_mean_equality(dt):
    x = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 1.0, 1.0], dt)
    y = np.array([-0.0, 0.0, np.inf, np.inf, np.nan, 1.0, 2.0], dt)
    np.testing.assert_array_equal(qel.isclose(x, y, 0, 0).numpy(), [True, True, True, False, False, True, False])
    # An infinity is never close to a finite value, not even with atol = inf;
    # a negative atol passes only equal values.
    assert not qel.isclose(np.array([np.inf], dt), np.array([1.0], dt), 0, np.inf).numpy()[0]
    np.testing.assert_array_equal(qel.isclose(x, y, 0, -1.0).numpy(), qel.equal(x, y).numpy())


@pytest.mark.parametrize(
    "dt, a, b, rtol, atol, want",
    [
        # The difference 2046.5 rounds to 2046 in f16; in f32 it does not pass.
        ("f2", 2048, 1.5, 0, 2046, True),
        ("f4", 2048, 1.5, 0, 2046, False),
        ("f2", 512, 513, 0.001949310302734375, 0, True),
        ("f2", 65504, -65504, 2, 0, True),
        ("f2", 65504, -65504, 1, 0, False),
        # atol 70000 is +inf in f16: every finite pair is close.
        ("f2", -65504, 65504, 0, 70000.0, True),
        ("f4", 3e38, -3e38, 2, 0, True),
        ("f4", 3e38, -3e38, 1, 0, False),
        ("f8", 1, 2, 0.5, 0, True),
        ("f8", 1, 2, 0.49, 0, False),
        ("f8", -1e308, 1e308, 0, np.inf, True),
    ],
)
def test_rounding_and_overflow_cases(dt, a, b, rtol, atol, want):
    x, y = np.array([a], dt), np.array([b], dt)
    assert qel.isclose(x, y, rtol, atol).numpy()[0] == want
    assert qel.isclose(y, x, rtol, atol).numpy()[0] == want


@pytest.mark.parametrize(
    "a, b, rtol, atol, want",
    [
        (1 + 2j, 1.01 + 2.1j, 0.0, complex(0.02, 0.2), True),
        (1 + 2j, 1.01 + 2.1j, 0.0, 0.02, False),
        (1 + 2j, 1.01 + 2.1j, 0.0, 0.5, True),
        # atol (0.1, 0): the imaginary parts pass only by equality or rtol.
        (1 + 2j, 1 + 2.0001j, 0.0, complex(0.1, 0.0), False),
        (1 + 2j, 1 + 2.0001j, 1e-3, complex(0.1, 0.0), True),
        # Each part against its own magnitudes, not the modulus.
        (10 + 0.05j, 10 + 0.06j, 0.1, 0.0, False),
        (complex(np.inf, 1), complex(np.inf, 1.5), 0.0, complex(1, 1), True),
        (complex(np.inf, 0), complex(-np.inf, 0), 0.0, complex(np.inf, np.inf), False),
        (complex(np.nan, 0), complex(np.nan, 0), np.inf, complex(np.inf, np.inf), False),
        (1 + 1j, 1 + 2j, 0.0, 1j, True),
    ],
)
@pytest.mark.parametrize("dt", ["c8", "c16"])
def test_complex_parts(dt, a, b, rtol, atol, want):
    x, y = np.array([a], dt), np.array([b], dt)
    assert qel.isclose(x, y, rtol, atol).numpy()[0] == want
    assert qel.isclose(y, x, rtol, atol).numpy()[0] == want


def test_operands_are_promoted_to_a_float_type():
    # i32 compares in f64, where 2**24 + 1 and 2**24 differ (in f32 they would not).
    assert not qel.isclose(np.array([2**24 + 1], "i4"), np.array([2**24], "i4"), 0, 0).numpy()[0]
    # i64 compares in f64 too, where 2**53 + 1 becomes 2**53.
    assert qel.isclose(np.array([2**53 + 1], "i8"), np.array([2**53], "i8"), 0, 0).numpy()[0]
    # u8 and bool compare in f16, whose tolerance rounding shows: atol 0.9998 is 1.0 in f16.
    assert qel.isclose(np.array([3], "u1"), np.array([4], "u1"), 0, 0.9998).numpy()[0]
    assert not qel.isclose(np.array([3], "u2"), np.array([4], "u2"), 0, 0.9998).numpy()[0]
    got = qel.isclose(np.array([True, False]), np.array([True, True]), 0, 0)
    assert got.dtype == np.bool_
    np.testing.assert_array_equal(got.numpy(), [True, False])
    # i64 with complex64 compares in complex128.
    assert qel.isclose(np.array([2**53 + 1], "i8"), np.array([2**53], "c8"), 0, 0).numpy()[0]


def test_two_scalars():
    for a, b in ((1.0, 1.0), (1, 1.0)):
        got = qel.isclose(a, b, 0, 0)
        assert got.shape == () and got.dtype == np.bool_ and got.numpy()[()]


def test_tolerance_errors():
    f8, f4, c8 = np.ones(2), np.ones(2, "f4"), np.ones(2, "c8")
    msg = r"^a complex can't be cast to a real type for rtol or atol$"
    with pytest.raises(TypeError, match=msg):
        qel.isclose(f8, f8, 1j, 0)
    with pytest.raises(TypeError, match=msg):
        qel.isclose(f4, f4, 0, 1j)
    with pytest.raises(TypeError, match=msg):
        qel.isclose(c8, c8, 1j, 0)
    np.testing.assert_array_equal(qel.isclose(c8, c8 + 0.5j, 0, 1j).numpy(), [True, True])
    # The tolerances are converted first, before the operands are looked at.
    for bad in ([0.1], qel.asarray(np.ones(1)), np.array(0.1), None):
        with pytest.raises(TypeError, match="^expected a scalar value$"):
            qel.isclose(object(), object(), bad, 0)
        with pytest.raises(TypeError, match="^expected a scalar value$"):
            qel.isclose(f8, f8, 0, bad)
    with pytest.raises(OverflowError, match="^Integer value is too large to fit in 64 bits$"):
        qel.isclose(f8, f8, 0, 2**64)
    np.testing.assert_array_equal(qel.isclose(f4, f4 * 1.05, np.float32(0.1), 0).numpy(), [True, True])
    np.testing.assert_array_equal(qel.isclose(f4, f4 * 1.05, True, np.int64(0)).numpy(), [True, True])


def test_operand_errors():
    s = np.zeros(2, dtype=[("x", "f8")])
    # An unsupported pair is reported before a complex tolerance is refused.
    with pytest.raises(RuntimeError, match=r"^Op isclose does not support operands with dtypes \["):
        qel.isclose(s, s, 1j, 0)
    with pytest.raises(RuntimeError, match="^operands could not be broadcast together$"):
        qel.isclose(np.ones(3), np.ones(4), 0, 0)
    with pytest.raises(TypeError, match=r"^isclose\(\) missing 1 required positional argument: 'atol'$"):
        qel.isclose(np.ones(3), np.ones(3), 0)
    got = qel.isclose(np.ones((3, 1)), np.ones(4), rtol=0, atol=0)
    assert got.shape == (3, 4) and got.numpy().all()

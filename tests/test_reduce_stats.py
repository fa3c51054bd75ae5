"""mean, var and std from Python: dtypes, arguments and errors, values against
NumPy and against the fold order qel documents, the worked examples, and the two
decisions (exact integer means, a variance below zero is +inf)."""

import math

import numpy as np
import pytest

import qel
from helpers import random_array

RNG = np.random.default_rng(17)

DTYPES = ["bool", "uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64",
          "float16", "float32", "float64", "complex64", "complex128"]
QNAN = 0x7FF8000000000000


def moved(x, axes):
    """The elements of each output element, last axis, in row-major order of
    the reduced axes: the fold order whenever the read windows cut at most
    the first reduced axis (always so for these small arrays)."""
    x = np.asarray(x)
    axes = sorted(a % x.ndim for a in axes) if axes is not None else list(range(x.ndim))
    kept = [a for a in range(x.ndim) if a not in axes]
    return np.transpose(x, kept + axes).reshape([x.shape[a] for a in kept] + [-1])


def parts(m):
    if m.dtype.kind == "c":
        return m.real.astype(np.float64), m.imag.astype(np.float64)
    if m.dtype == np.bool_:
        return m.astype(np.float64), None
    return m.astype(np.float64), None


def ref_mean(m):
    """Floats: one f64 chain from +0.0, divided once (NumPy sums pairwise, so
    it shares only closeness). Integers: the exact sum rounded once, divided."""
    n = m.shape[-1]
    if m.dtype.kind in "biu":
        exact = m.astype(object).sum(axis=-1) if m.ndim else m
        return np.vectorize(lambda s: float(int(s)) / n, otypes=[np.float64])(exact)
    re, im = parts(m)

    def chain(p):
        acc = np.zeros(p.shape[:-1])
        for k in range(n):
            acc = acc + p[..., k]
        return acc / float(n)

    if im is None:
        return chain(re)
    out = np.empty(re.shape[:-1], np.complex128)
    out.real, out.imag = chain(re), chain(im)  # each part divided on its own
    return out


def ref_var(m, ddof, root):
    """Welford in the fold order, every operation rounded on its own."""
    n = m.shape[-1]
    re, im = parts(m)
    mean_re = np.zeros(re.shape[:-1])
    mean_im = np.zeros(re.shape[:-1])
    m2 = np.zeros(re.shape[:-1])
    with np.errstate(all="ignore"):
        for k in range(n):
            nk = float(k + 1)
            x = re[..., k]
            d = x - mean_re
            mean_re = mean_re + d / nk
            e = x - mean_re
            if im is None:
                m2 = m2 + d * e
            else:
                y = im[..., k]
                di = y - mean_im
                mean_im = mean_im + di / nk
                ei = y - mean_im
                m2 = m2 + (d * e + di * ei)
        dof = float(n) - ddof
        if dof > 0 or math.isnan(dof):
            q = m2 / dof
            q = np.where(q < 0, np.inf, q)  # the decision: below zero is +inf
        else:
            q = np.full(m2.shape, np.nan)
        return np.sqrt(q) if root else q


def reference(op, x, axes, ddof=0.0):
    m = moved(x, axes)
    if op == "mean":
        return ref_mean(m)
    return ref_var(m, ddof, op == "std")


def same_bits(got, want):
    got = np.asarray(got)
    want = np.asarray(want, dtype=got.dtype)
    assert got.shape == want.shape
    if got.dtype.kind == "c":
        same_bits(got.real.copy(), want.real.copy())
        same_bits(got.imag.copy(), want.imag.copy())
        return
    g, w = got.view(np.uint64), want.view(np.uint64)
    nan = np.isnan(got) & np.isnan(want)
    assert np.array_equal(np.where(nan, 0, g), np.where(nan, 0, w)), (got, want)


# ---- dtypes, arguments and errors ------------------------------------------------

@pytest.mark.parametrize("dtype", DTYPES)
def test_output_dtypes_and_method_forms(dtype):
    a = qel.asarray(random_array(RNG, dtype, (3, 2)))
    complex_in = np.dtype(dtype).kind == "c"
    want = {"mean": np.complex128 if complex_in else np.float64, "var": np.float64, "std": np.float64}
    for op, out in want.items():
        r = getattr(qel, op)(a, axis=0)
        m = getattr(a, op)(0)
        assert r.dtype == m.dtype == np.dtype(out)
        assert r.shape == m.shape == (2,)
        same_bits(m.numpy(), r.numpy())
    assert qel.var(a, 1, keepdims=True, ddof=1).shape == (3, 1)


@pytest.mark.parametrize("op", ["mean", "var", "std"])
def test_argument_errors(op):
    f = getattr(qel, op)
    x = np.zeros((3, 0))
    with pytest.raises(RuntimeError, match=r"^reduction on empty dimension not supported$"):
        f(x)
    with pytest.raises(RuntimeError, match=r"^reduction on empty dimension not supported$"):
        f(x, axis=1)
    assert f(x, axis=0).shape == (0,)  # the kept empty axis is fine
    with pytest.raises(RuntimeError, match=r"^duplicate axis 0$"):
        f(np.ones((2, 2)), axis=(0, -2))
    s = np.zeros(3, dtype=[("a", "f8")])
    with pytest.raises(RuntimeError, match=rf"^Op {op} does not support operands with dtypes"):
        f(s)
    if op == "mean":
        with pytest.raises(TypeError):
            qel.mean(np.ones(3), ddof=1)
        return
    # ddof is keyword-only, a float or an int.
    with pytest.raises(TypeError):
        f(np.ones(3), 0, False, 1.0)
    with pytest.raises(TypeError, match="ddof"):
        f(np.ones(3), ddof="1")
    assert f(np.array([1.0, 2.0, 3.0, 4.0]), ddof=1).numpy() == f(np.array([1.0, 2.0, 3.0, 4.0]), ddof=1.0).numpy()


# ---- values ----------------------------------------------------------------------

SHAPES_AXES = [
    ((7,), None), ((7,), []), ((1,), 0),
    ((4, 5), None), ((4, 5), 0), ((4, 5), -1),
    ((3, 4, 5), 1), ((3, 4, 5), [2, 0]),
    ((2, 3, 2, 3), [1, 3]), ((), None),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("op", ["mean", "var", "std"])
def test_values_against_the_fold_and_numpy(dtype, op):
    for shape, axis in SHAPES_AXES:
        x = random_array(RNG, dtype, shape)
        axes = [axis] if isinstance(axis, int) else axis
        kw = {} if op == "mean" else {"ddof": 1.0 if len(shape) == 2 else 0.0}
        want = reference(op, x, axes, kw.get("ddof", 0.0))
        sources = [qel.asarray(x)]
        if shape:
            sources.append(qel.compact(x, params={"block_shape": [min(2, s) for s in shape]}))
        for source in sources:
            got = getattr(qel, op)(source, axis=axis, **kw).numpy()
            same_bits(got, want)
        # NumPy has the same rules; it folds in another order, so floats
        # share only closeness with it. Integer means are exact there too.
        npaxis = tuple(axes) if axes is not None else None
        with np.errstate(all="ignore"):
            theirs = getattr(np, op)(x.astype(np.complex128 if x.dtype.kind == "c" else np.float64)
                                     if x.dtype.kind in "fcb" else x, axis=npaxis, **kw)
        if op == "mean" and x.dtype.kind in "bui" and x.dtype.itemsize <= 4:
            same_bits(got, theirs)
        else:
            np.testing.assert_allclose(got, theirs, rtol=1e-9, atol=1e-12)


def test_integer_means_are_exact():
    # The decision: 128-bit sums, rounded once. Python's float(int) is the
    # correctly rounded oracle. A plain 64-bit sum would wrap in most
    # of these (e.g. [2^63, 2^63] would give 0.0).
    cases = [
        (np.uint64, [2**63, 2**63]),
        (np.int64, [2**63 - 1, 1]),
        (np.uint64, [2**64 - 1] * 3),          # the wrapped sum gives 6.148914691236517e18
        (np.uint64, [1, 2, 2**64 - 1]),          # the wrapped sum gives 2/3
        (np.int64, [2**63 - 1, 2**63 - 1, 4]),
        (np.int64, [-(2**63)] * 5),
        (np.uint64, [2**63, 2**63, 2**11]),      # a tie above 2^64: to even (2^64)
        (np.uint64, [2**63, 2**63, 2**11 + 1]),  # just above the tie: up
        (np.uint64, [2**63, 2**63, 2**12 + 2**11]),  # a tie to the odd side: up
        (np.int64, [-(2**63), -(2**63), -(2**11)]),
        (np.int64, [2**53 + 1, 0]),              # fits: the sum rounds to 2^53 first, 2^52
        (np.uint64, [2**53 + 3]),
        (np.int64, [2**63 - 1]),
    ]
    for dt, vals in cases:
        got = qel.mean(np.array(vals, dtype=dt)).numpy()
        assert got == float(sum(vals)) / len(vals), (dt, vals, got)
    big = RNG.integers(2**62, 2**64 - 1, (50, 9), dtype=np.uint64, endpoint=True)
    got = qel.mean(qel.compact(big, params={"block_shape": [8, 2], "read_size": 16}), axis=0).numpy()
    want = [float(sum(int(v) for v in big[:, j])) / 50 for j in range(9)]
    assert got.tolist() == want
    neg = RNG.integers(-(2**63), -(2**62), (3, 40), dtype=np.int64)
    assert qel.mean(neg, axis=1).numpy().tolist() == [float(sum(map(int, r))) / 40 for r in neg]


WORKED = [
    # (op, dtype, values, ddof, expected)
    ("var", "float64", [2, 4, 4, 4, 5, 5, 7, 9], 0.0, 4.0),
    ("var", "float32", [2, 4, 4, 4, 5, 5, 7, 9], 1.0, 4.571428571428571),
    ("std", "int16", [2, 4, 4, 4, 5, 5, 7, 9], 0.0, 2.0),
    ("std", "uint64", [2, 4, 4, 4, 5, 5, 7, 9], 1.0, 2.138089935299395),
    ("std", "float16", [2, 4, 4, 4, 5, 5, 7, 9], 1.0, 2.138089935299395),
    ("var", "int32", [1, 2, 3, 4], 0.0, 1.25),
    ("var", "uint8", [1, 2, 3, 4], 1.0, 1.6666666666666667),
    ("std", "float64", [1, 2, 3, 4], -1.0, 1.0),
    ("std", "float64", [1, 2, 3, 4], 1.0, 1.2909944487358056),
    ("var", "float64", [7.5], 0.0, 0.0),
    ("var", "float64", [7.5], -1.0, 0.0),
    ("var", "float64", [1, 2], 1.5, 1.0),
    ("var", "float64", [1, 2], -math.inf, 0.0),
    ("std", "float64", [1, 2, 3], 0.5, 0.8944271909999159),
    ("std", "float64", [1, 2, 3], -1.0, 0.7071067811865476),
    ("var", "bool", [False, True], 0.0, 0.25),
    ("std", "bool", [False, True], 1.0, 0.7071067811865476),
    ("std", "bool", [True, False, True, True], 0.0, 0.43301270189221935),
    ("std", "uint32", [4294967295, 0], 0.0, 2147483647.5),
    ("std", "int32", [2147483647, -2147483648], 0.0, 2147483647.5),
    ("var", "complex128", [1 + 1j, -1 - 1j], 0.0, 2.0),
    ("var", "complex128", [1 + 1j, -1 - 1j], 1.0, 4.0),
    ("var", "complex128", [1 + 1j, -1 - 1j], -2.0, 1.0),
    ("std", "complex64", [1 + 1j, -1 - 1j], 0.0, 1.4142135623730951),
    ("var", "complex128", [1j, -1j], 0.0, 1.0),
    ("var", "complex64", [1, 1j], 0.0, 0.5),
    ("var", "complex64", [3e38, -3e38], 0.0, 9.000000032986535e76),
    ("var", "complex128", [1e200, -1e200], 0.0, math.inf),
    ("std", "float64", [1e200, -1e200], 0.0, math.inf),
    ("var", "float64", [-0.0, -0.0, -0.0], 0.0, 0.0),
    ("mean", "float64", [-0.0, -0.0], None, 0.0),
    ("mean", "float64", [1e308, 1e308], None, math.inf),
    ("mean", "float32", [3.4028234663852886e38] * 2, None, 3.4028234663852886e38),
    ("mean", "float32", [0.1], None, 0.100000001490116119384765625),
    ("mean", "float64", [1e16, 1.0, 1.0, -1e16], None, 0.0),
    ("mean", "float64", [1.0, 1.0, 1e16, -1e16], None, 0.5),
    ("mean", "float16", [65504, 65504], None, 65504.0),
    ("mean", "float16", [0.1], None, 0.0999755859375),
    ("mean", "float16", [2**-24], None, 5.960464477539063e-08),
    ("mean", "int8", [-128, 127], None, -0.5),
    ("mean", "int16", [-32768] * 64, None, -32768.0),
    ("mean", "uint16", [65535, 1], None, 32768.0),
    ("mean", "uint8", list(range(256)), None, 127.5),
    ("mean", "uint32", [4294967295], None, 4294967295.0),
    ("mean", "int32", [-3, -2], None, -2.5),
    ("mean", "uint64", [2**64 - 1], None, 18446744073709551616.0),
    ("mean", "uint64", [2**53 + 1], None, 9007199254740992.0),
    ("mean", "int64", [2**63 - 1], None, 9223372036854775808.0),
    ("mean", "bool", [True, False, False], None, 0.3333333333333333),
    ("mean", "bool", [True] * 7, None, 1.0),
    ("mean", "int64", [0, 0], None, 0.0),
]


@pytest.mark.parametrize("op,dtype,values,ddof,want", WORKED)
def test_worked_examples(op, dtype, values, ddof, want):
    x = np.array(values, dtype=dtype)
    kw = {} if op == "mean" else {"ddof": ddof}
    got = getattr(qel, op)(x, **kw).numpy()
    assert got == want and math.copysign(1, got) == math.copysign(1, want), (got, want)


@pytest.mark.parametrize("op", ["var", "std"])
@pytest.mark.parametrize("dtype", ["float64", "int8", "complex128"])
def test_divisor_at_or_below_zero_is_the_quiet_nan(op, dtype):
    x = np.array([[1, 2, 3], [4, 4, 4]], dtype=dtype)
    for ddof in (3.0, 3.5, math.inf, 1e300):
        got = getattr(qel, op)(x, axis=1, ddof=ddof).numpy()
        assert got.view(np.uint64).tolist() == [QNAN, QNAN]
    one = getattr(qel, op)(x, axis=[], ddof=1.0).numpy()  # nothing reduced: one element each
    assert (one.view(np.uint64) == QNAN).all()
    assert (getattr(qel, op)(x, axis=[], ddof=0.0).numpy() == 0.0).all()
    assert np.isnan(getattr(qel, op)(x, axis=1, ddof=math.nan).numpy()).all()


def test_nan_and_inf_elements():
    x = np.array([[1.0, np.nan, 3.0], [1.0, np.inf, 2.0], [np.inf, 1.0, 2.0], [-np.inf, 1.0, 5.0],
                  [np.inf, -np.inf, 0.0], [1.0, 2.0, 6.0]])
    for op in ("var", "std"):
        got = getattr(qel, op)(x, axis=1).numpy()
        assert np.isnan(got[:5]).all() and got[5] == reference(op, x[5:], [1])[0]
    got = qel.mean(x, axis=1).numpy()
    assert np.isnan(got[0]) and got[1] == np.inf and got[3] == -np.inf and np.isnan(got[4])
    c = np.array([[1 + 1j, np.nan + 1j], [1 + 2j, complex(3, np.inf)], [np.inf + 1j, 1 + 1j]], np.complex128)
    m = qel.mean(c, axis=1).numpy()
    assert np.isnan(m[0].real) and m[0].imag == 1.0  # the parts stay apart
    assert m[1].real == 2.0 and m[1].imag == np.inf
    assert m[2].real == np.inf and m[2].imag == 1.0
    assert np.isnan(qel.var(c, axis=1).numpy()).all()
    # Both parts at +0.0 from -0.0 elements; a tiny negative real mean keeps its sign.
    z = qel.mean(np.array([-0.0 - 0.0j] * 3)).numpy()
    assert math.copysign(1, z.real) == 1 and math.copysign(1, z.imag) == 1
    t = qel.mean(np.array([-5e-324 + 0j, 0j, 0j])).numpy()
    assert math.copysign(1, t.real) == -1 and t.real == 0.0
    assert qel.mean(np.array([2.0**53, 1.0, -(2.0**53)], np.complex128)).numpy() == 0.0
    assert qel.mean(np.array([1, 1, 1, 0, 0, 0, 0, 0, 0, 0], np.complex128)).numpy().real == 0.3


def test_bool_bytes_and_half_nans():
    # Any non-zero bool byte is true (the decision for every kernel).
    b = np.array([2, 0, 1, 255], np.uint8).view(bool)
    assert qel.mean(b).numpy() == 0.75
    same_bits(qel.std(b).numpy(), qel.std(np.array([True, False, True, True])).numpy())
    # An f16 signalling NaN comes out of the mean as a quiet NaN.
    h = np.array([0x7D00, 0x3C00], np.uint16).view(np.float16)
    m = np.asarray(qel.mean(h).numpy())
    assert np.isnan(m) and int(m.view(np.uint64)) & 0x0008000000000000
    assert np.isnan(qel.var(h).numpy())
    inf = np.array([np.inf, 1.0], np.float16)
    assert qel.mean(inf).numpy() == np.inf and np.isnan(qel.mean(np.array([np.inf, -np.inf], np.float16)).numpy())


def test_a_variance_below_zero_is_inf():
    # The decision: where a deviation overflows, the plain Welford steps end with
    # m2 = -inf (var -inf, std NaN); the true variance is beyond f64, so +inf.
    for x in (np.array([1.7e308, -1.7e308]), np.array([-1e308 + 0j, 1e308 + 0j]),
              np.array([-1e308j, 1e308j])):
        assert qel.var(x).numpy() == np.inf
        assert qel.std(x).numpy() == np.inf
        assert qel.var(x, ddof=1).numpy() == np.inf


def test_complex_variance_symmetries():
    x = random_array(RNG, "complex128", (4, 33))
    base = qel.var(x, axis=1).numpy()
    same_bits(qel.var(np.conj(x), axis=1).numpy(), base)
    same_bits(qel.var(x.imag + 1j * x.real, axis=1).numpy(), base)
    # Purely real input: the variance of the real parts, bit for bit.
    same_bits(qel.var(x.real + 0j, axis=1).numpy(), qel.var(x.real, axis=1).numpy())
    same_bits(qel.std(0 + 1j * x.imag, axis=1).numpy(), qel.std(x.imag, axis=1).numpy())


# ---- windows, sub-regions, lazy sources ----------------------------------------

def test_window_order_examples():
    # One chunk holds the sub-box: row-major order, 0.375. Windows of 2 x 2
    # cut the second reduced axis: (0,0), (0,1), (1,0), (1,1), (0,2), ...,
    # 0.625. NumPy (pairwise) gives neither order's rounding.
    x = np.array([[1e16, 1, 1, 1], [-1e16, 1, 1, 1]])
    assert qel.mean(qel.compact(x, params={"block_shape": [2, 4], "read_size": 64})).numpy() == 0.375
    assert qel.mean(qel.compact(x, params={"block_shape": [2, 2], "read_size": 32})).numpy() == 0.625
    # The std of an (8, 8) i8 source in four 4 x 4 slabs follows the blocked order.
    y = RNG.integers(-128, 128, (8, 8), dtype=np.int8)
    blocked = np.concatenate([y[r:r + 4, c:c + 4].reshape(-1) for r in (0, 4) for c in (0, 4)])
    got = qel.std(qel.compact(y, params={"block_shape": [4, 4], "read_size": 16})).numpy()
    same_bits(got, ref_var(blocked[None, :], 0.0, True)[0])


@pytest.mark.parametrize("op", ["mean", "var", "std"])
@pytest.mark.parametrize("dtype", ["float32", "float64", "int16", "complex64", "uint64"])
def test_many_windows_equal_one_window(op, dtype):
    # One reduced axis cut into many slabs (and kept axes into several
    # windows): the same bits as one window, and as the one chain.
    x = random_array(RNG, dtype, (37, 300))
    if x.dtype.kind == "f":
        x = x * (10.0 ** RNG.integers(-6, 6, x.shape)).astype(x.dtype)
    kw = {} if op == "mean" else {"ddof": 1}
    f = getattr(qel, op)
    one = f(qel.compact(x, params={"block_shape": [37, 300], "read_size": 1 << 24}), axis=1, **kw).numpy()
    many = f(qel.compact(x, params={"block_shape": [8, 16], "read_size": 64}), axis=1, **kw).numpy()
    same_bits(many, one)
    same_bits(one, reference(op, x, [1], kw.get("ddof", 0.0)))
    # Sub-regions of the result equal the same elements of the whole read.
    r = f(qel.compact(x, params={"block_shape": [8, 16], "read_size": 64}), axis=1, **kw)
    same_bits(r[5:23], one[5:23])
    same_bits(r[36], one[36])
    # Along the first axis: the kept axis is innermost.
    one0 = f(qel.compact(x, params={"block_shape": [37, 300], "read_size": 1 << 24}), axis=0, **kw).numpy()
    c0 = qel.compact(x, params={"block_shape": [4, 32], "read_size": 128})
    same_bits(f(c0, axis=0, **kw).numpy(), one0)
    same_bits(f(c0, axis=0, **kw)[100:250], one0[100:250])


def test_lazy_sources():
    x = random_array(RNG, "float32", (6, 50, 4))
    c = qel.compact(x, params={"block_shape": [2, 8, 4], "read_size": 128})
    y = (x.astype(np.float64) * 2.0) + 1.0
    lazy = qel.add(qel.multiply(qel.astype(c, np.float64), 2.0), 1.0)
    for op in ("mean", "var", "std"):
        f = getattr(qel, op)
        got = f(lazy, axis=1)
        same_bits(got.numpy(), reference(op, y, [1]))
        same_bits(got[2:5, 1:3], reference(op, y, [1])[2:5, 1:3])
    # A statistic of a statistic, and a reduction over a broadcast view.
    m = qel.mean(c, axis=1)
    same_bits(qel.var(m, axis=0).numpy(), reference("var", reference("mean", x, [1]), [0]))
    b = qel.broadcast(qel.asarray(np.arange(5.0)[None, :]), (3, 5))
    same_bits(qel.std(b, axis=0).numpy(), np.zeros(5))

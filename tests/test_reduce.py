"""Reductions from Python: sum and product, their axis and keepdims handling,
their dtypes and their values against NumPy."""

import itertools

import numpy as np
import pytest

import qel
from helpers import random_array

RNG = np.random.default_rng(16)

SUM_DTYPES = {
    "bool": "uint64", "uint8": "uint64", "int8": "int64", "uint16": "uint64", "int16": "int64",
    "uint32": "uint64", "int32": "int64", "uint64": "uint64", "int64": "int64", "float16": "float64",
    "float32": "float64", "float64": "float64", "complex64": "complex128", "complex128": "complex128",
}


def sequential(x, axes, op):
    """The reduction as one chain per output element in plain row-major order
    over the reduced axes, in f64/complex128 (what qel does when one read
    window covers the reduced axes, as it does for these small arrays)."""
    x = np.asarray(x)
    axes = tuple(sorted(a % x.ndim for a in axes))
    kept = [a for a in range(x.ndim) if a not in axes]
    moved = np.transpose(x, kept + list(axes)).reshape([x.shape[a] for a in kept] + [-1])
    wide = np.complex128 if x.dtype.kind == "c" else np.float64
    moved = moved.astype(wide)
    if op == "sum":
        start = np.zeros(moved.shape[:-1] + (1,), wide)  # +0.0 first, as qel starts
        return np.add.accumulate(np.concatenate([start, moved], -1), axis=-1)[..., -1]
    if moved.shape[-1] == 0:
        return np.ones(moved.shape[:-1], wide)
    return np.multiply.accumulate(moved, axis=-1)[..., -1]


def reference(x, axes, op):
    """NumPy's result where the rules agree; the sequential chain for floats."""
    if x.dtype.kind in "fc":
        return sequential(x, axes, op)
    out = SUM_DTYPES[x.dtype.name]
    with np.errstate(over="ignore"):
        f = np.sum if op == "sum" else np.prod
        return f(x.astype(out), axis=tuple(axes))


@pytest.mark.parametrize("dtype", sorted(SUM_DTYPES))
@pytest.mark.parametrize("op", ["sum", "product"])
def test_output_dtypes(dtype, op):
    a = qel.asarray(random_array(RNG, dtype, (3, 2)))
    if op == "product" and dtype == "bool":
        with pytest.raises(RuntimeError, match=r"^Op product does not support operands with dtypes \[bool\]$"):
            qel.product(a)
        return
    r = getattr(qel, op)(a, axis=0)
    assert r.dtype == np.dtype(SUM_DTYPES[dtype])
    m = a.sum(0) if op == "sum" else a.prod(0)
    assert m.dtype == r.dtype and m.shape == r.shape == (2,)


SHAPES_AXES = [
    ((7,), None), ((7,), 0), ((7,), []),
    ((4, 5), None), ((4, 5), 0), ((4, 5), -1), ((4, 5), [1, 0]),
    ((3, 4, 5), 1), ((3, 4, 5), [2, 0]), ((3, 4, 5), (0, 1)),
    ((2, 3, 2, 3), [1, 3]), ((2, 3, 2, 3, 2), [0, 2, 4]), ((2, 3, 2, 3, 2), None),
]


@pytest.mark.parametrize("shape,axis", SHAPES_AXES)
@pytest.mark.parametrize("dtype", ["bool", "int8", "uint16", "int32", "uint64", "int64", "float16", "float32",
                                   "float64", "complex64", "complex128"])
@pytest.mark.parametrize("op", ["sum", "product"])
def test_values_against_numpy(shape, axis, dtype, op):
    if op == "product" and dtype == "bool":
        # NumPy multiplies bools as integers; qel refuses the product of bools.
        with pytest.raises(RuntimeError, match=r"^Op product does not support operands with dtypes \[bool\]$"):
            qel.product(qel.asarray(random_array(RNG, dtype, shape)), axis=axis)
        return
    x = random_array(RNG, dtype, shape)
    if op == "product" and dtype in ("float16", "float32", "float64", "complex64", "complex128"):
        x = (x / 100 + 1).astype(dtype)  # keep the products finite
    axes = list(range(x.ndim)) if axis is None else ([axis] if isinstance(axis, int) else list(axis))
    want = reference(x, axes, op)
    f = getattr(qel, op)
    for source in (qel.asarray(x), qel.compact(x, params={"block_shape": [2] * x.ndim})):
        got = f(source, axis=axis).numpy()
        assert got.dtype == want.dtype
        np.testing.assert_array_equal(got, want)
        if x.dtype.kind in "fc" and op == "sum":
            # NumPy sums pairwise, so only closeness is shared with it.
            np.testing.assert_allclose(got, np.sum(x.astype(want.dtype), axis=tuple(axes)), rtol=1e-9, atol=1e-9)


def test_sub_regions_and_lazy_source():
    x = random_array(RNG, "float32", (6, 40, 5))
    c = qel.compact(x, params={"block_shape": [2, 8, 5], "read_size": 256})
    full = qel.sum(c, axis=1).numpy()
    np.testing.assert_array_equal(full, sequential(x, [1], "sum"))
    r = qel.sum(c, axis=1)
    np.testing.assert_array_equal(r[2:5, 1:4], full[2:5, 1:4])
    np.testing.assert_array_equal(r[3], full[3])
    # A lazy source (a cast) is read window by window like any other.
    lazy = qel.astype(c, np.float64)
    np.testing.assert_array_equal(qel.sum(lazy, axis=1)[1:3], full[1:3])
    # A reduction of a reduction.
    np.testing.assert_array_equal(qel.sum(qel.sum(c, axis=1), axis=0).numpy(),
                                  sequential(full, [0], "sum"))


def test_window_order_examples():
    # Read windows of 2 x 2 over a 4 x 4 array: the chain runs window by
    # window, so 2^53 and -2^53 cancel before 1.0 is added. NumPy's
    # row-major/pairwise order loses the 1.0 (0.0): qel keeps its window
    # order.
    x = np.zeros((4, 4))
    x[0, 0], x[0, 2], x[1, 0] = 2.0**53, 1.0, -(2.0**53)
    c = qel.compact(x, params={"block_shape": [2, 2], "read_size": 32})
    assert qel.sum(c).numpy() == 1.0
    assert np.sum(x) == 0.0
    # With windows spanning whole rows the same data sum in row-major order.
    assert qel.sum(qel.compact(x, params={"block_shape": [4, 4], "read_size": 128})).numpy() == 0.0

    # A 4 x 100 source with 4 x 4 blocks and a budget of 16 elements: the
    # windows cut only the second axis and the chain runs tile by tile.
    y = (RNG.standard_normal((4, 100)) * 10.0 ** RNG.integers(-8, 8, (4, 100))).astype(np.float64)
    acc = 0.0
    for j in range(0, 100, 4):
        for v in y[:, j:j + 4].reshape(-1):
            acc += v
    c = qel.compact(y, params={"block_shape": [4, 4], "read_size": 128})
    assert qel.sum(c).numpy() == acc
    assert qel.sum(c).numpy() != sequential(y, [0, 1], "sum")  # the orders differ here

    # 300 elements read 100 at a time: one chain, 45150.
    z = np.arange(1, 301, dtype=np.float64)
    assert qel.sum(qel.compact(z, params={"block_shape": [100], "read_size": 800})).numpy() == 45150.0


def test_integer_wrapping_and_bools():
    big = np.array([2**63, 2**63, 5], dtype=np.uint64)
    assert qel.sum(big).numpy() == 5
    assert qel.sum(np.array([2**63 - 1, 1], dtype=np.int64)).numpy() == -(2**63)
    assert qel.product(np.full(9, -128, np.int8)).numpy() == -(2**63)
    assert qel.product(np.full(10, -128, np.int8)).numpy() == 0
    assert qel.product(np.full(9, 255, np.uint8)).numpy() == (255**9) % 2**64
    assert qel.product(np.full(3, 2**32 - 1, np.uint32)).numpy() == 3 * 2**32 - 1
    # A bool byte is true when non-zero: it counts 1 whatever its value.
    raw = np.array([2, 0, 255, 1], dtype=np.uint8).view(np.bool_)
    assert qel.sum(raw).numpy() == 3


@pytest.mark.parametrize("value,dtype", [(-128, np.int8), (127, np.int8), (255, np.uint8), (-32768, np.int16),
                                         (32767, np.int16), (65535, np.uint16), (-(2**31), np.int32)])
def test_long_integer_runs(value, dtype):
    # Runs far longer than the 32-bit partial sums of small integers cover.
    n = 200_003
    x = np.full(n, value, dtype)
    c = qel.compact(x, params={"block_shape": [n], "read_size": 1 << 22})
    assert int(qel.sum(c).numpy()) == value * n
    raw = np.full(n, 255, np.uint8).view(np.bool_)
    assert qel.sum(qel.compact(raw, params={"block_shape": [n], "read_size": 1 << 22})).numpy() == n


@pytest.mark.parametrize("values,dtype,op,want", [
    ([-0.0], np.float64, "sum", (0.0, False)),           # starts from +0.0
    ([-0.0, -0.0], np.float32, "sum", (0.0, False)),
    ([-0.0], np.float64, "product", (0.0, True)),        # starts from the element
    ([-0.0], np.float16, "product", (0.0, True)),
])
def test_signed_zero(values, dtype, op, want):
    got = getattr(qel, op)(np.array(values, dtype)).numpy()
    assert got == want[0] and bool(np.signbit(got)) == want[1]


def test_complex_product():
    def bits(z):
        return (float(z.real), bool(np.signbit(z.real)), float(z.imag), bool(np.signbit(z.imag)))

    # The chain starts from the first element, not from 1 x the first.
    assert bits(qel.product(np.array([np.inf + 0j])).numpy()) == (np.inf, False, 0.0, False)
    assert bits(qel.product(np.array([complex(-0.0, -1.0)])).numpy()) == (0.0, True, -1.0, True)
    assert bits(qel.product(np.array([complex(-0.0, -1.0)], np.complex64)).numpy()) == (0.0, True, -1.0, True)
    # Each product rounded on its own: (1e200+1e200i)^2 is (inf - inf) + inf i.
    z = qel.product(np.array([1e200 + 1e200j] * 2)).numpy()
    assert np.isnan(z.real) and z.imag == np.inf
    z = qel.product(np.array([1e300 + 0j, 1e300 + 0j, 0j])).numpy()
    assert np.isnan(z.real) and np.isnan(z.imag)
    np.testing.assert_array_equal(qel.product(np.array([1 + 2j, 3 - 1j, 0.5j])).numpy(),
                                  ((1 + 2j) * (3 - 1j)) * 0.5j)


@pytest.mark.parametrize("op,dtype,want", [
    ("sum", np.uint32, 0), ("sum", np.float32, 0.0), ("sum", np.complex64, 0j),
    ("product", np.int16, 1), ("product", np.float64, 1.0), ("product", np.complex128, 1 + 0j),
])
def test_empty_reduced_axis_gives_identity(op, dtype, want):
    x = np.zeros((5, 0, 2), dtype)
    r = getattr(qel, op)(x, axis=1)
    assert r.shape == (5, 2)
    np.testing.assert_array_equal(r.numpy(), np.full((5, 2), want, r.dtype))
    assert getattr(qel, op)(x).numpy() == want
    # An empty kept axis: nothing to read, nothing to write.
    assert getattr(qel, op)(x, axis=0).numpy().shape == (0, 2)


@pytest.mark.parametrize("axis,keepdims,shape", [
    (None, False, ()), (None, True, (1, 1, 1)), (1, True, (2, 1, 4)), ([2, 0], False, (3,)),
    ([2, 0], True, (1, 3, 1)), ((0, 2), True, (1, 3, 1)), ([], False, (2, 3, 4)), ([], True, (2, 3, 4)),
    (-1, False, (2, 3)), ((1,), False, (2, 4)),
])
def test_axis_and_keepdims_shapes(axis, keepdims, shape):
    x = random_array(RNG, "int16", (2, 3, 4))
    r = qel.sum(x, axis, keepdims=keepdims)
    assert r.shape == shape
    want = np.sum(x.astype(np.int64), axis=None if axis is None else tuple(np.atleast_1d(axis)), keepdims=keepdims)
    np.testing.assert_array_equal(r.numpy(), want)
    assert qel.asarray(x).sum(axis, keepdims=keepdims).shape == shape


def test_zero_d_input():
    assert qel.sum(5).shape == () and qel.sum(5).numpy() == 5
    assert qel.sum(5, keepdims=True).shape == ()
    with pytest.raises(ValueError, match=r"^axis 0 is out of bounds for array of dimension 0$"):
        qel.sum(5, axis=0)


@pytest.mark.parametrize("call,exc,message", [
    (lambda a: qel.sum(a, axis=2), ValueError, r"^axis 2 is out of bounds for array of dimension 2$"),
    (lambda a: qel.sum(a, axis=-3), ValueError, r"^axis -3 is out of bounds for array of dimension 2$"),
    (lambda a: qel.sum(a, axis=[1, 5]), ValueError, r"^axis 5 is out of bounds for array of dimension 2$"),
    (lambda a: qel.sum(a, axis=[5, 7]), ValueError, r"axis 5 is out"),
    (lambda a: qel.sum(a, axis=[0, 0]), RuntimeError, r"^duplicate axis 0$"),
    (lambda a: qel.product(a, axis=[0, -2]), RuntimeError, r"^duplicate axis 0$"),
    (lambda a: a.prod(axis=[1, -1]), RuntimeError, r"^duplicate axis 1$"),
    (lambda a: qel.sum(a, 0, True), TypeError, r"takes from 1 to 2 positional arguments"),
    (lambda a: qel.sum(a, keepdims=1), TypeError, r"keepdims"),
    (lambda a: a.sum(keepdims=1), TypeError, r"keepdims"),
    (lambda a: qel.sum(a, axis="0"), TypeError, r"axis"),
    (lambda a: qel.sum(a, axis=1.0), TypeError, r"axis"),
    (lambda a: qel.sum(a, axis=[[0]]), TypeError, r"axis"),
    (lambda a: qel.sum(a, axis=2**31), TypeError, r"axis"),
    (lambda a: qel.sum(a, axes=0), TypeError, r"unexpected keyword argument 'axes'"),
    (lambda a: qel.sum(), TypeError, r"missing 1 required positional argument"),
])
def test_argument_errors(call, exc, message):
    with pytest.raises(exc, match=message):
        call(qel.asarray(np.ones((2, 3))))


def test_accepted_argument_forms():
    a = qel.asarray(np.arange(6, dtype=np.int32).reshape(2, 3))
    for r in (qel.sum(a, 0, keepdims=True), qel.sum(array=a, axis=0, keepdims=np.bool_(True)),
              a.sum(0, keepdims=True)):
        np.testing.assert_array_equal(r.numpy(), [[3, 5, 7]])
    np.testing.assert_array_equal(qel.sum([[1, 2], [3, 4]], axis=1).numpy(), [3, 7])
    # NumPy integers serve as axes, alone or in a sequence.
    np.testing.assert_array_equal(a.sum(np.int64(-1)).numpy(), [3, 12])
    np.testing.assert_array_equal(a.sum((np.int32(0), 1)).numpy(), 15)


def test_struct_dtype_refused():
    x = np.zeros(3, dtype=[("a", "<i4"), ("b", "<f8")])
    for name in ("sum", "product"):
        with pytest.raises(RuntimeError, match=rf"^Op {name} does not support operands with dtypes \["):
            getattr(qel, name)(x)



def test_lazy_product_source():
    # sum(a * b) reads the product window by window; its values are those of
    # the materialised product.
    a, b = random_array(RNG, "float64", (30, 17)), random_array(RNG, "float64", (30, 17))
    ca = qel.compact(a, params={"block_shape": [8, 17], "read_size": 256})
    cb = qel.compact(b, params={"block_shape": [8, 17], "read_size": 256})
    prod = a * b
    for axis in (None, 0, 1):
        axes = [0, 1] if axis is None else [axis]
        got = qel.sum(qel.multiply(ca, cb), axis=axis).numpy()
        want = qel.sum(qel.compact(prod, params={"block_shape": [8, 17], "read_size": 256}), axis=axis).numpy()
        np.testing.assert_array_equal(got, want)
        np.testing.assert_allclose(got, np.sum(prod, axis=tuple(axes)), rtol=1e-12, atol=1e-9)


def test_blocks_longer_than_windows_keep_the_order():
    # Many outer windows along the reduced axis and blocks spanning several
    # read windows along the kept one: one chain per row, in column order.
    x = random_array(RNG, "float64", (64, 200)) * 10.0 ** RNG.integers(-6, 6, (64, 200))
    c = qel.compact(x, params={"block_shape": [32, 200], "read_size": 256})
    np.testing.assert_array_equal(qel.sum(c, axis=1).numpy(), sequential(x, [1], "sum"))
    np.testing.assert_array_equal(qel.sum(c, axis=1)[5:40], sequential(x[5:40], [1], "sum"))


TINY16 = np.array([1], np.uint16).view(np.float16)[0]  # the smallest f16 subnormal


@pytest.mark.parametrize("values,dtype,want", [
    ([300, 300], np.float16, 90000.0),             # not bounded by the f16 range
    ([65504], np.float16, 65504.0),
    ([TINY16], np.float16, 5.960464477539063e-08),
    ([TINY16] * 44, np.float16, 2.0**-1056),       # a subnormal f64
    ([TINY16] * 45, np.float16, 0.0),
    ([1e308, 10.0, 0.1], np.float64, np.inf),      # strictly left to right
    ([1e308, 0.1, 10.0], np.float64, 1e308 * 0.1 * 10.0),
    ([3e38, 3e38], np.float32, float(np.float32(3e38)) ** 2),  # in f64, never rounded to f32
    ([2.0, np.inf, 0.0], np.float64, np.nan),
])
def test_float_products(values, dtype, want):
    got = qel.product(np.array(values, dtype)).numpy()
    assert got.dtype == np.float64
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("view", [lambda x: x, lambda x: x.T, lambda x: x[:, ::3], lambda x: x[5:40, 7:90]])
@pytest.mark.parametrize("axis", [None, 0, 1])
def test_numpy_views_in_place_or_copied(view, axis):
    # A C-contiguous NumPy source is folded in place; other layouts are read
    # window by window. Both meet the same elements in the same order.
    x = view(random_array(RNG, "float64", (64, 96)))
    axes = [0, 1] if axis is None else [axis]
    np.testing.assert_array_equal(qel.sum(x, axis=axis).numpy(), sequential(x, axes, "sum"))
    np.testing.assert_array_equal(qel.sum(np.ascontiguousarray(x), axis=axis).numpy(), sequential(x, axes, "sum"))

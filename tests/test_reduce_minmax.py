"""min, max, all, any, argmin and argmax from Python.

Values are compared with NumPy where the rules agree: integers of every width,
floats without NaN, bool, and all/any over every dtype. Where this library's
rules deliberately differ from NumPy, the test says so and checks the
library's own value: NaN results are the canonical quiet NaN (a lone NaN is
returned bit for bit), f32/f64 min/max order -0 below +0, f16 keeps the zero
met first, and argmin/argmax never pick a NaN unless it is the first element.
"""
import zlib

import numpy as np
import pytest

import qel

INTS = [np.uint8, np.int8, np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64]
FLOATS = [np.float16, np.float32, np.float64]
ORDERED = [np.bool_, *INTS, *FLOATS]
EVERY = [*ORDERED, np.complex64, np.complex128]

VALUE_OPS = {"min": np.min, "max": np.max}
ARG_OPS = {"argmin": np.argmin, "argmax": np.argmax}
LOGIC_OPS = {"all": np.all, "any": np.any}


def data(rng, dtype, shape):
    dtype = np.dtype(dtype)
    if dtype.kind == "b":
        return rng.integers(0, 2, size=shape).astype(bool)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        # Few distinct values so ties are common, and the type's extremes.
        out = rng.integers(-3, 4, size=shape).astype(np.int64)
        out = np.clip(out, info.min, None).astype(dtype)
        flat = out.reshape(-1)
        if flat.size > 2:
            flat[rng.integers(flat.size)] = info.min
            flat[rng.integers(flat.size)] = info.max
        return out
    if dtype.kind == "f":
        return (rng.integers(-20, 20, size=shape) / 4).astype(dtype)
    return (rng.integers(-3, 3, size=shape) + 1j * rng.integers(-3, 3, size=shape)).astype(dtype)


def sources(a):
    """The same values as a plain array, compressed in small blocks, and as a
    lazy cast over compressed blocks (exact: the values are small integers or
    quarters, and the type's extremes saturate back to themselves)."""
    small = {"block_shape": [2] * a.ndim, "read_size": 64}
    yield "plain", qel.asarray(a)
    yield "compressed", qel.compact(a, params=small)
    yield "lazy", qel.astype(qel.compact(a.astype(np.float64), params=small), a.dtype)


def bits(x):
    x = np.asarray(x)
    return x.view({2: np.uint16, 4: np.uint32, 8: np.uint64}[x.dtype.itemsize])


# ---- dtypes and refusals ----------------------------------------------------

@pytest.mark.parametrize("dtype", EVERY)
def test_result_dtypes(dtype):
    a = qel.asarray(np.zeros((2, 3), dtype=dtype))
    assert qel.all(a).dtype == np.bool_
    assert qel.any(a, axis=0).dtype == np.bool_
    if np.dtype(dtype).kind == "c":
        for name in ["min", "max", "argmin", "argmax"]:
            with pytest.raises(RuntimeError) as e:
                getattr(qel, name)(a, axis=0)
            short = {np.complex64: "Complex<f32>", np.complex128: "Complex<f64>"}[dtype]
            assert str(e.value) == f"Op {name} does not support operands with dtypes [{short}]"
        return
    assert qel.min(a).dtype == dtype
    assert qel.max(a, axis=1).dtype == dtype
    assert qel.argmin(a, axis=0).dtype == np.uint64
    assert qel.argmax(a, axis=1).dtype == np.uint64


@pytest.mark.parametrize("name", ["min", "max", "argmin", "argmax"])
def test_empty_reduced_axis_is_refused(name):
    a = qel.asarray(np.zeros((0, 3), dtype=np.int32))
    with pytest.raises(RuntimeError, match="^reduction on empty dimension not supported$"):
        getattr(qel, name)(a, axis=0)
    # an empty kept axis is fine: nothing to compute
    assert getattr(qel, name)(a, axis=1).numpy().shape == (0,)


@pytest.mark.parametrize("dtype", [np.bool_, np.int8, np.float32, np.complex128])
def test_all_any_of_empty_axes_are_the_identities(dtype):
    a = np.zeros((0, 3), dtype=dtype)
    for name, ref in LOGIC_OPS.items():
        got = getattr(qel, name)(qel.asarray(a), axis=0).numpy()
        np.testing.assert_array_equal(got, ref(a, axis=0))
    assert qel.all(qel.asarray(a)).numpy() == np.True_
    assert qel.any(qel.asarray(a)).numpy() == np.False_


def test_argmin_argmax_axis_rules():
    a2 = qel.asarray(np.arange(6, dtype=np.int32).reshape(2, 3))
    for name in ARG_OPS:
        f = getattr(qel, name)
        for arr in [a2, qel.asarray(np.int32(5))]:
            with pytest.raises(ValueError, match="^axis must be specified for arrays with ndim != 1$"):
                f(arr)
        with pytest.raises(TypeError, match="axis"):
            f(a2, axis=[0])
        with pytest.raises(ValueError):
            f(a2, axis=2)
        one = f(qel.asarray(np.array([3, 1, 2], dtype=np.int8)))
        assert one.shape == ()
        assert f(qel.asarray(np.array([3, 1, 2])), keepdims=True).shape == (1,)
        assert f(a2, axis=-1, keepdims=True).shape == (2, 1)
        assert f(a2, axis=0, keepdims=True).shape == (1, 3)
        assert getattr(a2, name)(axis=1).shape == (2,)


@pytest.mark.parametrize("name", ["min", "max", "all", "any"])
def test_multi_axis_rules(name):
    a = np.arange(24, dtype=np.int16).reshape(2, 3, 4)
    f = getattr(qel, name)
    ref = {**VALUE_OPS, **LOGIC_OPS}[name]
    assert f(a).shape == ()
    assert f(a, keepdims=True).shape == (1, 1, 1)
    assert f(a, axis=[2, 0], keepdims=True).shape == (1, 3, 1)
    np.testing.assert_array_equal(f(a, axis=(2, 0)).numpy(), ref(a, axis=(2, 0)))
    np.testing.assert_array_equal(f(a, axis=[]).numpy(), ref(a, axis=()))
    np.testing.assert_array_equal(getattr(qel.asarray(a), name)(axis=-1).numpy(), ref(a, axis=-1))
    with pytest.raises(RuntimeError, match="^duplicate axis 0$"):
        f(a, axis=[0, -3])
    with pytest.raises(TypeError, match="keepdims"):
        f(a, keepdims=1)


# ---- values against NumPy ---------------------------------------------------

@pytest.mark.parametrize("dtype", ORDERED)
@pytest.mark.parametrize("shape,axes", [
    ((37,), [None, 0]),
    ((5, 33), [None, 0, 1]),
    ((3, 4, 70), [None, 0, 1, 2, (0, 2), (1, 2)]),
])
def test_values_equal_numpy(dtype, shape, axes):
    rng = np.random.default_rng(zlib.crc32(f"{np.dtype(dtype).str}{shape}".encode()))
    a = data(rng, dtype, shape)
    for where, src in sources(a):
        for axis in axes:
            for name, ref in {**VALUE_OPS, **LOGIC_OPS}.items():
                got = getattr(qel, name)(src, axis=axis).numpy()
                want = ref(a, axis=axis)
                np.testing.assert_array_equal(got, want, err_msg=f"{name} {where} axis={axis}")
                assert got.dtype == want.dtype
            if axis is None and a.ndim != 1 or isinstance(axis, tuple):
                continue
            for name, ref in ARG_OPS.items():
                got = getattr(qel, name)(src, axis=axis).numpy()
                np.testing.assert_array_equal(got, ref(a, axis=axis if axis is not None else 0),
                                              err_msg=f"{name} {where} axis={axis}")


@pytest.mark.parametrize("dtype", [np.int8, np.uint16, np.float32, np.float64, np.bool_])
def test_sub_regions_of_the_result(dtype):
    rng = np.random.default_rng(5)
    a = data(rng, dtype, (9, 50, 6))
    src = qel.compact(a, params={"block_shape": [4, 8, 3], "read_size": 256})
    for name, ref in {**VALUE_OPS, **LOGIC_OPS}.items():
        r = getattr(qel, name)(src, axis=1)
        np.testing.assert_array_equal(r[2:7, 1:5], ref(a, axis=1)[2:7, 1:5], err_msg=name)
        np.testing.assert_array_equal(r[3], ref(a, axis=1)[3], err_msg=name)
        assert r[4:4].shape == (0, 6)
    for name, ref in ARG_OPS.items():
        r = getattr(qel, name)(src, axis=1)
        np.testing.assert_array_equal(r[2:7, 1:5], ref(a, axis=1)[2:7, 1:5], err_msg=name)


@pytest.mark.parametrize("read_size", [1, 16, 100, 1 << 20])
@pytest.mark.parametrize("block", [[1, 8], [3, 5], [8, 64]])
def test_windows_do_not_change_results(read_size, block):
    rng = np.random.default_rng(7)
    a = data(rng, np.int32, (8, 300))
    src = qel.compact(a, params={"block_shape": block, "read_size": read_size})
    for axis in [0, 1]:
        for name, ref in {**VALUE_OPS, **ARG_OPS}.items():
            np.testing.assert_array_equal(getattr(qel, name)(src, axis=axis).numpy(), ref(a, axis=axis))


@pytest.mark.parametrize("dtype", EVERY)
def test_all_any_of_every_dtype(dtype):
    rng = np.random.default_rng(3)
    a = data(rng, dtype, (4, 130))
    a[1] = 0
    a[2] = 1
    for axis in [None, 0, 1]:
        for name, ref in LOGIC_OPS.items():
            got = getattr(qel, name)(qel.asarray(a), axis=axis).numpy()
            np.testing.assert_array_equal(got, ref(a, axis=axis))


def test_nan_counts_as_true_in_all_and_any():
    a = np.array([[np.nan, 0.0], [np.nan, np.nan]], dtype=np.float32)
    np.testing.assert_array_equal(qel.all(a, axis=1).numpy(), [False, True])
    np.testing.assert_array_equal(qel.any(a, axis=0).numpy(), [True, True])


# ---- the cases where the rules are this library's own -----------------------

def test_bool_bytes_are_true_when_non_zero():
    # Bytes 2 and 4 count as true: any non-zero byte is true, so a reading of
    # the lowest bit alone (2 and 4 false) fails here.
    raw = np.array([[1, 2, 4], [0, 2, 0], [3, 255, 1]], dtype=np.uint8).view(np.bool_)
    a = qel.asarray(raw)
    truth = raw.view(np.uint8) != 0
    for name, ref in {**VALUE_OPS, **LOGIC_OPS}.items():
        for axis in [0, 1]:
            got = getattr(qel, name)(a, axis=axis).numpy()
            np.testing.assert_array_equal(got.view(np.uint8), ref(truth, axis=axis).view(np.uint8))
    for name, ref in ARG_OPS.items():
        for axis in [0, 1]:
            np.testing.assert_array_equal(getattr(qel, name)(a, axis=axis).numpy(), ref(truth, axis=axis))


def test_min_max_nan_is_the_canonical_nan():
    # NumPy also gives NaN, but passes some NaN's bits through; here any NaN
    # among two or more elements gives the canonical quiet NaN, and a lone NaN
    # comes back bit for bit.
    canon = {np.float16: 0x7E00, np.float32: 0x7FC00000, np.float64: 0x7FF8000000000000}
    odd = {np.float16: [0xFE01, 0x7C01], np.float32: [0xFFC00001, 0x7F800001],
           np.float64: [0xFFF8000000000001, 0x7FF0000000000001]}
    for dtype, c in canon.items():
        u = bits(np.zeros(1, dtype)).dtype
        for nan in odd[dtype]:
            col = np.array([[nan], [np.array(1.5, dtype).view(u)], [np.array(-2, dtype).view(u)]], dtype=u)
            for order in [[0, 1, 2], [1, 0, 2], [1, 2, 0]]:
                a = col[order].view(dtype)
                for src in [qel.asarray(a), qel.compact(a, params={"block_shape": [1, 1], "read_size": 1})]:
                    for name in VALUE_OPS:
                        assert bits(getattr(qel, name)(src, axis=0).numpy())[0] == c
                        # one element per output: the NaN's own bits
                        np.testing.assert_array_equal(bits(getattr(qel, name)(src, axis=1).numpy()),
                                                      bits(a[:, 0]))


def test_min_max_signed_zeros():
    # NumPy returns whichever zero its loop meets; here f32/f64 min is -0 and
    # max is +0 whenever both are present, and f16 keeps the first zero.
    z = [(0.0, -0.0), (-0.0, 0.0), (5.0, 0.0, -0.0), (-1.0, -0.0, 0.0), (-1.0, 0.0, -0.0)]
    want = {
        np.float32: {"min": [-0.0, -0.0, -0.0, -1.0, -1.0], "max": [0.0, 0.0, 5.0, 0.0, 0.0]},
        np.float16: {"min": [0.0, -0.0, 0.0, -1.0, -1.0], "max": [0.0, -0.0, 5.0, -0.0, 0.0]},
    }
    want[np.float64] = want[np.float32]
    for dtype, by_op in want.items():
        for name, values in by_op.items():
            for xs, w in zip(z, values):
                got = getattr(qel, name)(np.array(xs, dtype=dtype)).numpy()
                assert bits(got) == bits(np.array(w, dtype=dtype)), (dtype, name, xs)


def test_f16_zero_tie_follows_the_walk_across_windows():
    # The first zero met decides, also when the zeros sit in different read
    # windows: +0 in the first block, -0 in a later one.
    a = np.full((40,), 1.0, dtype=np.float16)
    a[3] = 0.0
    a[35] = -0.0
    for params in [None, {"block_shape": [8], "read_size": 16}]:
        src = qel.asarray(a) if params is None else qel.compact(a, params=params)
        assert bits(qel.min(src).numpy()) == 0x0000
        b = -a
        src = qel.asarray(b) if params is None else qel.compact(b, params=params)
        assert bits(qel.max(src).numpy()) == 0x8000


def test_argmin_argmax_nan_rules():
    # NumPy returns the first NaN's position; here a NaN never displaces the
    # running best, and wins only at position 0 (so min can be NaN while
    # argmin points at a number).
    nan = np.nan
    rows = [
        ([nan, 1.0, 0.5], 0, 0),
        ([1.0, nan, 0.5], 2, 0),
        ([1.0, nan, 2.0], 0, 2),
        ([nan, -np.inf, np.inf], 0, 0),
        ([-0.0, 0.0], 0, 0),
        ([0.0, -0.0], 0, 0),
        ([-1.0, -0.0, 0.0], 0, 1),
        ([1.0, np.inf, np.inf], 0, 1),
    ]
    for dtype in FLOATS:
        for xs, amin, amax in rows:
            a = qel.asarray(np.array(xs, dtype=dtype))
            assert qel.argmin(a).numpy() == amin, (dtype, xs)
            assert qel.argmax(a).numpy() == amax, (dtype, xs)
    a = np.array([1.0, nan, 0.5], dtype=np.float64)
    assert np.isnan(qel.min(a).numpy()) and qel.argmin(a).numpy() == 2


def test_argmin_absolute_positions_over_windows():
    # (3, 40) with blocks [1, 8] and a small read size: the reduced axis comes
    # in chunks, and positions count from the start of the axis, also for a
    # sub-region of the result.
    a = np.full((3, 40), 10, dtype=np.int32)
    a[0, 3] = a[0, 20] = a[0, 35] = -1   # first minimum at 3, ties later
    a[1, 17] = -5                        # first met in the third chunk
    a[2, 39] = -7                        # the very last position
    a[2, 38] = -7 + 1
    src = qel.compact(a, params={"block_shape": [1, 8], "read_size": 32})
    r = qel.argmin(src, axis=1)
    np.testing.assert_array_equal(r.numpy(), [3, 17, 39])
    np.testing.assert_array_equal(r[1:3], [17, 39])
    np.testing.assert_array_equal(r[1:2], [17])
    neg = qel.compact(-a, params={"block_shape": [1, 8], "read_size": 32})
    np.testing.assert_array_equal(qel.argmax(neg, axis=1)[1:], [17, 39])
    # a NaN at position 0 stays the answer after later chunks
    f = np.arange(40, dtype=np.float64)[::-1].copy().reshape(1, 40)
    f[0, 0] = np.nan
    srcf = qel.compact(f, params={"block_shape": [1, 8], "read_size": 32})
    assert qel.argmin(srcf, axis=1).numpy()[0] == 0
    assert qel.argmax(srcf, axis=1).numpy()[0] == 0


@pytest.mark.parametrize("n", [1, 15, 16, 17, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 300])
def test_lengths_around_the_lanes(n):
    # the extreme first, last, and in the middle, for 1-, 2-, 4- and 8-byte types
    rng = np.random.default_rng(n)
    for dtype in [np.uint8, np.int16, np.float16, np.int32, np.float32, np.uint64, np.float64]:
        for at in sorted({0, n // 2, n - 1}):
            a = data(rng, dtype, (n,))
            if np.dtype(dtype).kind == "f":
                a = np.abs(a).astype(dtype)
                a[at] = 100
            else:
                a = (a % 50).astype(dtype)
                a[at] = 60
            for name, ref in {**VALUE_OPS, **ARG_OPS}.items():
                got = getattr(qel, name)(a).numpy()
                np.testing.assert_array_equal(got, ref(a), err_msg=f"{name} {dtype} n={n} at={at}")

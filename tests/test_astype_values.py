"""Values of every cast `astype` admits, on inputs chosen to hit the edges.

NumPy is the oracle wherever it agrees with qel's rules. qel's rules differ in
three places, where the expected values are stated here instead:
- float to integer casts truncate and saturate at the target's bounds, and NaN
  gives 0 (NumPy leaves out-of-range values undefined);
- f64 to f16 rounds to f32 first and then to f16 (NumPy rounds once);
- complex values cast only to complex types and bool.
"""

import math
import re
import struct

import numpy as np
import pytest

import qel

KINDS = [
    np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
    np.float16, np.float32, np.float64, np.complex64, np.complex128,
]
KINDS = [np.dtype(k) for k in KINDS]
NAMES = {
    "b": "bool", "i1": "i8", "i2": "i16", "i4": "i32", "i8": "i64", "u1": "u8", "u2": "u16", "u4": "u32",
    "u8": "u64", "f2": "f16", "f4": "f32", "f8": "f64", "c8": "Complex<f32>", "c16": "Complex<f64>",
}


def name(dt):
    return NAMES[dt.kind + ("" if dt.kind == "b" else str(dt.itemsize))]


def admitted(src, dst):
    return src.kind != "c" or dst.kind in "cb"


PAIRS = [(s, d) for s in KINDS for d in KINDS if s != d]
ADMITTED = [(s, d) for s, d in PAIRS if admitted(s, d)]
REFUSED = [(s, d) for s, d in PAIRS if not admitted(s, d)]

FLOAT_EDGES = [
    0.0, -0.0, 0.5, -0.5, -0.9, 0.999, 1.0, -1.0, 1.5, -1.5, 2.5, -2.9, 127.9, 128.0, 128.5, -128.5, -128.9,
    -129.0, 255.9, 256.0, 300.7, 32767.9, 32768.0, -32768.9, -32769.0, 2049.0, 2051.0, 4098.0, 4099.0,
    65504.0, 65519.998046875, 65520.0, 65535.9, 65536.0, 70000.0, -40000.0, 2.0**31 - 128, 2.0**31,
    -2.0**31, -2.0**31 - 1, 2.0**32 - 256, 2.0**32, 4294967295.9, 2.0**63 - 1024, 2.0**63, -2.0**63,
    -2.0**63 - 2048, 2.0**64 - 2048, 2.0**64, 1e300, -1e300, math.inf, -math.inf, math.nan, -math.nan,
    5e-324, -5e-324, 1e-40, 0.1, 1 + 2.0**-11 + 2.0**-40, 2.0**-25 + 2.0**-60, 2.0**-24, 2.0**-25,
    1.5 * 2.0**-25, 3.4028235677973366e38,
]
INT_EDGES = [
    0, 1, -1, 2, 127, 128, -128, -129, 255, 256, 2049, 2051, 4098, 4099, 32767, 32768, -32768, 65504, 65519,
    65520, 65535, 65536, 16777217, 2**31 - 1, 2**31, -2**31, 2**32 - 1, 2**32 + 5, 2**53 + 1, 2**53 + 3,
    2**54 + 2**30 + 1, 2**62 + 2**38 + 1, 2**63 - 1, 2**63, -2**63, 2**64 - 1,
]
COMPLEX_EDGES = [
    complex(0.0, 0.0), complex(0.0, -0.0), complex(-0.0, 0.0), complex(1.5, -2.25), complex(math.nan, 0.0),
    complex(0.0, math.nan), complex(math.inf, 1.0), complex(1e300, 1e-300), complex(0.1, -0.1),
    complex(0.0, 1e-45), complex(-1.0, 0.0), complex(-0.0, -0.0),
]


def edge_array(dt, n=300):
    """The edge values of kind dt, repeated to n elements so that full lanes and the tail both meet them."""
    with np.errstate(over="ignore", invalid="ignore"):
        if dt.kind == "b":
            base = np.array([False, True, True, False, True], dtype=dt)
        elif dt.kind in "iu":
            info = np.iinfo(dt)
            base = np.array([v for v in INT_EDGES + [info.min, info.max] if info.min <= v <= info.max], dtype=dt)
        elif dt.kind == "f":
            base = np.array(FLOAT_EDGES, dtype=np.float64).astype(dt)
        else:
            base = np.array(COMPLEX_EDGES, dtype=np.complex128).astype(dt)
    return np.resize(base, n)


def saturated(x, dst):
    """float to integer: NaN gives 0, anything else truncates and saturates."""
    info = np.iinfo(dst)
    out = []
    for v in x.astype(np.float64).ravel().tolist():
        if math.isnan(v):
            out.append(0)
        elif math.isinf(v):
            out.append(info.max if v > 0 else info.min)
        else:
            out.append(min(max(math.trunc(v), info.min), info.max))
    return np.array(out, dtype=dst).reshape(x.shape)


def expected(x, dst):
    """The rule of the cast of x to dst."""
    src = x.dtype
    if src.kind == "f" and dst.kind in "iu":
        return saturated(x, dst)
    with np.errstate(over="ignore", invalid="ignore"):
        if src == np.float64 and dst == np.float16:
            return x.astype(np.float32).astype(np.float16)
        return x.astype(dst)


def assert_same(got, want):
    assert got.dtype == want.dtype
    assert got.shape == want.shape
    if want.dtype.kind in "fc":
        parts = (lambda a: [a.real, a.imag]) if want.dtype.kind == "c" else (lambda a: [a])
        for g, w in zip(parts(got), parts(want)):
            nan = np.isnan(w)
            np.testing.assert_array_equal(np.isnan(g), nan)
            np.testing.assert_array_equal(g[~nan], w[~nan])
            # Zeros keep their sign.
            np.testing.assert_array_equal(np.signbit(g[~nan]), np.signbit(w[~nan]))
    else:
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("src,dst", ADMITTED, ids=lambda d: name(d))
def test_admitted_pairs(src, dst):
    x = edge_array(src)
    got = qel.astype(x, dst).numpy()
    assert_same(got, expected(x, dst))
    # Where the value is inside the target's range NumPy agrees too.
    if src.kind == "f" and dst.kind in "iu":
        info = np.iinfo(dst)
        with np.errstate(invalid="ignore"):
            wide = x.astype(np.float64)
            ok = np.isfinite(wide) & (wide > info.min - 1) & (wide < info.max + 1.0) & (np.abs(wide) < 2.0**63)
            np.testing.assert_array_equal(got[ok], x[ok].astype(dst))


@pytest.mark.parametrize("src,dst", REFUSED, ids=lambda d: name(d))
def test_complex_to_real_is_refused(src, dst):
    x = edge_array(src, 4)
    message = f"Unsupported cast from {name(src)} to {name(dst)}"
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        qel.astype(x, dst)


def f16_bits(values, src=np.float64):
    return qel.astype(np.array(values, dtype=src), np.float16).numpy().view(np.uint16).tolist()


def test_float_to_integer_saturates_where_numpy_does_not():
    x = np.array([math.nan, -math.nan, math.inf, -math.inf, 300.7, -0.9, -1.5, 1e300, -1e300], dtype=np.float64)
    assert qel.astype(x, np.uint8).numpy().tolist() == [0, 0, 255, 0, 255, 0, 0, 255, 0]
    assert qel.astype(x, np.int8).numpy().tolist() == [0, 0, 127, -128, 127, 0, -1, 127, -128]
    assert qel.astype(x, np.int32).numpy().tolist() == [0, 0, 2**31 - 1, -2**31, 300, 0, -1, 2**31 - 1, -2**31]
    assert qel.astype(x, np.uint64).numpy().tolist() == [0, 0, 2**64 - 1, 0, 300, 0, 0, 2**64 - 1, 0]
    assert qel.astype(x, np.int64).numpy().tolist() == [0, 0, 2**63 - 1, -2**63, 300, 0, -1, 2**63 - 1, -2**63]
    # Bounds of the wide targets: the largest source value below 2^w converts
    # exactly, 2^w itself saturates.
    assert qel.astype(np.array([2.0**63 - 1024, 2.0**63]), np.int64).numpy().tolist() == [2**63 - 1024, 2**63 - 1]
    assert qel.astype(np.array([2.0**64 - 2048, 2.0**64]), np.uint64).numpy().tolist() == [2**64 - 2048, 2**64 - 1]
    f32 = np.array([2.0**31 - 128, 2.0**31, 2.0**32 - 256, 2.0**32], dtype=np.float32)
    assert qel.astype(f32, np.int32).numpy().tolist() == [2**31 - 128, 2**31 - 1, 2**31 - 1, 2**31 - 1]
    assert qel.astype(f32, np.uint32).numpy().tolist() == [2**31 - 128, 2**31, 2**32 - 256, 2**32 - 1]
    h = np.array([65504, -65504, math.inf, -math.inf, math.nan, 255.875, -0.5], dtype=np.float16)
    assert qel.astype(h, np.uint8).numpy().tolist() == [255, 0, 255, 0, 0, 255, 0]
    assert qel.astype(h, np.int16).numpy().tolist() == [32767, -32768, 32767, -32768, 0, 255, 0]
    assert qel.astype(h, np.uint16).numpy().tolist() == [65504, 0, 65535, 0, 0, 255, 0]


def test_half_precision_rounding():
    # Ties go to even, once from integers and f32.
    assert f16_bits([2049, 2051, 4098, 4099, 65519, 65520], np.int32) == [0x6800, 0x6802, 0x6C00, 0x6C01, 0x7BFF, 0x7C00]
    assert f16_bits([2.0**-24, 2.0**-25, 1.5 * 2.0**-25, -(2.0**-26), 65519.99609375, 65520.0], np.float32) == [
        0x0001, 0x0000, 0x0001, 0x8000, 0x7BFF, 0x7C00]
    # f64 rounds to f32 first: these differ from a single rounding (NumPy).
    twice = [1 + 2.0**-11 + 2.0**-40, 65519.998046875, 2.0**-25 + 2.0**-60]
    assert f16_bits(twice) == [0x3C00, 0x7C00, 0x0000]
    assert np.array(twice).astype(np.float16).view(np.uint16).tolist() == [0x3C01, 0x7BFF, 0x0001]
    assert f16_bits([65519.998046874, 0.1]) == [0x7BFF, 0x2E66]
    nan = struct.unpack("<3d", struct.pack("<3Q", 0x7FF0000000000001, 0xFFF8000000000000, 0x7FF4000000000000))
    assert f16_bits(nan) == [0x7E00, 0xFE00, 0x7F00]


def test_integers_round_once_to_single_precision():
    v = 2**62 + 2**38 + 1
    assert qel.astype(np.array([v], dtype=np.int64), np.float32).numpy().tolist() == [2.0**62 + 2**39]
    assert qel.astype(np.array([v], dtype=np.uint64), np.float64).numpy().tolist() == [2.0**62 + 2**38]
    w = 2**54 + 2**30 + 1
    assert qel.astype(np.array([w], dtype=np.uint64), np.complex64).numpy().tolist() == [complex(18014400656965632.0, 0)]
    assert qel.astype(np.array([2**64 - 1], dtype=np.uint64), np.float32).numpy().tolist() == [2.0**64]


def test_everything_to_bool():
    for src in KINDS:
        if src.kind == "b":
            continue
        x = edge_array(src)
        got = qel.astype(x, np.bool_).numpy()
        np.testing.assert_array_equal(got, x.astype(np.bool_))
        assert set(got.view(np.uint8).tolist()) <= {0, 1}
    assert qel.astype(np.array([0.0, -0.0, math.nan, 5e-324]), np.bool_).numpy().tolist() == [False, False, True, True]
    c = np.array([complex(0.0, -0.0), complex(-0.0, 0.0), complex(0.0, math.nan), complex(0.0, 1e-45)], np.complex64)
    assert qel.astype(c, np.bool_).numpy().tolist() == [False, False, True, True]


def test_same_dtype_is_the_same_values():
    x = edge_array(np.dtype(np.float32))
    assert_same(qel.astype(x, np.float32).numpy(), x)


@pytest.mark.parametrize("dst", [k for k in KINDS if k != np.float64], ids=name)
def test_regions_of_a_compressed_source(dst):
    rng = np.random.default_rng(3)
    shape = (37, 23)
    data = rng.standard_normal(shape) * 1e3
    specials = np.resize(np.array(FLOAT_EDGES), data.size).reshape(shape)
    data = np.where(rng.integers(0, 3, shape) == 0, specials, data)
    c = qel.compact(data, params={"block_shape": [8, 5], "block_shape_tag": ["fixed", "fixed"]})
    cast = qel.astype(c, dst)
    whole = cast.numpy()
    assert_same(whole, expected(data, dst))
    for index in [(slice(3, 20), slice(4, 19)), (slice(7, 9),), (36, slice(22, 23)), (slice(5, 5), slice(1, 3)),
                  (slice(1, 37), 17), (0, 0), (slice(None), slice(9, 16))]:
        assert_same(cast[index], whole[index])

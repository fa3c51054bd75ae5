"""One-operand functions: the dtypes their dispatch tables give, their
errors, and their values. Values are compared with NumPy where NumPy has the
same rule, with the C library's own single- and double-precision functions
(through ctypes) for exp, log and the trigonometric functions, and with this
library's own rules where they deliberately differ from NumPy (each such test
says so)."""

import ctypes
import ctypes.util
import math
import operator

import numpy as np
import pytest

import qel

FLOATS = [np.float16, np.float32, np.float64]
UNSIGNED = [np.uint8, np.uint16, np.uint32, np.uint64]
SIGNED = [np.int8, np.int16, np.int32, np.int64]

FLOAT_ONLY = ["sqrt", "exp", "log", "sin", "cos", "tan", "asin", "acos", "atan"]
ROUNDING = ["floor", "ceil", "round"]
CLASS_TESTS = ["is_nan", "is_finite", "is_infinite"]


def bits(a):
    a = np.asarray(a)
    return a.view({2: np.uint16, 4: np.uint32, 8: np.uint64}[a.dtype.itemsize])


def f16(*patterns):
    return np.array(patterns, dtype=np.uint16).view(np.float16)


def compressed(x, block=16):
    """The same values behind compressed blocks, read window by window."""
    x = np.asarray(x)
    return qel.compact(x, params={"block_shape": [block] * x.ndim, "block_shape_tag": ["fixed"] * x.ndim})


# ---- which entry an argument reaches ------------------------------------

# The argument table of the unary functions: the output dtype, or None for
# the no-entry error.
ENTRY_TABLE = {
    # arg: (float-only, rounding, sign, negative, absolute, square)
    np.bool_: (np.float16, None, np.int8, np.int8, None, None),
    np.int8: (np.float16, None, np.int8, np.int8, np.int8, np.int8),
    np.int16: (np.float32, None, np.int16, np.int16, np.int16, np.int16),
    np.int32: (np.float64, None, np.int32, np.int32, np.int32, np.int32),
    np.int64: (np.float64, None, np.int64, np.int64, np.int64, np.int64),
    np.uint8: (np.float16, None, np.uint8, np.int16, None, np.uint8),
    np.uint16: (np.float32, None, np.uint16, np.int32, None, np.uint16),
    np.uint32: (np.float64, None, np.uint32, np.int64, None, np.uint32),
    np.uint64: (np.float64, None, np.uint64, np.float64, None, np.uint64),
    np.float16: (np.float16,) * 6,
    np.float32: (np.float32,) * 6,
    np.float64: (np.float64,) * 6,
    np.complex64: (None, None, None, np.complex64, np.float32, np.complex64),
    np.complex128: (None, None, None, np.complex128, np.float64, np.complex128),
}
COLUMNS = [FLOAT_ONLY, ROUNDING, ["sign"], ["negative"], ["absolute"], ["square"]]

DISPLAY = {np.bool_: "bool", np.int8: "i8", np.int16: "i16", np.int32: "i32", np.int64: "i64",
           np.uint8: "u8", np.uint16: "u16", np.uint32: "u32", np.uint64: "u64", np.float16: "f16",
           np.float32: "f32", np.float64: "f64", np.complex64: "Complex<f32>", np.complex128: "Complex<f64>"}


def display(t):
    return DISPLAY[t]


ENTRY_CASES = [(src, fn, out) for src, outs in ENTRY_TABLE.items()
               for col, out in zip(COLUMNS, outs) for fn in col]


@pytest.mark.parametrize("src, fn, out", ENTRY_CASES)
def test_argument_reaches_its_entry(src, fn, out):
    a = np.zeros((2, 3), dtype=src)
    if out is None:
        with pytest.raises(RuntimeError) as e:
            getattr(qel, fn)(a)
        assert str(e.value) == f"Op {fn} does not support operands with dtypes [{display(src)}]"
    else:
        r = getattr(qel, fn)(a)
        assert (r.dtype, r.shape) == (np.dtype(out), (2, 3))


# Python scalars give zero-dimensional results (or name the scalar's kind).
SCALAR_CASES = [
    ("sqrt", 4.0, np.float64), ("sqrt", 4, np.float64), ("sqrt", True, np.float16),
    ("floor", 2.5, np.float64), ("floor", 3, "int"), ("round", True, "bool"),
    ("sign", 2**63, np.uint64), ("sign", -3, np.int64), ("sign", True, np.int8),
    ("negative", 1j, np.complex128), ("negative", 2**63, np.float64), ("negative", True, np.int8),
    ("absolute", 2**63, "uint"), ("absolute", 1j, np.float64), ("absolute", True, "bool"),
    ("square", True, "bool"), ("square", 2**64 - 1, np.uint64), ("sqrt", 1j, "Complex"),
    ("real", 1j, np.float64), ("real", 1.0, "float"), ("imag", 1, "int"),
    ("is_nan", float("nan"), np.bool_), ("is_nan", 1, "int"), ("is_finite", 1j, "Complex"),
]


@pytest.mark.parametrize("fn, arg, out", SCALAR_CASES)
def test_python_scalars(fn, arg, out):
    if isinstance(out, str):
        with pytest.raises(RuntimeError, match=rf"^Op {fn} does not support operands with dtypes \[{out}\]$"):
            getattr(qel, fn)(arg)
    else:
        r = getattr(qel, fn)(arg)
        assert (r.dtype, r.shape) == (np.dtype(out), ())


@pytest.mark.parametrize("fn, src", [("real", np.float64), ("imag", np.int32), ("is_nan", np.int32),
                                     ("is_infinite", np.complex128), ("is_finite", np.bool_),
                                     ("real", np.float32)])
def test_complex_parts_and_class_tests_take_exact_types_only(fn, src):
    with pytest.raises(RuntimeError, match=rf"^Op {fn} does not support operands with dtypes \[{display(src)}\]$"):
        getattr(qel, fn)(np.zeros(2, dtype=src))


def test_struct_dtype_has_no_entry():
    a = np.zeros(3, dtype=[("a", "<i4"), ("b", "<f4")])
    for fn in ["sqrt", "negative", "is_nan", "real"]:
        with pytest.raises(RuntimeError, match=rf"^Op {fn} does not support operands with dtypes \["):
            getattr(qel, fn)(a)


def test_argument_errors():
    with pytest.raises(TypeError):
        qel.sqrt()
    with pytest.raises(TypeError):
        qel.sqrt(1.0, 2.0)
    with pytest.raises(TypeError):
        qel.sqrt(arr=1.0)
    assert qel.sqrt(array=4.0).numpy() == 2.0
    with pytest.raises(OverflowError, match="Integer value is too large to fit in 64 bits"):
        qel.negative(2**64)


def test_log_base_argument():
    a = np.array([0.5, 1.0, 8.0, 100.0])
    natural = qel.log(a).numpy()
    assert np.array_equal(qel.log(a, None).numpy(), natural)
    assert np.array_equal(qel.log(a, base=None).numpy(), natural)
    assert np.array_equal(qel.log(a, 2).numpy(), qel.log(a, base=2.0).numpy())
    assert np.array_equal(qel.asarray(a).log(2).numpy(), qel.log(a, 2).numpy())

    class Base:
        def __float__(self):
            return 10.0

    assert np.array_equal(qel.log(a, Base()).numpy(), qel.log(a, 10).numpy())
    # The base is converted before the array is looked at.
    with pytest.raises(TypeError) as e:
        qel.log(object(), base="x")
    assert e.value.__notes__ == ["while processing 'base'"]


# ---- method forms, properties and slots ----------------------------------


@pytest.mark.parametrize("method, fn", [
    ("negative", "negative"), ("abs", "absolute"), ("exp", "exp"), ("sqrt", "sqrt"),
    ("square", "square"), ("ceil", "ceil"), ("floor", "floor"), ("round", "round"), ("sin", "sin"),
    ("cos", "cos"), ("tan", "tan"), ("asin", "asin"), ("acos", "acos"), ("atan", "atan"),
    ("log", "log"), ("sign", "sign"), ("is_finite", "is_finite"), ("is_infinite", "is_infinite"),
    ("is_nan", "is_nan"),
])
def test_method_forms_call_their_function(method, fn):
    x = np.array([-1.5, 0.25, 0.5, np.inf, np.nan], dtype=np.float32)
    a = qel.asarray(x)
    assert np.array_equal(getattr(a, method)().numpy(), getattr(qel, fn)(a).numpy(), equal_nan=True)
    with pytest.raises(TypeError):
        getattr(a, method)(*((2, 3) if method == "log" else (1,)))


def test_properties_and_slots():
    z = np.array([1 + 2j, 3 - 4j, -5 + 6j], dtype=np.complex64)
    a = qel.asarray(z)
    assert a.real.dtype == np.float32 and np.array_equal(a.real.numpy(), z.real)
    assert np.array_equal(a.imag.numpy(), z.imag)
    assert a.imag is not a.imag
    with pytest.raises(RuntimeError, match=r"^Op real does not support operands with dtypes \[f64\]$"):
        qel.asarray(np.zeros(2)).real
    u = qel.asarray(np.array([0, 1, 255], dtype=np.uint8))
    assert (-u).dtype == np.int16 and list((-u).numpy()) == [0, -1, -255]
    b = qel.asarray(np.array([True, False]))
    assert list((-b).numpy()) == [-1, 0]
    i = qel.asarray(np.array([-3, 4], dtype=np.int8))
    assert list(abs(i).numpy()) == [3, 4] and list(i.abs().numpy()) == [3, 4]
    assert qel.abs is qel.absolute
    with pytest.raises(RuntimeError, match=r"\[u8\]"):
        abs(u)


def test_results_are_lazy_and_keep_layout():
    x = np.arange(40, dtype=np.float64).reshape(5, 8)
    c = compressed(x, 4)
    r = qel.sqrt(c)
    assert r.shape == (5, 8)
    assert np.array_equal(r.numpy(), np.sqrt(x))
    assert np.array_equal(r[1:3, 2:7], np.sqrt(x)[1:3, 2:7])
    # Zero-length axes and zero dimensions.
    assert qel.exp(np.zeros((0, 3))).numpy().shape == (0, 3)
    assert qel.square(np.array(3, dtype=np.int16)).numpy() == 9


# ---- values: where NumPy has the same rule --------------------------------

SPECIALS = [0.0, -0.0, np.inf, -np.inf, np.nan, -np.nan, 1.0, -1.0, 0.5, -0.5, 1.5, 2.5, -2.5,
            1e-310, -1e-310, 1e-40, 3e38, -3e38, 65504.0, 7e-8, 6e-8, 1e300, np.pi, 100.0]


def sample(t, n=131, seed=0):
    """Special values, then random ones across several magnitudes: n elements,
    so a read has full lanes and a tail for every element type."""
    rng = np.random.default_rng(seed)
    with np.errstate(over="ignore"):
        special = np.array(SPECIALS, dtype=np.float64).astype(t)
        rand = (rng.standard_normal(n) * 10.0 ** rng.integers(-6, 6, n)).astype(t)
    return np.concatenate([special, rand])[:n]


def assert_same_floats(got, want, nan_payload=False):
    """Equal values, zeros with equal signs; NaN where NumPy has NaN (the
    payload only when asked)."""
    assert got.dtype == want.dtype
    nan = np.isnan(want)
    assert np.array_equal(np.isnan(got), nan)
    if nan_payload:
        assert np.array_equal(bits(got), bits(want))
    else:
        assert np.array_equal(bits(got)[~nan], bits(want)[~nan])


NUMPY_SAME_RULE = {"sqrt": np.sqrt, "floor": np.floor, "ceil": np.ceil, "negative": np.negative,
                   "absolute": np.absolute, "square": np.square}


@pytest.mark.parametrize("t", FLOATS)
@pytest.mark.parametrize("fn", sorted(NUMPY_SAME_RULE))
@pytest.mark.parametrize("source", ["plain", "compressed"])
def test_floats_equal_numpy(fn, t, source):
    x = sample(t)
    a = x if source == "plain" else compressed(x)
    with np.errstate(all="ignore"):
        want = NUMPY_SAME_RULE[fn](x)
    assert_same_floats(getattr(qel, fn)(a).numpy(), want)


@pytest.mark.parametrize("t", SIGNED + UNSIGNED)
def test_integer_wrap_equals_numpy(t):
    info = np.iinfo(t)
    # 12², 182², 46341² and 3037000500² wrap at 8, 16, 32 and 64 bits.
    edge = [info.min, info.min + 1, -1, 0, 1, 2, info.max - 1, info.max, 12, 182, 46341, 3037000500]
    x = np.array([int(v) % 2**64 for v in edge] * 12, dtype=np.uint64).astype(t)
    fns = ["square", "sign"] + (["negative", "absolute"] if info.min else [])
    for fn in fns:
        with np.errstate(all="ignore"):
            want = getattr(np, fn)(x)
        got = getattr(qel, fn)(compressed(x)).numpy()
        assert got.dtype == want.dtype and np.array_equal(got, want), fn


COMPLEX_SAMPLES = {
    np.complex64: [3 + 4j, 3 - 4j, 1e30 + 1e30j, 3e38 + 3e38j, -0.0 - 0.0j, 2 + 0.5j, complex(np.inf, np.nan),
                   complex(np.nan, 0)],
    np.complex128: [3 + 4j, 3 - 4j, 1e300 + 1e300j, -0.0 - 0.0j, 1 - 0.0j, np.inf + 0j,
                    complex(np.nan, -np.inf), 2 + 0.5j],
}


@pytest.mark.parametrize("t", [np.complex64, np.complex128])
def test_complex_equal_numpy(t):
    x = np.array(COMPLEX_SAMPLES[t] * 5, dtype=t)
    parts = x.real.dtype
    with np.errstate(all="ignore"):
        assert_same_floats(qel.absolute(x).numpy(), np.abs(x))
    assert np.array_equal(bits(qel.negative(x).numpy().view(parts)), bits((-x).view(parts)))
    assert np.array_equal(bits(qel.real(compressed(x)).numpy()), bits(x.real.copy()))
    assert np.array_equal(bits(qel.imag(compressed(x)).numpy()), bits(x.imag.copy()))


def test_complex_parts_keep_every_bit():
    pattern = np.array([0x7F800001, 0xFFC01234, 0x80000000, 0x00000001] * 9, dtype=np.uint32)
    z = pattern.view(np.complex64)
    assert np.array_equal(bits(qel.real(z).numpy()), pattern[0::2])
    assert np.array_equal(bits(qel.imag(z).numpy()), pattern[1::2])


def test_complex_square_by_formula():
    """(re² − im², 2·re·im) with every product rounded: differs from NumPy's
    complex square for infinities and overflow."""
    z = np.array([3 + 4j, complex(np.inf, 0), complex(0, np.inf), 1e200 + 1e200j], dtype=np.complex128)
    got = qel.square(z).numpy()
    assert got[0] == -7 + 24j
    assert got[1].real == np.inf and np.isnan(got[1].imag)
    assert got[2].real == -np.inf and np.isnan(got[2].imag)
    assert np.isnan(got[3].real) and got[3].imag == np.inf


def test_class_tests_equal_numpy():
    for t in FLOATS:
        x = sample(t)
        for fn, ref in [("is_nan", np.isnan), ("is_finite", np.isfinite), ("is_infinite", np.isinf)]:
            assert np.array_equal(getattr(qel, fn)(compressed(x)).numpy(), ref(x)), (t, fn)


def test_class_tests_on_every_half_pattern():
    x = np.arange(65536, dtype=np.uint16).view(np.float16)
    nan, fin, inf = (getattr(qel, f)(x).numpy() for f in CLASS_TESTS)
    assert np.array_equal(nan, np.isnan(x)) and np.array_equal(fin, np.isfinite(x))
    assert np.array_equal(inf, np.isinf(x))
    assert np.all(nan.astype(int) + fin + inf == 1)
    # Signalling NaNs of f32 and f64 are NaN too.
    s = np.array([0x7F800001, 0xFF800001, 0x7FC00000, 0x7F800000], dtype=np.uint32).view(np.float32)
    assert list(qel.is_nan(s).numpy()) == [True, True, True, False]


# ---- values: the C library's functions in the element's precision --------

LIBM = ctypes.CDLL(ctypes.util.find_library("m"))
LIBM_NAMES = {"exp": "exp", "log": "log", "sin": "sin", "cos": "cos", "tan": "tan",
              "asin": "asin", "acos": "acos", "atan": "atan"}


def libm(name, single):
    f = getattr(LIBM, name + ("f" if single else ""))
    c = ctypes.c_float if single else ctypes.c_double
    f.restype, f.argtypes = c, [c]
    return f


def libm_ref(fn, x):
    """The single-precision function for f32 and f16 (f16 widened, the result
    narrowed once), the double one for f64; one call per element."""
    single = x.dtype != np.float64
    f = libm(LIBM_NAMES[fn], single)
    wide = x.astype(np.float32) if single else x
    out = np.array([f(float(v)) for v in wide], dtype=np.float32 if single else np.float64)
    with np.errstate(over="ignore"):
        return out.astype(x.dtype)


@pytest.mark.parametrize("t", FLOATS)
@pytest.mark.parametrize("fn", sorted(LIBM_NAMES))
def test_library_functions_in_the_elements_precision(fn, t):
    x = sample(t)
    assert_same_floats(getattr(qel, fn)(compressed(x)).numpy(), libm_ref(fn, x))


@pytest.mark.parametrize("fn", ["exp", "sin", "atan", "log"])
def test_library_functions_on_every_half_pattern(fn):
    x = np.arange(65536, dtype=np.uint16).view(np.float16)
    x = x[~np.isnan(x)]
    assert_same_floats(getattr(qel, fn)(x).numpy(), libm_ref(fn, x))


@pytest.mark.parametrize("fn", ["sqrt", "floor", "ceil", "negative", "absolute", "square"])
def test_half_route_on_every_half_pattern(fn):
    """Every f16 pattern against NumPy, which also computes these through
    single precision with one rounding."""
    x = np.arange(65536, dtype=np.uint16).view(np.float16)
    with np.errstate(all="ignore"):
        want = NUMPY_SAME_RULE[fn](x)
    assert_same_floats(getattr(qel, fn)(x).numpy(), want)


# ---- values: this library's own rules where NumPy differs -----------------


def test_sign_of_signed_zeros_and_nan():
    """Differs from NumPy, which gives 0 for +-0: sign is copysign(1, x), and
    every NaN gives the one positive quiet NaN."""
    for t, nan in [(np.float32, 0x7FC00000), (np.float64, 0x7FF8000000000000)]:
        x = np.array([0.0, -0.0, np.inf, -np.inf, 1e-45 if t is np.float32 else -5e-324, 3.0], dtype=t)
        assert list(qel.sign(x).numpy()) == [1.0, -1.0, 1.0, -1.0, 1.0 if t is np.float32 else -1.0, 1.0]
        nans = np.array([nan, nan | (1 << (8 * np.dtype(t).itemsize - 1)), nan + 5, nan - 1],
                        dtype=bits(np.zeros(1, t)).dtype).view(t)
        assert set(bits(qel.sign(nans).numpy()).tolist()) == {nan}
    got = bits(qel.sign(f16(0x8000, 0x0001, 0xFC00, 0xFE00, 0x7C01, 0x7E00)).numpy())
    assert list(got) == [0xBC00, 0x3C00, 0xBC00, 0x7E00, 0x7E00, 0x7E00]


@pytest.mark.parametrize("t", FLOATS)
def test_round_ties_away_from_zero(t):
    """Differs from NumPy, which rounds halfway cases to even."""
    x = np.array([0.5, 1.5, 2.5, -0.5, -2.5, -0.4, 0.3, -1.6, 1023.5], dtype=t)
    got = qel.round(compressed(x, 4)).numpy()
    assert list(got) == [1.0, 2.0, 3.0, -1.0, -3.0, -0.0, 0.0, -2.0, 1024.0]
    assert list(np.signbit(got)) == [False, False, False, True, True, True, False, True, False]


def test_round_is_not_floor_of_x_plus_half():
    below_half = np.array([0x3EFFFFFF], dtype=np.uint32).view(np.float32)
    assert bits(qel.round(below_half).numpy())[0] == 0
    assert bits(qel.round(np.array([0.49999999999999994])).numpy())[0] == 0
    for x in [np.array([8388609.0], np.float32), np.array([4503599627370497.0])]:
        assert qel.round(x).numpy()[0] == x[0]


def test_rounding_quiets_signalling_nans():
    """The C library hands a signalling NaN back unchanged; the rounding
    operations quiet it, keeping sign and payload."""
    s32 = np.array([0x7F800001, 0xFF800005], dtype=np.uint32).view(np.float32)
    s64 = np.array([0x7FF0000000000001], dtype=np.uint64).view(np.float64)
    for fn in ROUNDING:
        assert list(bits(getattr(qel, fn)(s32).numpy())) == [0x7FC00001, 0xFFC00005]
        assert list(bits(getattr(qel, fn)(s64).numpy())) == [0x7FF8000000000001]
        assert list(bits(getattr(qel, fn)(f16(0x7C01, 0xFE03)).numpy())) == [0x7E01, 0xFE03]


def test_half_rounding_rows():
    x = f16(0x3800, 0x4100, 0xB666, 0x7BFF)
    assert list(bits(qel.round(x).numpy())) == [0x3C00, 0x4200, 0x8000, 0x7BFF]
    assert list(bits(qel.floor(x).numpy())) == [0x0000, 0x4000, 0xBC00, 0x7BFF]
    assert list(bits(qel.ceil(x).numpy())) == [0x3C00, 0x4200, 0x8000, 0x7BFF]


def test_half_nan_payloads():
    """The half-precision NaN rules: negation flips the sign bit only,
    absolute value clears it and quiets, the route through single precision
    keeps sign and payload and sets the quiet bit."""
    assert list(bits(qel.negative(f16(0x7C01, 0xFE00, 0x0000)).numpy())) == [0xFC01, 0x7E00, 0x8000]
    assert list(bits(qel.absolute(f16(0xFC01, 0x7C01, 0xFE00, 0x8001, 0xFBFF)).numpy())) == \
        [0x7E01, 0x7E01, 0x7E00, 0x0001, 0x7BFF]
    assert list(bits(qel.square(f16(0x7C01)).numpy())) == [0x7E01]
    # The root of a negative half is the processor's NaN narrowed (as NumPy).
    assert list(bits(qel.sqrt(f16(0xBC00, 0x8000, 0x7C00, 0x0001)).numpy())) == [0xFE00, 0x8000, 0x7C00, 0x0C00]


def test_half_precision_rows():
    assert qel.sqrt(np.float16(65504)).numpy() == 255.875
    e = qel.exp(np.array([11.0859375, 11.09375, -17.3125, -17.375], np.float16)).numpy()
    assert list(bits(e)) == [bits(np.float16(65248)), 0x7C00, 0x0001, 0x0000]
    assert bits(qel.atan(np.array([np.inf], np.float16)).numpy())[0] == 0x3E48
    assert qel.log(np.array([2.0**-24], np.float16)).numpy()[0] == -16.640625
    assert list(qel.square(np.array([255.875, 256, 2**-12, 2**-13], np.float16)).numpy()) == \
        [65472, np.inf, 2.0**-24, 0]


def test_log_with_a_base_multiplies_by_the_rounded_factor():
    """The logarithm times 1/ln(base), each rounded to the element type: not
    NumPy's log2/log10 (which give 3.0 and 1.0 here)."""
    assert qel.log(np.array([8.0]), 2).numpy()[0] == 2.9999999999999996
    assert qel.log(np.array([10.0]), 10).numpy()[0] == 0.9999999999999999
    assert qel.log(np.array([100.0], np.float16), 10).numpy()[0] == 2
    assert qel.log(np.array([1000.0], np.float16), 2).numpy()[0] == 9.9609375
    f32 = qel.log(np.array([8.0], np.float32), 2).numpy()[0]
    assert f32 == np.float32(np.float32(math.log(8.0)) * np.float32(1 / math.log(2)))
    with np.errstate(all="ignore"):
        one = qel.log(np.array([1.0, 2.0, 0.5, 0.0, -1.0]), base=1).numpy()
        half = qel.log(np.array([0.0, 1.0]), base=0.5).numpy()
        zero = qel.log(np.array([2.0, 0.5]), base=0).numpy()
    assert np.isnan(one[0]) and list(one[1:3]) == [np.inf, -np.inf] and np.isnan(one[4])
    assert half[0] == np.inf and bits(half)[1] == 0x8000000000000000
    assert list(np.signbit(zero)) == [True, False] and list(zero) == [0.0, 0.0]
    assert np.all(np.isnan(qel.log(np.array([2.0, 0.5]), base=-2).numpy()))


@pytest.mark.parametrize("t", FLOATS)
def test_log_special_values(t):
    x = np.array([0.0, -0.0, -1.0, np.inf, np.nan, 1.0], dtype=t)
    got = qel.log(x).numpy()
    assert list(got[:2]) == [-np.inf, -np.inf] and np.isnan(got[2]) and got[3] == np.inf
    assert np.isnan(got[4]) and bits(got)[5] == 0


@pytest.mark.parametrize("op", [operator.neg, abs])
def test_slots_on_compressed_input(op):
    x = sample(np.float64)
    assert_same_floats(op(compressed(x)).numpy(), op(x))

"""Binary arithmetic: add, subtract, multiply, divide, floor_divide, power,
their methods and operators.

NumPy is the oracle wherever it has the same rule. Where qel deliberately
differs, the test says so:
- dtype promotion follows qel's tables (u8 + 1 gives i16, u64 + 1 gives f64);
- a Python int wraps into the element type chosen (NumPy 2 raises);
- floor_divide truncates toward zero, and a zero divisor or MIN // -1 stops
  the read with a panic;
- complex division is the plain formula without scaling;
- float ** int is repeated squaring with the reciprocal last.
"""

import math
import operator

import numpy as np
import pytest

import qel
from helpers import as_qel, random_array

NUMERIC = ["u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", "f2", "f4", "f8", "c8", "c16"]
LANE_EDGES = [0, 1, 15, 16, 17, 31, 32, 33, 127, 128, 129, 257]


def same_bits(got, want):
    """Equal values and dtype; NaN equals NaN, and zeros keep their sign."""
    assert got.dtype == want.dtype, (got.dtype, want.dtype)
    assert got.shape == want.shape
    if want.dtype.kind in "fc":
        np.testing.assert_array_equal(got, want)
        # The sign of a NaN is the implementation's choice.
        signed = ~np.isnan(want.real)
        np.testing.assert_array_equal(np.signbit(got.real[signed]), np.signbit(want.real[signed]))
    else:
        np.testing.assert_array_equal(got, want)


# ---- values of add, subtract, multiply ----------------------------------------

def multiply_oracle(x, y):
    """NumPy's product, except complex: NumPy may fuse the complex products;
    qel rounds each of the four products, then the sum and the difference."""
    if x.dtype.kind != "c":
        return x * y
    a, b, c, d = x.real, x.imag, y.real, y.imag
    re, im = a * c - b * d, a * d + b * c
    out = np.empty(x.shape, x.dtype)
    out.real, out.imag = re, im
    return out


OPS = {"add": (qel.add, np.add), "subtract": (qel.subtract, np.subtract), "multiply": (qel.multiply, multiply_oracle)}


@pytest.mark.parametrize("compressed", [False, True])
@pytest.mark.parametrize("dt", NUMERIC)
@pytest.mark.parametrize("op", sorted(OPS))
def test_add_subtract_multiply_equal_numpy_at_lane_edges(op, dt, compressed):
    ours, theirs = OPS[op]
    for n in LANE_EDGES:
        x = random_array(np.random.default_rng(n), dt, n)
        y = random_array(np.random.default_rng(n + 1000), dt, n)
        with np.errstate(all="ignore"):
            want = theirs(x, y)
        same_bits(ours(as_qel(x, compressed), as_qel(y, compressed)).numpy(), want)


@pytest.mark.parametrize("dt", ["f2", "f4", "f8", "c8", "c16"])
@pytest.mark.parametrize("op", sorted(OPS))
def test_float_specials_equal_numpy(op, dt):
    ours, theirs = OPS[op]
    specials = np.array([0.0, -0.0, 1.0, -1.0, np.inf, -np.inf, np.nan, 1e-40, 65504.0, 3.0e38], dtype=np.float64)
    x, y = np.meshgrid(specials, specials)
    with np.errstate(all="ignore"):
        x = x.ravel().astype(dt)
        y = y.ravel().astype(dt)
        want = theirs(x, y)
    got = ours(qel.asarray(x), qel.asarray(y)).numpy()
    if np.dtype(dt).kind == "c":
        # The plain complex formulas give NaN parts where NumPy recovers
        # infinities; compare where NumPy's parts are finite.
        finite = np.isfinite(want.real) & np.isfinite(want.imag)
        same_bits(got[finite], want[finite])
    else:
        same_bits(got, want)


@pytest.mark.parametrize(
    "op, dt, x, y, want",
    [
        ("add", "i1", 127, 1, -128),
        ("subtract", "u1", 0, 1, 255),
        ("multiply", "u1", 16, 16, 0),
        ("multiply", "u1", 200, 2, 144),
        ("multiply", "u2", 65535, 65535, 1),
        ("multiply", "i1", -128, -1, -128),
        ("add", "i8", 2**63 - 1, 1, -(2**63)),
        ("multiply", "u8", 2**63, 2, 0),
        ("multiply", "i4", -(2**31), -1, -(2**31)),
        ("add", "f2", 2048, 1, 2048),
        ("add", "f2", 2048, 3, 2052),
        ("add", "f2", 65504, 15, 65504),
        ("add", "f2", 65504, 16, np.inf),
        ("multiply", "c16", 1 + 2j, 3 + 4j, -5 + 10j),
    ],
)
def test_worked_values(op, dt, x, y, want):
    a = qel.asarray(np.array([x], dtype=dt))
    b = qel.asarray(np.array([y], dtype=dt))
    got = OPS[op][0](a, b).numpy()
    assert got.dtype == np.dtype(dt)
    assert got[0] == np.array(want, dtype=dt)


def test_complex_multiply_keeps_nan_parts():
    # (inf + 0i) * (1 + 0i): the product 0 * inf makes the imaginary part NaN.
    got = qel.multiply(np.array([complex(np.inf, 0)]), np.array([1 + 0j])).numpy()
    assert got[0].real == np.inf and np.isnan(got[0].imag)


def test_f64_inf_minus_inf_is_nan():
    assert np.isnan(qel.subtract(np.array([np.inf]), np.array([np.inf])).numpy()[0])


def test_broadcasting_and_regions():
    rng = np.random.default_rng(7)
    x = rng.standard_normal((6, 1, 9))
    y = rng.standard_normal((4, 1))
    for compressed in (False, True):
        r = qel.multiply(as_qel(x, compressed), as_qel(y, compressed))
        want = x * y
        assert r.shape == want.shape
        same_bits(r.numpy(), want)
        same_bits(r[2:5, 1:3, 4:], want[2:5, 1:3, 4:])


def test_chained_expression_over_compressed_operands():
    rng = np.random.default_rng(3)
    a, b, c = (rng.standard_normal((37, 45)) for _ in range(3))
    qa, qb, qc = (as_qel(v, True) for v in (a, b, c))
    expr = qa * qb + qc
    same_bits(expr.numpy(), a * b + c)
    same_bits(qel.compact(expr).numpy(), a * b + c)


@pytest.mark.parametrize("seed", range(8))
def test_random_expressions_with_shared_nodes(seed):
    # A random DAG: a node may be an operand of several later ones, or both
    # operands of one, and some are also held by expressions that are never
    # read. However often a node is asked for a window, the values are
    # NumPy's bit for bit.
    rng = np.random.default_rng(seed)
    leaves = [rng.standard_normal((40, 48)) for _ in range(3)] + [rng.standard_normal((1, 48))]
    nodes = [(qel.compact(v, params={"block_shape": [min(8, v.shape[0]), 16], "block_shape_tag": ["fixed", "fixed"],
                                     "read_size": 512}), v) for v in leaves]
    held = []
    for _ in range(16):
        i, j = rng.integers(0, len(nodes), 2)
        op = ("add", "subtract", "multiply")[rng.integers(0, 3)]
        nodes.append((getattr(qel, op)(nodes[i][0], nodes[j][0]), getattr(np, op)(nodes[i][1], nodes[j][1])))
        if rng.random() < 0.3:
            held.append(nodes[-1][0] * 3.0)
    expr = nodes[-1][0] + nodes[-2][0] + nodes[0][0]
    want = nodes[-1][1] + nodes[-2][1] + nodes[0][1]
    same_bits(expr.numpy(), want)
    same_bits(expr[5:33, 7:41], want[5:33, 7:41])
    same_bits(qel.compact(expr).numpy(), want)
    # The reduction folds in its own order, not NumPy's pairwise one.
    np.testing.assert_allclose(qel.sum(expr, axis=0).numpy(), want.sum(axis=0), rtol=1e-12, atol=1e-9)


# ---- dtypes and promotion ----------------------------------------------------------


def arr(dt, shape=(3,)):
    return qel.asarray(np.ones(shape, dtype=dt))


@pytest.mark.parametrize(
    "fn, a, b, want",
    [
        (qel.add, "u1", "i4", "i4"),
        (qel.add, "i4", "f4", "f8"),
        (qel.add, "?", "?", "u1"),
        (qel.add, "i8", "u8", "f8"),
        (qel.add, "u1", "i1", "i2"),
        (qel.add, "u2", "i4", "i4"),
        (qel.add, "u4", "i1", "i8"),
        (qel.add, "?", "f2", "f2"),
        (qel.add, "u1", "f4", "f4"),
        (qel.add, "i2", "f2", "f4"),
        (qel.add, "i2", "c8", "c8"),
        (qel.add, "i4", "c8", "c16"),
        (qel.add, "f8", "c8", "c16"),
        (qel.divide, "u1", "u1", "f2"),
        (qel.divide, "i1", "u1", "f2"),
        (qel.divide, "i2", "i2", "f4"),
        (qel.divide, "i4", "i4", "f8"),
        (qel.floor_divide, "u1", "i1", "i2"),
        (qel.floor_divide, "?", "?", "u1"),
        (qel.power, "i1", "i1", "f4"),
        (qel.power, "i4", "i4", "f8"),
        (qel.power, "u1", "u8", "f8"),
        (qel.power, "i4", "u4", "i4"),
        (qel.power, "f2", "f2", "f4"),
        (qel.power, "u1", "u4", "u4"),
        (qel.power, "i1", "u2", "i2"),
        (qel.power, "i8", "u1", "i8"),
        (qel.power, "i1", "?", "i1"),
        (qel.power, "f4", "u4", "f8"),
        (qel.power, "f2", "i2", "f4"),
        (qel.power, "u8", "u4", "u8"),
    ],
)
def test_promotion_of_arrays(fn, a, b, want):
    assert fn(arr(a), arr(b)).dtype == np.dtype(want)


@pytest.mark.parametrize(
    "expr, want, shape",
    [
        # Python scalars beside an array: qel's tables, not NumPy's weak rules.
        (lambda: arr("u1") + 1, "i2", (3,)),
        (lambda: arr("u1") + 300, "i2", (3,)),
        (lambda: arr("i4") + 5, "i4", (3,)),
        (lambda: arr("u1") + 2.0, "f2", (3,)),
        (lambda: arr("?") + 1, "i1", (3,)),
        (lambda: qel.add(arr("u8"), 1), "f8", (3,)),
        (lambda: arr("i4") ** 3, "f8", (3,)),
        (lambda: arr("f4") ** 2, "f4", (3,)),
        (lambda: arr("u1") ** 2, "f4", (3,)),
        (lambda: arr("i4") ** np.uint32(3), "i4", (3,)),
        # A list is an array of NumPy's dtype, not a weak scalar.
        (lambda: qel.add(arr("u1"), [1, 2, 3]), "i8", (3,)),
        # Scalars alone: zero-dimensional results.
        (lambda: qel.add(1, 2), "i8", ()),
        (lambda: qel.add(True, True), "u1", ()),
        (lambda: qel.divide(1, 2), "f8", ()),
        (lambda: qel.add(2**63, 1), "f8", ()),
    ],
)
def test_promotion_with_scalars(expr, want, shape):
    r = expr()
    assert r.dtype == np.dtype(want)
    assert r.shape == shape


def test_scalar_values_on_either_side():
    x = np.array([0, 1, 2, 100, 127], dtype=np.int8)
    a = qel.asarray(x)
    # The Python int becomes an i8 constant and wraps (NumPy 2 refuses 1000).
    assert (a + 1000).numpy().tolist() == [-24, -23, -22, 76, 103]
    assert (a + 1000).dtype == np.int8
    same_bits((5 - a).numpy(), (np.int8(5) - x))
    same_bits((a - 5).numpy(), (x - np.int8(5)))
    same_bits((2.5 * qel.asarray(x.astype("f4"))).numpy(), np.float32(2.5) * x.astype("f4"))
    assert qel.divide(1, 2).numpy() == 0.5
    assert qel.add(1, 2).numpy() == 3


@pytest.mark.parametrize(
    "array, scalar, want_dtype, want",
    [
        # A scalar becomes a constant of the entry's type, converted as a cast
        # would: f64 to f16 through f32, so 1 + 2**-11 + 2**-40 rounds twice.
        (np.zeros(2, "f2"), 1 + 2**-11 + 2**-40, "f2", [1.0, 1.0]),
        (np.zeros(2, "f4"), 0.1, "f4", [np.float32(0.1)] * 2),
        (np.zeros(2, "f4"), 1 + 2j, "c8", [1 + 2j] * 2),
        (np.zeros(2, "u1"), True, "u1", [1, 1]),
        (np.zeros(2, "i2"), np.int8(-3), "i2", [-3, -3]),
        (np.zeros(2, "u8"), 2**64 - 1, "u8", [2**64 - 1] * 2),
        (np.zeros(2, "i4"), -(2**40) + 7, "i4", [7, 7]),
    ],
)
def test_scalar_constants_convert_as_casts_do(array, scalar, want_dtype, want):
    for got in (qel.add(array, scalar), qel.add(scalar, array)):
        assert got.dtype == np.dtype(want_dtype)
        assert got.numpy().tolist() == want


@np.errstate(invalid="ignore")
def test_operators_methods_and_functions_agree():
    x = np.array([[1.5, -2.0, 3.25], [4.0, 0.5, -1.0]])
    y = np.array([2.0, -0.5, 4.0])
    a = qel.asarray(x)
    cases = [
        (a + y, a.add(y), qel.add(a, y), x + y),
        (a - y, a.subtract(y), qel.subtract(a, y), x - y),
        (a * y, a.multiply(y), qel.multiply(a, y), x * y),
        (a / y, a.divide(y), qel.divide(a, y), x / y),
        (a**y, a.pow(y), qel.power(a, y), x**y),
        (a**y, a.pow(exponent=y), qel.pow(a, y), x**y),
    ]
    for op_form, method_form, function_form, want in cases:
        for got in (op_form, method_form, function_form):
            same_bits(got.numpy(), want)
    # Reflected forms keep the written order. (A NumPy array on the left
    # takes the operator itself and treats the Array as a sequence.)
    for op in (operator.add, operator.sub, operator.mul, operator.truediv, operator.pow):
        same_bits(op(y.tolist(), a).numpy(), op(y, x))
        same_bits(op(2.0, a).numpy(), op(2.0, x))
    ints = qel.asarray(np.array([7, -7, 9], dtype=np.int32))
    assert (ints // 2).numpy().tolist() == [3, -3, 4]
    assert (100 // ints).numpy().tolist() == [14, -14, 11]
    assert qel.add(b=y, a=a).numpy().tolist() == qel.add(a, y).numpy().tolist()
    assert qel.pow is qel.power


def test_what_arrays_do_not_offer():
    a = arr("i4")
    assert not hasattr(a, "floor_divide")
    with pytest.raises(NotImplementedError, match="^modulo argument to pow\\(\\) is not supported$"):
        pow(a, 2, 5)
    with pytest.raises(NotImplementedError):
        pow(2, a, 5)
    for expr in (lambda: a % 2, lambda: a @ a, lambda: +a):
        with pytest.raises(TypeError):
            expr()
    b = a
    b += 1
    assert b is not a and b.dtype == np.int32


# ---- errors ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: qel.floor_divide(arr("f4"), arr("f4")), RuntimeError,
         "Op floor_divide does not support operands with dtypes [f32, f32]"),
        (lambda: qel.floor_divide(arr("i8"), arr("u8")), RuntimeError,
         "Op floor_divide does not support operands with dtypes [i64, u64]"),
        (lambda: qel.power(arr("c8"), arr("c8")), RuntimeError,
         "Op power does not support operands with dtypes [Complex<f32>, Complex<f32>]"),
        (lambda: qel.pow(arr("c8"), arr("c8")), RuntimeError,
         "Op power does not support operands with dtypes [Complex<f32>, Complex<f32>]"),
        (lambda: arr("c8") ** 2, RuntimeError,
         "Op power does not support operands with dtypes [Complex<f32>, int]"),
        (lambda: qel.add(qel.asarray(np.zeros(2, dtype=[("x", "f4")])), arr("f4", (2,))), RuntimeError,
         "Op add does not support operands with dtypes [*, f32]"),
        (lambda: qel.add(arr("f4", (2, 3)), arr("f4", (4,))), RuntimeError,
         "operands could not be broadcast together"),
        (lambda: qel.add(arr("i4"), 2**70), OverflowError, "Integer value is too large to fit in 64 bits"),
        (lambda: qel.add(arr("i4")), TypeError, "add() missing 1 required positional argument: 'b'"),
        (lambda: qel.add(arr("i4"), 1, 2), TypeError, None),
        (lambda: qel.add(arr("i4"), b=1, c=2), TypeError, None),
        (lambda: arr("i4").add(), TypeError, None),
        (lambda: arr("i4") + "x", ValueError, None),
        (lambda: "x" * arr("i4"), ValueError, None),
    ],
)
def test_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    if message is not None and "*" in message:
        head, tail = message.split("*")
        assert str(info.value).startswith(head) and str(info.value).endswith(tail)
    elif message is not None:
        assert str(info.value) == message


# ---- divide -----------------------------------------------------------------------


@pytest.mark.parametrize("dt", ["f2", "f4", "f8"])
def test_float_divide_equals_numpy(dt):
    for n in LANE_EDGES:
        x = random_array(np.random.default_rng(n), dt, n)
        y = random_array(np.random.default_rng(n + 5), dt, n)
        if n:
            y[:: max(1, n // 4)] = 0
            x[:: max(1, n // 3)] = 0
        with np.errstate(all="ignore"):
            same_bits(qel.divide(as_qel(x, n % 2 == 1), as_qel(y, False)).numpy(), x / y)


def test_float_divide_specials():
    x = np.array([1, -1, 1, 0, np.inf, np.nan], dtype=np.float32)
    y = np.array([0, 0, -0.0, 0, np.inf, 1], dtype=np.float32)
    got = qel.divide(x, y).numpy()
    assert got[:3].tolist() == [np.inf, -np.inf, -np.inf]
    assert np.isnan(got[3:]).all()
    assert qel.divide(np.array([65504], "f2"), np.array([0.5], "f2")).numpy()[0] == np.inf


@pytest.mark.parametrize("dt", ["u1", "i1", "u2", "i2", "i4", "u8"])
def test_integer_divide_is_float_division_of_the_promoted_type(dt):
    x = random_array(np.random.default_rng(1), dt, 129)
    y = random_array(np.random.default_rng(2), dt, 129)
    got = qel.divide(x, y).numpy()
    with np.errstate(all="ignore"):
        want = x.astype(got.dtype) / y.astype(got.dtype)
    same_bits(got, want)


def plain_complex_divide(x, y):
    """The unscaled formula, each step rounded in the part type (NumPy scales)."""
    a, b, c, d = x.real, x.imag, y.real, y.imag
    with np.errstate(all="ignore"):
        den = c * c + d * d
        return ((a * c + b * d) / den + 1j * ((b * c - a * d) / den)).astype(x.dtype)


@pytest.mark.parametrize("dt", ["c8", "c16"])
def test_complex_divide_plain_formula(dt):
    x = random_array(np.random.default_rng(3), dt, 129)
    y = random_array(np.random.default_rng(4), dt, 129)
    same_bits(qel.divide(x, y).numpy(), plain_complex_divide(x, y))
    # Where NumPy's scaled division differs: squares that overflow.
    big = 1e20 if dt == "c8" else 1e200
    got = qel.divide(np.array([1 + 0j], dt), np.array([big + 0j], dt)).numpy()
    assert got.tolist() == [0j]
    assert np.isnan(qel.divide(np.array([1 + 1j], dt), np.array([0j], dt)).numpy()[0].real)
    c = qel.divide(np.array([1 + 2j], "c8"), np.array([3 + 4j], "c8")).numpy()[0]
    assert (c.real, c.imag) == (np.float32(0.44), np.float32(0.08))


# ---- floor_divide ----------------------------------------------------------------


def truncated_quotient(x, y):
    q = [int(a / b) if abs(a) < 2**52 else (abs(int(a)) // abs(int(b))) * (1 if (a < 0) == (b < 0) else -1)
         for a, b in zip(x.tolist(), y.tolist())]
    return np.array(q, dtype=np.int64).astype(x.dtype) if x.dtype.kind == "i" else np.array(q, dtype=x.dtype)


@pytest.mark.parametrize("dt", ["u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8"])
def test_floor_divide_truncates_toward_zero(dt):
    # NumPy floors; qel truncates on purpose.
    x = random_array(np.random.default_rng(11), dt, 129)
    y = random_array(np.random.default_rng(12), dt, 129)
    y[y == 0] = 3
    if np.dtype(dt).kind == "i":
        y[(x == np.iinfo(dt).min) & (y == -1)] = 2
    got = qel.floor_divide(as_qel(x, True), as_qel(y, False)).numpy()
    assert got.dtype == np.dtype(dt)
    assert got.tolist() == truncated_quotient(x, y).tolist()


def test_floor_divide_worked_values():
    i32 = lambda v: qel.asarray(np.array(v, dtype=np.int32))
    assert qel.floor_divide(i32([-7, 7, -7, -(2**31)]), i32([2, -2, -2, 1])).numpy().tolist() == [-3, -3, 3, -(2**31)]
    assert qel.floor_divide(np.array([2**64 - 1], "u8"), np.array([2], "u8")).numpy().tolist() == [2**63 - 1]
    assert qel.floor_divide(np.array([-32768], "i2"), np.array([1], "i2")).numpy().tolist() == [-32768]


def read_panics(array, message, **kw):
    with pytest.raises(BaseException) as info:
        array.numpy(**kw)
    # Not an Exception: `except Exception` lets a panic through.
    assert type(info.value).__name__ == "PanicException"
    assert not isinstance(info.value, Exception)
    assert str(info.value) == message


@pytest.mark.parametrize("n", [1, 15, 128, 129, 300])
@pytest.mark.parametrize("dt", ["i1", "u2", "i8", "u8"])
def test_floor_divide_panics_wherever_the_bad_element_is(dt, n):
    x = np.full(n, 9, dtype=dt)
    for bad in sorted({0, n // 2, n - 1}):
        y = np.full(n, 2, dtype=dt)
        y[bad] = 0
        q = qel.floor_divide(as_qel(x, True), as_qel(y, True))
        read_panics(q, "attempt to divide by zero")
        if n > 1:
            # Other regions of the same array still read.
            good = slice(0, bad) if bad else slice(1, n)
            assert (q[good] == 4).all()
    if np.dtype(dt).kind == "i":
        x[n - 1] = np.iinfo(dt).min
        y = np.full(n, -1, dtype=dt)
        read_panics(qel.floor_divide(x, y), "attempt to divide with overflow")


def test_floor_divide_panic_order_and_context():
    # The first offending element names the panic.
    x = np.array([-(2**63), 5], dtype=np.int64)
    y = np.array([-1, 0], dtype=np.int64)
    q = qel.floor_divide(x, y)
    ctx = qel.ReadContext()
    read_panics(q, "attempt to divide with overflow", context=ctx)
    read_panics(q, "attempt to divide with overflow", context=ctx)
    # The context is not poisoned by these stops.
    assert (qel.asarray(np.arange(3)) + 1).numpy(context=ctx).tolist() == [1, 2, 3]
    # Nothing stops at build time, nor for an empty region.
    lazy = qel.floor_divide(np.zeros((0, 3), "i4"), np.zeros((0, 3), "i4"))
    assert lazy.numpy().shape == (0, 3)
    # A panic stops the outer read of a deeper expression too.
    read_panics(qel.floor_divide(x, y) + 1, "attempt to divide with overflow")
    with pytest.raises(BaseException) as info:
        qel.sum(qel.floor_divide(np.array([4, 2, 1], "i2"), np.array([2, 1, 0], "i2"))).numpy()
    assert str(info.value) == "attempt to divide by zero"


# ---- power ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "base_dt, exp_dt, pairs",
    [
        ("u1", "u1", [(2, 8, 0), (3, 5, 243), (3, 6, 217), (255, 255, 255), (0, 0, 1)]),
        ("i1", "u1", [(2, 7, -128), (-2, 7, -128), (-1, 255, -1)]),
        ("i2", "u2", [(2, 15, -32768), (2, 16, 0), (0, 65535, 0), (5, 0, 1)]),
        ("i4", "u4", [(2, 31, -(2**31)), (2, 32, 0), (-1, 2**32 - 1, -1)]),
        ("u8", "u4", [(3, 40, 3**40), (3, 41, 3**41 % 2**64), (2, 64, 0)]),
        ("i8", "u4", [(3, 41, (3**41 + 2**63) % 2**64 - 2**63), (-2, 63, -(2**63))]),
    ],
)
def test_integer_power_wraps(base_dt, exp_dt, pairs):
    base = np.array([p[0] for p in pairs], dtype=base_dt)
    exp = np.array([p[1] for p in pairs], dtype=exp_dt)
    got = qel.power(base, exp).numpy()
    assert got.dtype == np.dtype(base_dt)
    assert got.tolist() == [p[2] for p in pairs]


@pytest.mark.parametrize("dt", ["u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8"])
def test_integer_power_equals_numpy_at_lane_edges(dt):
    # NumPy's integer power wraps the same way for non-negative exponents.
    exp_dt = {1: "u1", 2: "u2"}.get(np.dtype(dt).itemsize, "u4")
    for n in (0, 1, 31, 33, 129, 257):
        x = random_array(np.random.default_rng(n), dt, n)
        e = np.random.default_rng(n).integers(0, 70, size=n).astype(exp_dt)
        got = qel.power(qel.asarray(x), qel.asarray(e)).numpy()
        same_bits(got, np.power(x, e.astype(dt)))


def powi(x, e):
    """Repeated squaring in the base's precision, reciprocal last."""
    t = type(x)
    m = abs(int(e))
    r = x if m & 1 else t(1)
    m >>= 1
    with np.errstate(all="ignore"):
        while m:
            x = t(x * x)
            if m & 1:
                r = t(r * x)
            m >>= 1
        return t(t(1) / r) if e < 0 else r


@pytest.mark.parametrize("dt", ["f4", "f8"])
def test_float_to_integer_power(dt):
    t = np.dtype(dt).type
    base = np.array([2, -2, np.nan, 0, -0.0, -0.0, 1e20, 2, 1, 1.1, -0.7, np.inf], dtype=dt)
    exp = np.array([-1, 3, 0, -1, -1, -2, -2, -(2**31), -(2**31), 37, 15, -3], dtype=np.int32)
    got = qel.power(base, exp).numpy()
    assert got.dtype == np.dtype(dt)
    want = np.array([powi(t(b), int(e)) for b, e in zip(base, exp)], dtype=dt)
    same_bits(got, want)
    assert got[:6].tolist() == [0.5, -8, 1, np.inf, -np.inf, np.inf]
    if dt == "f4":
        # The square overflows binary32 before the reciprocal.
        assert got[6] == 0
    assert got[7] == 0 and got[8] == 1
    # Many exponents at lane edges.
    for n in (31, 32, 33, 129):
        rng = np.random.default_rng(n)
        b = rng.uniform(-3, 3, n).astype(dt)
        e = rng.integers(-40, 40, n).astype(np.int32)
        same_bits(qel.power(b, e).numpy(), np.array([powi(t(x), int(y)) for x, y in zip(b, e)], dtype=dt))


def test_float_power_uses_the_c_library():
    x = np.array([0, np.nan, 1, -8, 4, 2.5, -1.5, 10], dtype=np.float64)
    y = np.array([0, 0, np.nan, 1 / 3, 0.5, 1.7, 2.0, -300.5], dtype=np.float64)
    got = qel.power(x, y).numpy()
    want = [math.pow(a, b) if not (a < 0 and b != int(b)) else math.nan for a, b in zip(x.tolist(), y.tolist())]
    np.testing.assert_array_equal(got, np.array(want))
    f = qel.power(x.astype("f4"), y.astype("f4")).numpy()
    assert f.dtype == np.float32
    assert f[:3].tolist() == [1, 1, 1] and np.isnan(f[3]) and f[4] == 2
    # f16 operands compute in f32.
    assert qel.power(np.array([3], "f2"), np.array([2], "f2")).numpy().tolist() == [9.0]

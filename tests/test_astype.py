import numpy as np
import pytest

import qel

KINDS = ["i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "f2", "f4", "f8", "c8", "c16", "?"]
QEL_NAMES = {
    "i1": "i8", "i2": "i16", "i4": "i32", "i8": "i64", "u1": "u8", "u2": "u16", "u4": "u32",
    "u8": "u64", "f2": "f16", "f4": "f32", "f8": "f64", "c8": "Complex<f32>",
    "c16": "Complex<f64>", "?": "bool",
}


def small_values(kind):
    # Values every kind holds exactly, so NumPy's cast is the oracle.
    base = np.array([0, 1, 2, 3, 7, 100, 0, 1], dtype=np.int64)
    if kind == "?":
        return (base % 2).astype(bool)
    return base.astype(kind)


@pytest.mark.parametrize("src", KINDS)
@pytest.mark.parametrize("dst", KINDS)
def test_every_pair(src, dst):
    data = small_values(src)
    complex_to_real = src in ("c8", "c16") and dst not in ("c8", "c16", "?")
    if complex_to_real:
        with pytest.raises(TypeError) as info:
            qel.astype(data, dst)
        assert str(info.value) == f"Unsupported cast from {QEL_NAMES[src]} to {QEL_NAMES[dst]}"
        return
    a = qel.astype(data, dst)
    assert a.dtype == np.dtype(dst) and a.shape == data.shape
    np.testing.assert_array_equal(a.numpy(), data.astype(dst))


@pytest.mark.parametrize(
    "values,dst,want",
    [
        ([np.nan, 300.7, -1.5, 2.9], "u1", [0, 255, 0, 2]),
        ([np.nan, 300.7, -1.5, -200.0], "i1", [0, 127, -1, -128]),
        ([np.inf, -np.inf, -0.9, 1e30], "u4", [4294967295, 0, 0, 4294967295]),
        ([np.inf, -np.inf, np.nan, 1e30], "i8", [2**63 - 1, -(2**63), 0, 2**63 - 1]),
        ([0.0, -0.0, np.nan, 1e-300], "?", [False, False, True, True]),
    ],
)
def test_float_casts_truncate_and_saturate(values, dst, want):
    got = qel.astype(np.array(values, dtype=np.float64), dst).numpy()
    np.testing.assert_array_equal(got, np.array(want, dtype=dst))


def test_double_rounding_to_half():
    # 1 + 2^-11 + 2^-40 rounds to 1 + 2^-11 in single precision, then to 1.0 (tie to even).
    x = np.array([1 + 2.0**-11 + 2.0**-40])
    assert qel.astype(x, "f2").numpy().view(np.uint16)[0] == 0x3C00


def test_complex_to_bool_and_int_to_complex():
    c = np.array([0, 1j, -0.0 + 0j, 2], dtype=np.complex64)
    np.testing.assert_array_equal(qel.astype(c, bool).numpy(), [False, True, False, True])
    got = qel.astype(np.array([-3, 4], dtype=np.int32), "complex128").numpy()
    np.testing.assert_array_equal(got, np.array([-3, 4], dtype=np.complex128))
    assert np.all(got.imag == 0)


def test_same_dtype_is_a_new_array_over_the_same_data():
    data = np.arange(6, dtype=np.int32).reshape(2, 3)
    a = qel.asarray(data)
    b = qel.astype(a, a.dtype)
    assert b is not a
    data[0, 0] = 99  # both read the NumPy buffer in place
    assert b.numpy()[0, 0] == 99


def test_method_form_and_keywords():
    a = qel.asarray(np.arange(4, dtype=np.int16))
    np.testing.assert_array_equal(a.astype("f4").numpy(), np.arange(4, dtype=np.float32))
    np.testing.assert_array_equal(a.astype(dtype=np.uint8).numpy(), np.arange(4, dtype=np.uint8))
    np.testing.assert_array_equal(qel.astype(dtype="i8", array=a).numpy(), np.arange(4))
    assert qel.astype(3, "f4").numpy() == np.float32(3) and qel.astype(3, "f4").shape == ()


def test_casts_are_lazy_over_compressed_sources():
    data = np.linspace(-5, 5, 1000).reshape(10, 100)
    c = qel.compact(data, params={"block_shape": [3, 7]})
    a = qel.astype(c, "i2")
    np.testing.assert_array_equal(a.numpy(), data.astype(np.int16))
    np.testing.assert_array_equal(a[2:7, 13:60], data[2:7, 13:60].astype(np.int16))
    np.testing.assert_array_equal(qel.compact(data, dtype="f4").numpy(), data.astype(np.float32))


def test_refusals_and_argument_errors():
    struct = np.zeros(3, dtype=[("x", "<i4"), ("y", "<f8")])
    s = qel.asarray(struct)
    assert qel.astype(s, struct.dtype).dtype == struct.dtype
    with pytest.raises(TypeError, match=r"^Unsupported cast from Dtype::Scalar \{ fields: .* to i32$"):
        qel.astype(s, "i4")
    with pytest.raises(TypeError, match=r"^Unsupported cast from i32 to Dtype::Scalar \{ scalar: I32, shape: \[2\]"):
        qel.astype(np.arange(3, dtype=np.int32), "(2,)i4")
    # None is no dtype here (NumPy would read it as float64): a TypeError, and
    # never the interpreter's internal SystemError.
    for a in (np.arange(3), qel.asarray(np.arange(3))):
        with pytest.raises(TypeError, match=r"^astype\(\) needs a dtype, got None$"):
            qel.astype(a, None)
        with pytest.raises(TypeError, match=r"^astype\(\) needs a dtype, got None$"):
            qel.asarray(a).astype(None)
    with pytest.raises(TypeError):
        qel.astype(np.arange(3), "not a dtype")
    with pytest.raises(ValueError, match="Unsupported dtype"):
        qel.astype(np.arange(3), "U3")
    # The array is converted before the dtype is looked at.
    with pytest.raises(OverflowError, match="Negative strides are not supported"):
        qel.astype(np.arange(3)[::-1], "not a dtype")
    with pytest.raises(TypeError):
        qel.astype(np.arange(3))

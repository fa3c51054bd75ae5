import numpy as np
import pytest

import qel


@pytest.mark.parametrize(
    "value,dtype,want",
    [
        (5, np.int64, 5),
        (-(2**63), np.int64, -(2**63)),
        (2**63, np.uint64, 2**63),
        (2**64 - 1, np.uint64, 2**64 - 1),
        (1.5, np.float64, 1.5),
        (True, np.bool_, True),
        (1 + 2j, np.complex128, 1 + 2j),
        (np.float32(1.5), np.float32, 1.5),
        (np.float16(1.5), np.float16, 1.5),
        (np.float64(2.5), np.float64, 2.5),
        (np.int8(-3), np.int8, -3),
        (np.uint16(65535), np.uint16, 65535),
        (np.complex64(1 - 1j), np.complex64, 1 - 1j),
        (np.bool_(True), np.bool_, True),
        (np.array(7, dtype=np.int16), np.int16, 7),
    ],
)
def test_scalars_become_zero_dimensional_arrays(value, dtype, want):
    for a in (qel.asarray(value), qel.compact(value)):
        assert a.shape == () and a.dtype == np.dtype(dtype)
        got = a.numpy()
        assert got.shape == () and got.dtype == np.dtype(dtype)
        assert got == want


def test_sequences_go_through_numpy():
    a = qel.asarray([[1, 2], [3, 4]])
    want = np.asarray([[1, 2], [3, 4]])
    assert a.shape == (2, 2) and a.dtype == want.dtype
    np.testing.assert_array_equal(a.numpy(), want)


def test_zero_dimensional_struct_is_an_array_view():
    value = np.zeros((), dtype=[("a", "<i4"), ("b", "u1")])
    value["a"] = 9
    a = qel.asarray(value)
    assert a.shape == ()
    assert a.numpy()["a"] == 9


@pytest.mark.parametrize(
    "value,exc,msg",
    [
        (2**64, OverflowError, "Integer value is too large to fit in 64 bits"),
        (-(2**63) - 1, OverflowError, "Integer value is too large to fit in 64 bits"),
        ("abc", ValueError, "Unsupported dtype: dtype('<U3')"),
        (None, ValueError, "Unsupported dtype: dtype('O')"),
        ([[1, 2], [3]], ValueError, None),
    ],
)
def test_refused(value, exc, msg):
    with pytest.raises(exc) as info:
        qel.asarray(value)
    if msg is not None:
        assert str(info.value) == msg

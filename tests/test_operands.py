import numpy as np
import pytest

import qel


@pytest.mark.parametrize(
    "value",
    [
        (1, 2, 3),
        [[1.5, 2.5], [3.5, 4.5]],
        [True, False, True],
        [[1 + 1j], [2 - 2j]],
        [[[1], [2]], [[3], [4]]],
        [],
        np.arange(12, dtype=np.uint16).reshape(3, 4)[:, 1:3],
        np.zeros((2, 0, 3), dtype=np.float32),
    ],
    ids=["tuple", "floats", "bools", "complex", "3d", "empty", "strided view", "zero extent"],
)
def test_sequences_and_arrays_read_as_numpy_converts_them(value):
    want = np.asarray(value)
    a = qel.asarray(value)
    assert a.shape == want.shape and a.dtype == want.dtype
    np.testing.assert_array_equal(a.numpy(), want)


def test_array_passes_through_and_numpy_is_viewed_in_place():
    data = np.arange(6, dtype=np.int32).reshape(2, 3)
    a = qel.asarray(data)
    assert qel.asarray(a) is a
    data[1, 2] = -1
    assert a.numpy()[1, 2] == -1


@pytest.mark.parametrize(
    "value,exc,msg",
    [
        (np.arange(10)[::-1], OverflowError, "Negative strides are not supported"),
        (np.zeros((1,) * 9), ValueError, "Number of dimensions 9 exceeds the maximum supported 8"),
    ],
)
def test_refused_numpy_arrays(value, exc, msg):
    with pytest.raises(exc) as info:
        qel.asarray(value)
    assert str(info.value) == msg


def test_scalar_reads_of_any_region():
    a = qel.asarray(np.float32(2.5))
    assert a.numpy()[()] == np.float32(2.5)
    b = qel.asarray(np.float16(0.1))
    assert b.numpy()[()] == np.float16(0.1)
    # A NumPy bool scalar and a Python bool are both weak, and both arrays of bool.
    assert qel.asarray(np.bool_(True)).dtype == np.bool_

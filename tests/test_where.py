"""where(condition, x, y): selection of whole elements for every dtype, its
checks in their order, no promotion and no broadcasting."""

import numpy as np
import pytest

import qel

DTYPES = [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.float16, np.int32, np.uint32,
          np.float32, np.int64, np.uint64, np.float64, np.complex64, np.complex128,
          np.dtype([("a", "u1"), ("b", "<u2")]),                        # packed, 3 bytes
          np.dtype([("a", "<u2"), ("b", "<u2")], align=True),           # 4 bytes at alignment 2
          np.dtype([("a", "<f8"), ("b", "<i8"), ("c", "<u8")])]          # 24 bytes


def raw(dtype, n, seed):
    rng = np.random.default_rng(seed)
    dtype = np.dtype(dtype)
    return rng.integers(0, 256, n * dtype.itemsize, dtype=np.uint8).view(dtype)


def compressed(x, block):
    return qel.compact(x, params={"block_shape": [block], "block_shape_tag": ["fixed"]})


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
def test_selects_whole_elements(dtype):
    n = 157
    x, y = raw(dtype, n, 1), raw(dtype, n, 2)
    if np.dtype(dtype) == np.bool_:
        x, y = x.view(np.uint8) & 1, y.view(np.uint8) & 1
        x, y = x.astype(np.bool_), y.astype(np.bool_)
    cond = np.random.default_rng(3).integers(0, 2, n).astype(np.bool_)
    want = np.where(cond, x, y)
    got = qel.where(compressed(cond, 16), compressed(x, 8), y).numpy()
    assert got.dtype == want.dtype
    assert got.tobytes() == want.tobytes()
    # A window of the result.
    assert qel.where(cond, x, y)[5:100].tobytes() == want[5:100].tobytes()


def test_condition_byte_is_true_when_not_zero():
    """Any non-zero condition byte keeps x (the rule of every bool in this
    library, as NumPy); only 0 takes y."""
    cond = np.array([0, 1, 2, 254, 255, 0x80], dtype=np.uint8).view(np.bool_)
    got = qel.where(cond, np.arange(6), np.arange(6) + 100).numpy()
    assert list(got) == [100, 1, 2, 3, 4, 5]


def test_result_takes_x_dtype_shape_and_layout():
    x = np.arange(24.0).reshape(4, 6)
    cx = qel.compact(x, params={"block_shape": [2, 3], "block_shape_tag": ["fixed", "fixed"]})
    r = qel.where(np.ones((4, 6), np.bool_), cx, np.zeros((4, 6)))
    assert (r.shape, r.dtype) == ((4, 6), np.float64)
    assert np.array_equal(r.compact().numpy(), x)
    # Zero dimensions and empty axes.
    assert qel.where(np.array(False), np.int16(1), np.int16(2)).numpy() == 2
    assert qel.where(np.zeros((0, 3), np.bool_), np.zeros((0, 3)), np.ones((0, 3))).numpy().shape == (0, 3)


def test_errors_in_order():
    b = np.ones((2, 3), np.bool_)
    i32 = np.zeros((2, 3), np.int32)
    cases = [
        # A non-bool condition comes first, even when x cannot be converted.
        ((np.zeros((2, 3), np.float32), object(), i32), "expected dtype bool but got f32"),
        ((np.array([0, 1], np.uint8), 1, 2), "expected dtype bool but got u8"),
        # Dtypes before shapes; nothing is promoted.
        ((b, i32, np.zeros(3, np.int64)), "x and y arrays must have the same dtype, got i32 and i64"),
        ((b, i32, np.zeros(3, np.int32)),
         "condition, x, and y arrays must have the same shape, got [2, 3], [2, 3], and [3]"),
        # Python scalars are zero-dimensional arrays: nothing is broadcast.
        ((np.ones(2, np.bool_), 1, 0), "condition, x, and y arrays must have the same shape, got [2], [], and []"),
    ]
    for args, message in cases:
        with pytest.raises(RuntimeError) as e:
            qel.where(*args)
        assert str(e.value) == message
    assert list(qel.where(qel.astype(np.array([0, 1], np.uint8), np.bool_), np.arange(2), np.arange(2) + 5)
                .numpy()) == [5, 1]


def test_argument_binding():
    assert qel.where(condition=np.array(True), x=1.0, y=2.0).numpy() == 1.0
    with pytest.raises(TypeError):
        qel.where(np.array(True), 1)
    with pytest.raises(TypeError):
        qel.where(np.array(True), 1, 2, 3)
    with pytest.raises(TypeError):
        qel.where(np.array(True), 1, z=2)

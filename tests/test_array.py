import numpy as np
import pytest

import qel


@pytest.mark.parametrize(
    "data,text",
    [
        (np.arange(5, dtype=np.int64), "Array(shape=(5), dtype=i64)"),
        (np.zeros((1000, 1000), dtype=np.float32), "Array(shape=(1000, 1000), dtype=f32)"),
        (np.array(1.5), "Array(shape=(), dtype=f64)"),
        (np.zeros((2, 0, 3), dtype=np.uint16), "Array(shape=(2, 0, 3), dtype=u16)"),
        (np.zeros(3, dtype=np.complex64), "Array(shape=(3), dtype=Complex<f32>)"),
        (np.zeros(3, dtype=np.bool_), "Array(shape=(3), dtype=bool)"),
    ],
)
def test_text_form(data, text):
    a = qel.compact(data)
    assert str(a) == text
    assert repr(a) == text


def test_struct_text_form_is_the_debug_form():
    a = qel.compact(np.zeros(2, dtype=[("x", "<i4"), ("y", "<f8")]))
    assert str(a).startswith("Array(shape=(2), dtype=Dtype::Scalar { fields: [")


@pytest.mark.parametrize(
    "shape", [(), (0,), (5,), (3, 2), (0, 5), (2, 3, 4, 1, 1, 2, 1, 2)]
)
def test_properties(shape):
    data = np.zeros(shape, dtype=np.int16)
    a = qel.compact(data)
    assert a.shape == shape
    assert a.ndim == len(shape)
    assert a.size == data.size
    assert a.dtype == np.dtype(np.int16)
    if shape:
        assert len(a) == shape[0]
        assert bool(a) == (shape[0] > 0)
    else:
        with pytest.raises(ValueError, match="zero-dimensional array has no length"):
            len(a)
        with pytest.raises(ValueError, match="zero-dimensional array has no length"):
            bool(a)


def test_dtype_is_cached():
    a = qel.compact(np.zeros(4, dtype=[("a", "u1"), ("b", "<f4")]))
    assert a.dtype is a.dtype
    assert a.numpy().dtype == a.dtype


def test_read_only_and_unhashable():
    a = qel.compact(np.arange(3))
    with pytest.raises(AttributeError):
        a.shape = (3,)
    with pytest.raises(AttributeError):
        a.foo = 1
    with pytest.raises(TypeError):
        hash(a)


def test_iteration():
    data = np.arange(6).reshape(3, 2)
    a = qel.compact(data)
    rows = list(a)
    assert len(rows) == 3
    for row, want in zip(rows, data):
        assert row.shape == (2,)
        np.testing.assert_array_equal(row, want)
    assert list(qel.compact(np.zeros((0, 5)))) == []


def test_read_ctx():
    a = qel.compact(np.arange(10))
    c1, c2 = a.read_ctx(), a.read_ctx()
    assert isinstance(c1, qel.ReadContext) and c1 is not c2
    b = qel.compact(np.arange(4.0))
    np.testing.assert_array_equal(b.numpy(context=c1), np.arange(4.0))


def test_numpy_argument_errors():
    a = qel.compact(np.arange(10))
    with pytest.raises(TypeError, match="context"):
        a.numpy(context=1)
    with pytest.raises(TypeError, match=r"Array.numpy\(\) takes from 0 to 1 positional arguments but 2 were given"):
        a.numpy(1, 2)
    with pytest.raises(TypeError, match=r"Array.numpy\(\) got an unexpected keyword argument 'ctx'"):
        a.numpy(ctx=None)
    with pytest.raises(TypeError, match=r"Array.numpy\(\) got multiple values for argument 'index'"):
        a.numpy(1, index=2)
    with pytest.raises(TypeError):
        a.compact(None)
    with pytest.raises(TypeError):
        a.read_ctx(1)


def test_result_is_independent():
    data = np.arange(12.0).reshape(3, 4)
    a = qel.compact(data)
    out = a.numpy()
    out[:] = -1
    np.testing.assert_array_equal(a.numpy(), data)
    assert out.flags.owndata or out.base is not None and out.base.flags.owndata

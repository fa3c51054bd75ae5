import numpy as np
import pytest

import qel


def make(dtype, shape):
    rng = np.random.default_rng(7)
    raw = rng.integers(0, 256, size=int(np.prod(shape)) * dtype.itemsize, dtype=np.uint8)
    out = raw.view(dtype).reshape(shape).copy()
    for name in dtype.names:
        if out[name].dtype.kind == "f":
            out[name] = rng.standard_normal(out[name].shape)
    return out


PACKED = np.dtype([("a", "i1"), ("b", "<i4"), ("c", "<f8"), ("d", "u2")])
ALIGNED = np.dtype([("a", "i1"), ("b", "<i4"), ("c", "<f8"), ("d", "u2")], align=True)
NESTED = np.dtype([("p", "<f4"), ("q", [("r", "u1"), ("s", "<i2", (2,))]), ("t", "<i4", (3,))])


@pytest.mark.parametrize("dtype", [PACKED, ALIGNED, NESTED], ids=["packed", "aligned", "nested"])
@pytest.mark.parametrize("shape", [(5,), (3, 4), ()])
def test_fields_equal_numpy(dtype, shape):
    data = make(dtype, shape)
    for name in dtype.names:
        f = qel.dtype_sub_field(data, name)
        want = data[name]
        assert f.shape == data.shape
        got = f.numpy()
        assert got.dtype == want.dtype.base if want.dtype.subdtype else got.dtype == want.dtype
        np.testing.assert_array_equal(got.reshape(want.shape), want)


def test_regions_and_compressed_sources():
    data = make(ALIGNED, (6, 7))
    c = qel.compact(data, params={"block_shape": [4, 3]})
    b = qel.dtype_sub_field(array=c, sub_field="b")
    np.testing.assert_array_equal(b[1:5, 2:6], data["b"][1:5, 2:6])
    np.testing.assert_array_equal(b[2:2, :], data["b"][2:2, :])


@pytest.mark.parametrize(
    "array,field,exc,msg",
    [
        (np.arange(3, dtype=np.int32), "x", RuntimeError, "dtype i32 does not have a field named 'x'"),
        (np.zeros(2, dtype=PACKED), "B", RuntimeError, None),
        # A field whose dtype is a struct with a sub-array shape.
        (qel.dtype_sub_field(np.zeros(2, dtype=[("z", [("r", "u1"), ("s", "u1")], (2,))]), "z"),
         "r", RuntimeError, None),
        (np.zeros(2, dtype=PACKED), 1, TypeError, None),
    ],
)
def test_errors(array, field, exc, msg):
    with pytest.raises(exc) as info:
        qel.dtype_sub_field(array, field)
    text = str(info.value)
    if msg is not None:
        assert text == msg
    elif exc is RuntimeError and field == "B":
        assert text.startswith("dtype Dtype::Scalar { fields: ") and text.endswith("does not have a field named 'B'")
    elif exc is RuntimeError:
        assert text.startswith("Can only take sub-field of a struct dtype with non-custom shape, but got dtype ")
    else:
        assert "sub_field" in text

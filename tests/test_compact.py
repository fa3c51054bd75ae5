import numpy as np
import pytest

import qel
from helpers import random_array

DTYPES = [
    np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
    np.float16, np.float32, np.float64, np.complex64, np.complex128,
]
STRUCTS = [
    np.dtype([("x", "<i4"), ("y", "<f8")]),                       # packed
    np.dtype([("x", "u1"), ("y", "<i4")], align=True),            # aligned with padding
    np.dtype([("a", "u1"), ("b", "u1"), ("c", "u1")]),            # fits both layouts
    np.dtype([("a", "u1"), ("b", "u1")], align=True),
    np.dtype([("p", "<f4", (2, 3)), ("q", "<i2")]),               # field with a sub-array
    np.dtype([("in", [("u", "<u2"), ("v", "i1")]), ("w", "<c8")]),  # nested struct
]


def same(got, want):
    assert got.dtype == want.dtype
    assert got.shape == want.shape
    # Compare bytes: NaN payloads and struct padding must come back as they were,
    # except padding, which NumPy leaves unspecified; compare fields for structs.
    if want.dtype.fields is None:
        assert got.tobytes() == np.ascontiguousarray(want).tobytes()
    else:
        for name in want.dtype.names:
            same(got[name], want[name])


@pytest.mark.parametrize("dtype", DTYPES + STRUCTS, ids=str)
@pytest.mark.parametrize("shape", [(), (1,), (7,), (0,), (13, 17), (3, 0, 4), (5, 6, 7), (2, 3, 1, 4, 1, 3)])
def test_round_trip(dtype, shape):
    rng = np.random.default_rng(abs(hash((str(dtype), shape))) % 2**32)
    data = random_array(rng, dtype, shape)
    # Fixed blocks of 2 leave clipped edge blocks on odd axes.
    fixed = {"block_shape": [min(2, max(n, 1)) for n in shape], "block_shape_tag": ["fixed"] * len(shape)}
    for params in (None, fixed):
        a = qel.compact(data, params=params)
        assert a.shape == shape
        assert a.dtype == data.dtype
        same(a.numpy(), data)


@pytest.mark.parametrize("dtype", DTYPES + STRUCTS, ids=str)
def test_random_regions(dtype):
    rng = np.random.default_rng(7)
    shape = (37, 23, 11)
    data = random_array(rng, dtype, shape)
    a = qel.compact(data, params={"block_shape": [8, 5, 4], "block_shape_tag": ["fixed"] * 3, "read_size": 512})
    ctx = qel.ReadContext()
    for _ in range(40):
        index = []
        for n in shape:
            kind = rng.integers(0, 3)
            if kind == 0:
                index.append(int(rng.integers(-n, n)))
            else:
                lo = int(rng.integers(0, n))
                hi = int(rng.integers(lo, n + 1))
                index.append(slice(lo, hi))
        index = tuple(index[: rng.integers(1, 4)])
        same(a[index], data[index])
        same(a.numpy(index, context=ctx), data[index])


def test_edge_blocks_and_large_reads():
    # Reads larger than the read budget go window by window.
    rng = np.random.default_rng(3)
    data = rng.standard_normal((301, 257)).astype(np.float32)
    a = qel.compact(data, params={"block_shape": [64, 64], "block_shape_tag": ["fixed", "fixed"], "read_size": 4096})
    np.testing.assert_array_equal(a.numpy(), data)
    np.testing.assert_array_equal(a[5:300, 3:250], data[5:300, 3:250])
    np.testing.assert_array_equal(a[300], data[300])


def test_struct_with_sub_array_field():
    s = np.zeros((4, 5), dtype=[("m", "<i4", (2, 3)), ("n", "u1")])
    s["m"] = np.arange(4 * 5 * 6, dtype=np.int32).reshape(4, 5, 2, 3)
    c = qel.compact(s)
    same(c.numpy(), s)
    same(c[1:3, 2], s[1:3, 2])


def test_fortran_order_and_strided_sources():
    base = np.arange(60, dtype=np.int32).reshape(6, 10)
    for data in (np.asfortranarray(base), base[::2, 1::3], base.T, np.broadcast_to(base[0], (4, 10))):
        np.testing.assert_array_equal(qel.compact(data).numpy(), data)


def test_compact_dtype_argument():
    data = np.arange(10, dtype=np.int32)
    for dtype in (None, np.int32, "int32", np.dtype("<i4")):
        a = qel.compact(data, dtype=dtype)
        assert a.dtype == np.int32
        np.testing.assert_array_equal(a.numpy(), data)
    with pytest.raises(TypeError):
        qel.compact(data, dtype="no such dtype")
    with pytest.raises(ValueError, match="Unsupported dtype: dtype"):
        qel.compact(data, dtype="U3")


def test_compact_error_order():
    # the input is converted before params are looked at, params before the dtype
    with pytest.raises(ValueError, match="Unsupported dtype"):
        qel.compact(np.array(["x"]), params={"codec": "lz4"}, dtype="U3")
    with pytest.raises(ValueError, match="Unsupported codec: lz4"):
        qel.compact(np.arange(3), params={"codec": "lz4"}, dtype="U3")


def test_compact_list_and_compressed_source():
    a = qel.compact([1, 2, 3])
    want = np.asarray([1, 2, 3])
    assert a.dtype == want.dtype
    np.testing.assert_array_equal(a.numpy(), want)
    b = qel.compact(a, params={"block_shape": [2], "block_shape_tag": ["fixed"]})
    assert b is not a
    np.testing.assert_array_equal(b.numpy(), want)
    c = a.compact()
    assert c is not a
    np.testing.assert_array_equal(c.numpy(), want)


def test_compact_with_context():
    data = np.arange(1000, dtype=np.float64).reshape(10, 100)
    ctx = qel.ReadContext()
    a = qel.compact(data, context=ctx)
    b = a.compact(context=ctx, params={"block_shape": [5, 5], "block_shape_tag": ["fixed", "fixed"]})
    np.testing.assert_array_equal(b.numpy(context=ctx), data)
    np.testing.assert_array_equal(a.numpy(context=ctx), data)


def test_asarray_views_numpy_memory():
    data = np.arange(6, dtype=np.int32).reshape(2, 3)
    a = qel.asarray(data)
    assert a.shape == (2, 3) and a.dtype == np.int32
    assert qel.asarray(a) is a
    data[0, 0] = 100
    assert a[0, 0] == 100


@pytest.mark.parametrize(
    "value,exc,msg",
    [
        (np.arange(10)[::-1], OverflowError, "Negative strides are not supported"),
        (np.zeros((1,) * 9), ValueError, "Number of dimensions 9 exceeds the maximum supported 8"),
        (np.array(["abc"]), ValueError, "Unsupported dtype: dtype('<U3')"),
        (np.zeros(2, dtype=np.float128), ValueError, "Unsupported float itemsize: 16"),
        (np.zeros(2, dtype=np.complex256), ValueError, "Unsupported complex itemsize: 32"),
        (np.zeros(2, dtype="V8"), ValueError, "Unsupported dtype: dtype('V8')"),
        (np.zeros(2, dtype="M8[s]"), ValueError, "Unsupported dtype: dtype('<M8[s]')"),
        (np.zeros(2, dtype=[("a", "i4", (1, 1, 1, 1, 1))]), ValueError, "Unsupported dtype: too many dimensions: 5"),
        (
            np.zeros(2, dtype={"names": ["a", "b"], "formats": ["<i4", "<i4"], "offsets": [0, 8], "itemsize": 12}),
            ValueError,
            "Unsupported struct dtype: field offsets are not in a valid packed or aligned layout",
        ),
    ],
)
def test_refused_inputs(value, exc, msg):
    with pytest.raises(exc) as info:
        qel.compact(value)
    assert str(info.value) == msg
    with pytest.raises(exc):
        qel.asarray(value)


@pytest.mark.parametrize(
    "dtype", [">i4", ">f8", ">c16", [("a", ">i4")], [("a", "<i4"), ("b", [("c", ">u2")])], (">i2", (2,))]
)
def test_non_native_byte_order_is_refused(dtype):
    data = np.zeros(3, dtype=dtype)
    with pytest.raises(ValueError):
        qel.compact(data)


def test_zero_itemsize_is_refused():
    with pytest.raises(ValueError):
        qel.compact(np.zeros(3, dtype=np.dtype([])))
    with pytest.raises(ValueError):
        qel.compact(np.zeros(3, dtype=np.dtype({"names": [], "formats": [], "itemsize": 0})))


def test_misaligned_view_is_a_runtime_error():
    buf = np.zeros(8 * 5 + 1, dtype=np.uint8)
    view = buf[1:].view(np.float64)
    with pytest.raises(RuntimeError, match="Data pointer or strides are not aligned to required alignment 8"):
        qel.compact(view)


@pytest.mark.parametrize("dtype", STRUCTS, ids=str)
def test_struct_dtype_round_trips_flags(dtype):
    a = qel.compact(np.zeros(3, dtype=dtype))
    assert a.dtype == dtype
    assert a.dtype.isalignedstruct == dtype.isalignedstruct


def broadcast_zero(shape):
    """A lazy f64 array of `shape` that holds one element."""
    return qel.broadcast(qel.asarray(np.zeros((1,) * len(shape))), shape)


@pytest.mark.parametrize(
    "shape,params,blocks",
    [
        ((2**62,), None, 2**42),  # tuned blocks of 2^20 items
        ((2**62,), {"block_shape": [1], "block_shape_tag": ["fixed"]}, 2**62),  # past any allocation
        # Tuned to [256, 2^20]: blocks of 2^31 bytes, within the block limit.
        ((2**40, 2**40), None, 2**52),
    ],
)
def test_a_block_table_too_large_for_memory_says_how_large(shape, params, blocks):
    # Refused before anything is allocated: the table outgrows any machine.
    with pytest.raises(MemoryError) as info:
        qel.compact(broadcast_zero(shape), params=params)
    records = (blocks + 1) // 2
    assert str(info.value) == f"Cannot allocate {records * 24} bytes for the location table of {blocks} blocks"


def test_only_a_given_block_shape_can_pass_the_block_limit():
    with pytest.raises(RuntimeError) as info:
        qel.compact(broadcast_zero((2**40, 2**40)), params={"block_shape": [2**20, 2**20]})
    assert str(info.value) == "block_shape [1048576, 1048576] has more than 4294967295 items per block"

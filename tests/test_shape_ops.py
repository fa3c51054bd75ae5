"""The shape operations against NumPy: random regions of every result, read
from plain and compressed sources of several dtypes and 0 to 5 dimensions,
must equal NumPy's equivalent byte for byte; likewise chains of operations.
Also the identity rules (when the argument itself comes back), the method
forms, and extents past 2^63."""

import numpy as np
import pytest

import qel
from helpers import random_array

STRUCT = np.dtype([("a", "<i4"), ("b", "<f8")])
DTYPES = [np.dtype("u1"), np.dtype("<i2"), np.dtype("<f4"), np.dtype("<c16"), np.dtype("bool"), STRUCT]


def random_data(rng, shape, dtype):
    if dtype == STRUCT:
        # Fields of ordinary numbers: random bytes would make NaNs, which
        # compare unequal.
        n = int(np.prod(shape, dtype=np.int64))
        out = np.zeros(n, STRUCT)
        out["a"] = rng.integers(-1000, 1000, n)
        out["b"] = rng.normal(size=n)
        return out.reshape(shape)
    return random_array(rng, dtype, shape, scale=1.0)


def random_shape(rng, ndim=None, ones=False, lo=0):
    ndim = int(rng.integers(0, 6)) if ndim is None else ndim
    choices = [1, 1, 2, 3, 4] if ones else [lo, 1, 2, 3, 4, 5]
    return tuple(int(rng.choice(choices)) for _ in range(ndim))


def source(rng, data, compressed):
    """`data` as a qel array: a view of the NumPy array, or compacted into
    small random blocks so that reads cross block edges."""
    if not compressed:
        return qel.asarray(data)
    blocks = [int(rng.integers(1, max(n, 1) + 1)) for n in data.shape]
    return qel.compact(data, params={"block_shape": blocks})


def same(got, want):
    assert got.shape == want.shape
    assert got.dtype == want.dtype
    assert np.ascontiguousarray(got).tobytes() == np.ascontiguousarray(want).tobytes()


def check_reads(rng, result, want, reads=4):
    """The whole result, then random sub-boxes of it."""
    assert result.shape == want.shape
    same(result.numpy(), want)
    if 0 in want.shape:
        return
    for _ in range(reads):
        index = []
        for n in want.shape:
            s = int(rng.integers(0, n))
            index.append(slice(s, int(rng.integers(s, n + 1))))
        same(result.numpy(tuple(index)), want[tuple(index)])


# ---- one case of each operation: (qel result builder, NumPy result) -------


def case_broadcast(rng, data, a):
    target = [int(rng.choice([0, 1, 3, 4])) if n == 1 else (n if rng.random() < 0.7 else -1) for n in data.shape]
    resolved = [data.shape[i] if t == -1 else t for i, t in enumerate(target)]
    return qel.broadcast(a, target), np.broadcast_to(data, resolved)


def case_insert_axis(rng, data, a):
    c = int(rng.integers(1, min(3, 8 - data.ndim) + 1))
    total = data.ndim + c
    positions = [int(p) for p in rng.choice(total, c, replace=False)]
    positions = [p - total if rng.random() < 0.5 else p for p in positions]
    return qel.insert_axis(a, positions), np.expand_dims(data, tuple(positions))


def case_squeeze(rng, data, a):
    ones = [i for i, n in enumerate(data.shape) if n == 1]
    if ones and rng.random() < 0.5:
        axes = [int(i) for i in rng.choice(ones, int(rng.integers(1, len(ones) + 1)), replace=False)]
        return qel.remove_axis(a, axes), np.squeeze(data, tuple(axes))
    return qel.squeeze(a), np.squeeze(data)


def case_slice(rng, data, a):
    index = []
    for n in data.shape:
        if n == 0:
            break  # an explicit slice of an empty axis is refused; leave the rest whole
        if rng.random() < 0.2:
            index.append(slice(None))
        elif rng.random() < 0.3:
            index.append(int(rng.integers(-n, n)))
        else:
            s = int(rng.integers(0, n))
            index.append(slice(s - n if rng.random() < 0.3 else s, int(rng.integers(s, n + 1))))
    # An ellipsis moves the items after it onto the last axes, where they
    # could meet an empty one: only when no axis is empty.
    if index and len(index) == data.ndim and rng.random() < 0.3:
        index[: int(rng.integers(1, len(index) + 1))] = [Ellipsis]
    return qel.slice(a, tuple(index)), data[tuple(index)]


def random_factors(rng, n):
    """A random shape of up to 4 axes holding n elements."""
    if n == 0:
        return tuple(int(rng.choice([0, 1, 2, 3])) for _ in range(int(rng.integers(0, 4)))) + (0,)
    out = []
    rest = n
    for _ in range(int(rng.integers(0, 4))):
        divisors = [d for d in range(1, rest + 1) if rest % d == 0]
        d = int(rng.choice(divisors))
        out.append(d)
        rest //= d
    out.append(rest)
    rng.shuffle(out)
    return tuple(out)


def case_reshape(rng, data, a):
    target = list(random_factors(rng, data.size))
    if data.size and rng.random() < 0.4:
        target[int(rng.integers(0, len(target)))] = -1
        if 0 in target:
            target = [1 if t == 0 else t for t in target]
            return qel.reshape(a, data.shape), data.reshape(data.shape)
    return qel.reshape(a, target), data.reshape(target)


def case_flatten(rng, data, a):
    return qel.flatten(a), data.reshape(-1)


def case_permute_axes(rng, data, a):
    if rng.random() < 0.3:
        return qel.permute_axes(a), data.transpose()
    axes = [int(i) for i in rng.permutation(data.ndim)]
    return qel.permute_axes(a, axes), data.transpose(axes)


def case_flip(rng, data, a):
    if rng.random() < 0.3 or data.ndim == 0:
        return qel.flip(a), np.flip(data)
    axes = [int(i) for i in rng.choice(data.ndim, int(rng.integers(1, data.ndim + 1)), replace=False)]
    axes = [x - data.ndim if rng.random() < 0.5 else x for x in axes]
    return qel.flip(a, axes), np.flip(data, tuple(axes))


def case_roll(rng, data, a):
    if data.ndim == 0:
        return a, data
    axis = int(rng.integers(-data.ndim, data.ndim))
    shift = int(rng.integers(-12, 13))
    return qel.roll(a, shift, axis), np.roll(data, shift, axis)


def case_tile(rng, data, a):
    if data.ndim == 0:
        return a, data
    axis = int(rng.integers(0, data.ndim))
    r = int(rng.integers(0, 5))
    reps = [1] * data.ndim
    reps[axis] = r
    return qel.tile(a, r, axis), np.tile(data, reps)


def case_repeat(rng, data, a):
    if data.ndim == 0:
        return a, data
    axis = int(rng.integers(-data.ndim, data.ndim))
    r = int(rng.integers(0, 5))
    return qel.repeat(a, r, axis), np.repeat(data, r, axis)


def join_parts(rng, data, a, same_shape):
    """1 to 3 more inputs of the source's dtype and number of dimensions,
    plain or compressed, with other extents on `axis` unless `same_shape`."""
    axis = int(rng.integers(0, data.ndim)) if data.ndim else 0
    datas, arrays = [data], [a]
    for _ in range(int(rng.integers(0, 3))):
        shape = list(data.shape)
        if not same_shape and shape:
            shape[axis] = int(rng.choice([0, 1, 2, 3]))
        d = random_data(rng, tuple(shape), data.dtype)
        datas.append(d)
        arrays.append(source(rng, d, rng.random() < 0.5))
    order = rng.permutation(len(datas))
    return axis, [datas[i] for i in order], [arrays[i] for i in order]


def case_concatenate(rng, data, a):
    if data.ndim == 0:
        return a, data
    axis, datas, arrays = join_parts(rng, data, a, same_shape=False)
    if rng.random() < 0.5:
        axis -= data.ndim
    return qel.concatenate(arrays, axis), np.concatenate(datas, axis)


def case_stack(rng, data, a):
    _, datas, arrays = join_parts(rng, data, a, same_shape=True)
    axis = int(rng.integers(-(data.ndim + 1), data.ndim + 1))
    return qel.stack(arrays, axis), np.stack(datas, axis)


CASES = {
    "broadcast": (case_broadcast, {"ones": True}),
    "insert_axis": (case_insert_axis, {}),
    "squeeze": (case_squeeze, {"ones": True}),
    "slice": (case_slice, {}),
    "reshape": (case_reshape, {}),
    "flatten": (case_flatten, {}),
    "permute_axes": (case_permute_axes, {}),
    "flip": (case_flip, {}),
    "roll": (case_roll, {}),
    "tile": (case_tile, {}),
    "repeat": (case_repeat, {}),
    "concatenate": (case_concatenate, {}),
    "stack": (case_stack, {}),
}


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
@pytest.mark.parametrize("name", list(CASES))
def test_random_regions_equal_numpy(name, dtype):
    build, shape_args = CASES[name]
    rng = np.random.default_rng([sorted(CASES).index(name), DTYPES.index(dtype)])
    for trial in range(12):
        data = random_data(rng, random_shape(rng, ndim=trial % 6, **shape_args), dtype)
        a = source(rng, data, compressed=trial % 2 == 1)
        result, want = build(rng, data, a)
        check_reads(rng, result, want)


# Reshapes whose output axes do not line up with the source's: a read of any
# box of the output is cut into runs contiguous in row-major order, runs that
# cross source rows, and runs one source position apart read together.
MISALIGNED = [
    ((24, 20), (20, 24)),
    ((24, 20), (480,)),
    ((24, 20), (6, 80)),
    ((24, 20), (48, 2, 5)),
    ((24, 20), (3, 8, 4, 5)),
    ((2, 3, 4), (2, 12)),
    ((2, 3, 4), (6, 4)),
    ((2, 3, 4), (4, 3, 2)),
    ((5, 1, 6), (3, 1, 10)),
    ((7, 11), (11, 7)),
    ((1, 1), (1,)),
    ((), (1, 1, 1)),
    ((3, 0, 4), (0, 6)),
]


@pytest.mark.parametrize("dtype", [np.dtype("<f8"), np.dtype("u1"), np.dtype("<c16"), STRUCT], ids=str)
def test_reshape_misaligned_equal_numpy(dtype):
    rng = np.random.default_rng(DTYPES.index(dtype) if dtype in DTYPES else 99)
    for src_shape, target in MISALIGNED:
        data = random_data(rng, src_shape, dtype)
        for compressed in (False, True):
            a = source(rng, data, compressed)
            check_reads(rng, qel.reshape(a, target), data.reshape(target), reads=12)
            check_reads(rng, qel.flatten(a), data.reshape(-1), reads=4)
        if data.ndim == 2 and min(data.shape) > 3:
            # A sub-region of a compressed source, then reshaped across its rows.
            a = qel.compact(data, params={"block_shape": [4, 3]})
            part, want = qel.slice(a, (slice(1, -1), slice(2, None))), data[1:-1, 2:]
            flat = want.size
            for shape in [(flat,), (want.shape[1], want.shape[0]), (2, flat // 2) if flat % 2 == 0 else (flat, 1)]:
                check_reads(rng, qel.reshape(part, shape), want.reshape(shape), reads=12)


def test_reshape_misaligned_across_many_windows():
    """Large enough that a read is cut into many windows over [16, 16] blocks."""
    data = np.cumsum(np.random.default_rng(4).normal(size=(256, 96)), axis=1)
    a = qel.compact(data, params={"block_shape": [16, 16]})
    for target in [(96, 256), (256, 2, 48), (64, 384), (24576,), (8, 32, 96)]:
        got = qel.reshape(a, target)
        same(got.numpy(), data.reshape(target))
        part = (slice(1, target[0] - 1), Ellipsis)
        same(got.numpy(part), data.reshape(target)[part])


def test_random_chains_equal_numpy():
    rng = np.random.default_rng(15)
    names = list(CASES)
    for _ in range(150):
        dtype = DTYPES[int(rng.integers(0, len(DTYPES)))]
        data = random_data(rng, random_shape(rng, ndim=int(rng.integers(1, 5)), lo=1), dtype)
        a = source(rng, data, compressed=rng.random() < 0.5)
        for _ in range(int(rng.integers(2, 5))):
            if data.size > 4000 or data.ndim >= 7:
                break
            build, _ = CASES[names[int(rng.integers(0, len(names)))]]
            a, data = build(rng, data, a)
        check_reads(rng, a, data)


def test_flip_of_a_sliced_tile_over_compressed_source():
    # The slice starts and ends inside a tile and inside blocks; the flip
    # reads it backwards.
    data = np.arange(8 * 6, dtype="<i4").reshape(8, 6)
    a = qel.compact(data, params={"block_shape": [2, 3]})
    got = qel.flip(qel.tile(a, 3, axis=0)[10:20], 0)
    same(got.numpy(), np.flip(np.tile(data, (3, 1))[10:20], 0))


# ---- worked examples -------------------------------------------------------


@pytest.mark.parametrize(
    "make, want",
    [
        (lambda: qel.flip([[1, 2, 3], [4, 5, 6]]), [[6, 5, 4], [3, 2, 1]]),
        (lambda: qel.flip([[1, 2, 3], [4, 5, 6]], axis=-1), [[3, 2, 1], [6, 5, 4]]),
        (lambda: qel.flip([[1, 2, 3], [4, 5, 6]]).slice((slice(0, 1), slice(1, 3))), [[5, 4]]),
        (lambda: qel.roll([0, 1, 2, 3, 4], 2), [3, 4, 0, 1, 2]),
        (lambda: qel.roll([0, 1, 2, 3, 4], -1), [1, 2, 3, 4, 0]),
        (lambda: qel.roll([0, 1, 2, 3, 4], 7), [3, 4, 0, 1, 2]),
        (lambda: qel.tile([1, 2, 3], 2), [1, 2, 3, 1, 2, 3]),
        (lambda: qel.repeat([1, 2, 3], 2, None), [1, 1, 2, 2, 3, 3]),
        (lambda: qel.tile([[1, 2], [3, 4]], 2, axis=1), [[1, 2, 1, 2], [3, 4, 3, 4]]),
        (lambda: qel.repeat([[1, 2], [3, 4]], 2, -1), [[1, 1, 2, 2], [3, 3, 4, 4]]),
        (lambda: qel.concatenate([[1, 2, 3], [4, 5]]), [1, 2, 3, 4, 5]),
        (lambda: qel.concatenate([[1, 2, 3], [4, 5]])[2:4], [3, 4]),
        (lambda: qel.stack([[1, 2, 3], [4, 5, 6]], axis=-1), [[1, 4], [2, 5], [3, 6]]),
        (lambda: qel.broadcast([[1], [2], [3]], [-1, 4]), [[1] * 4, [2] * 4, [3] * 4]),
        (lambda: qel.reshape(np.float64(7.0), [1, 1]), [[7.0]]),
        (lambda: qel.flatten(np.float64(7.0)), [7.0]),
    ],
)
def test_worked_examples(make, want):
    got = make()
    got = got.numpy() if isinstance(got, qel.Array) else got
    want = np.asarray(want, dtype=got.dtype)
    same(got, want)


def test_shapes_of_small_cases():
    a = qel.asarray(np.zeros((2, 3), "i4"))
    assert qel.insert_axis(a, [0, 2]).shape == (1, 2, 1, 3)
    assert qel.insert_axis(a, [2, 0]).shape == (1, 2, 1, 3)
    assert qel.insert_axis(np.zeros(3), -1).shape == (3, 1)
    assert qel.remove_axis(np.zeros((1, 2, 1)), [0, -1]).shape == (2,)
    assert qel.squeeze(np.zeros((1, 1, 3))).shape == (3,)
    assert qel.squeeze(np.zeros((1, 1, 3)), axis=0).shape == (1, 3)
    assert qel.squeeze(np.zeros((1, 1, 3)), axis=[0, 1]).shape == (3,)
    assert qel.slice(np.zeros((3, 4)), 1).shape == (4,)
    assert qel.slice(np.zeros((3, 4)), (Ellipsis, 2)).shape == (3,)
    assert qel.tile(np.zeros((10,)), 0).shape == (0,)
    assert qel.stack([np.zeros(3)], axis=0).shape == (1, 3)
    assert qel.stack([np.zeros(3)], axis=1).shape == (3, 1)
    assert qel.concatenate([np.zeros((2, 2)), np.zeros((1, 2))]).shape == (3, 2)


# ---- identity rules --------------------------------------------------------


def test_calls_that_change_nothing_return_the_argument():
    a = qel.asarray(np.arange(6, dtype="i4").reshape(3, 1, 2))
    z = qel.asarray(np.float32(1.5))
    same_object = [
        qel.broadcast(a, (3, 1, 2)),
        qel.broadcast(a, [-1, -1, -1]),
        qel.permute_axes(a, [0, 1, 2]),
        qel.permute_axes(z),
        qel.flip(a, []),
        qel.flip(z),
        qel.roll(a, 0, axis=2),
        qel.tile(a, 1, axis=0),
        qel.repeat(a, 1, 2),
        qel.insert_axis(a, []),
        qel.unsqueeze(a, ()),
        qel.remove_axis(a, []),
        qel.squeeze(a, []),
        z.T,
    ]
    for r in same_object:
        assert r is a or r is z
    b = qel.asarray(np.zeros((2, 3)))
    assert qel.squeeze(b) is b
    one = qel.asarray(np.arange(3))
    assert qel.permute_axes(one) is one and one.T is one
    assert qel.squeeze(z) is z
    # An eight-dimensional array tiled once is returned before any node check.
    eight = qel.asarray(np.zeros((1,) * 8))
    assert qel.tile(eight, 1, axis=0) is eight


def test_calls_that_always_build_a_new_array():
    a = qel.asarray(np.arange(6, dtype="i4").reshape(2, 3))
    fresh = [
        qel.reshape(a, (2, 3)),
        qel.flatten(qel.asarray(np.arange(6, dtype="i4"))),
        qel.slice(a, ()),
        qel.slice(a, Ellipsis),
        qel.concatenate([a]),
        qel.stack([a]),
        qel.roll(a, 3, axis=1),
    ]
    for r in fresh:
        assert r is not a
        same(r.numpy().reshape(-1), a.numpy().reshape(-1))


def test_flip_and_roll_of_a_numpy_argument_return_the_same_new_array():
    data = np.arange(3)
    r = qel.roll(data, 0)
    assert isinstance(r, qel.Array)
    same(r.numpy(), data)


# ---- method forms and T ----------------------------------------------------


def test_methods_equal_the_functions():
    data = np.arange(24, dtype="<i8").reshape(2, 3, 4)
    a = qel.compact(data, params={"block_shape": [1, 2, 3]})
    pairs = [
        (a.reshape([4, 6]), qel.reshape(a, [4, 6])),
        (a.flatten(), qel.flatten(a)),
        (a.permute_axes([2, 0, 1]), qel.permute_axes(a, [2, 0, 1])),
        (a.T, qel.permute_axes(a)),
        (a.insert_axis(1).broadcast([2, 5, 3, 4]), qel.broadcast(qel.insert_axis(a, 1), [2, 5, 3, 4])),
        (a.slice((1, slice(0, 2))), qel.slice(a, (1, slice(0, 2)))),
        (a.unsqueeze(0).squeeze(), qel.squeeze(qel.unsqueeze(a, 0))),
        (a.unsqueeze(-1).remove_axis(-1), a),
        (a.repeat(2, 1), qel.repeat(a, 2, 1)),
        (a.flip(), qel.flip(a)),
        (a.roll(-5, axis=2), qel.roll(a, -5, 2)),
        (a.tile(3, axis=0), qel.tile(a, 3, 0)),
    ]
    for m, f in pairs:
        same(m.numpy(), f.numpy())
    same(a.T.numpy(), data.T)


def test_method_docstrings_have_their_signatures():
    sigs = {
        "broadcast": "broadcast($self, shape)",
        "flatten": "flatten($self)",
        "flip": "flip($self, axis=None)",
        "insert_axis": "insert_axis($self, axis)",
        "permute_axes": "permute_axes($self, axes=None)",
        "remove_axis": "remove_axis($self, axis)",
        "repeat": "repeat($self, repeats, axis)",
        "reshape": "reshape($self, shape)",
        "roll": "roll($self, shift, axis=None)",
        "slice": "slice($self, index)",
        "squeeze": "squeeze($self, axis=None)",
        "tile": "tile($self, repeats, axis=None)",
        "unsqueeze": "unsqueeze($self, axis)",
    }
    for name, sig in sigs.items():
        method = getattr(qel.Array, name)
        assert "See [`qel." in method.__doc__, name
        assert method.__text_signature__ == sig.replace(name, "", 1)
        assert getattr(qel, name).__text_signature__ == sig.replace(name, "", 1).replace("$self", "array")
    assert qel.concat is qel.concatenate
    assert qel.Array.T.__doc__.startswith("Reverses all axes")


def test_argument_forms_accepted():
    a = qel.asarray(np.zeros((1, 2, 1)))
    for axis in ([0, 2], (0, 2), np.int64(0), False):
        qel.squeeze(a, axis)
    assert qel.reshape(a, np.int16(2)).shape == (2,)
    assert qel.permute_axes(a, (2, 1, 0)).shape == (1, 2, 1)
    assert qel.concatenate((a, a), axis=np.int8(-1)).shape == (1, 2, 2)


# ---- extents past 2^63 -----------------------------------------------------


def test_extents_past_two_to_the_63():
    big = 3 * 2**62
    t = qel.tile(np.arange(4, dtype="u1"), 3 * 2**60)
    assert t.shape == (big,)
    # Index bounds are signed 64-bit, so the end is reached from the back.
    same(t[-6:], np.array([2, 3, 0, 1, 2, 3], "u1"))
    same(t.numpy((slice(-2, None),)), np.array([2, 3], "u1"))
    with pytest.raises(OverflowError):
        t[big - 6:]
    assert t.size == big
    # Negative bounds and rolls normalise without overflow.
    same(qel.slice(t, slice(-2, None)).numpy(), np.array([2, 3], "u1"))
    same(qel.slice(t, -1).numpy(), np.array(3, "u1"))
    r = qel.roll(t, -(2**63 - 1))
    same(r[:4], np.array([3, 0, 1, 2], "u1"))
    same(qel.roll(t, 2**63 - 1)[:4], np.array([1, 2, 3, 0], "u1"))
    f = qel.flip(t)
    same(f[:5], np.array([3, 2, 1, 0, 3], "u1"))
    rep = qel.repeat(np.arange(3, dtype="u1"), 2**62, 0)
    assert rep.shape == (3 * 2**62,)
    same(rep[2**62 - 1:2**62 + 1], np.array([0, 1], "u1"))
    same(rep[-2**62 - 1:-2**62 + 1], np.array([1, 2], "u1"))
    j = qel.concatenate([t, np.arange(2, dtype="u1")])
    assert j.shape == (big + 2,)
    same(j[-3:], np.array([3, 0, 1], "u1"))
    s = qel.reshape(qel.tile(np.arange(2, dtype="u1"), 2**62), [2**62, 2])
    same(s[2**62 - 1], np.array([0, 1], "u1"))
    same(qel.flatten(qel.insert_axis(t, 0))[-1:], np.array([3], "u1"))


def test_broadcast_of_a_computed_source_reads_the_values_of_each_read():
    # asarray wraps the NumPy array without a copy; a broadcast keeps its
    # computed source only for the read in progress, so a later read sees
    # the new values, as the unbroadcast expression does.
    x = np.zeros((1, 3))
    src = qel.asarray(x) + 1
    b = qel.broadcast(src, (4, 3))
    np.testing.assert_array_equal(b.numpy(), np.ones((4, 3)))
    x[0, 1] = 5
    np.testing.assert_array_equal(src.numpy(), [[1, 6, 1]])
    np.testing.assert_array_equal(b.numpy(), np.tile([[1, 6, 1]], (4, 1)))

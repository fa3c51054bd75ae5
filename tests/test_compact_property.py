"""compact(x, params) must give back x, whatever block-shape tags and sizes the
params carry; write_array/read_array with the same params must agree."""
import io
import re

import numpy as np
import pytest

import qel

TAGS = ["fixed", "multiple-of", "any"]
DTYPES = ["u1", "i2", "f2", "f4", "f8", "c8"]


def regions(rng, shape, count):
    for _ in range(count):
        index = []
        for n in shape:
            lo = int(rng.integers(0, n))
            hi = int(rng.integers(lo, n + 1))
            index.append(slice(lo, hi))
        yield tuple(index)


def outcome(make):
    """The array `make` returns, or the error it raises as (type, message)."""
    try:
        return make()
    except (ValueError, RuntimeError) as e:
        return (type(e), str(e))


def check_reads(a, x, rng):
    np.testing.assert_array_equal(a.numpy(), x)
    if x.size == 0:
        return  # indexing refuses any slice of an empty axis
    for index in regions(rng, x.shape, 4):
        np.testing.assert_array_equal(a[index], x[index])


def refused(shape, params):
    """Whether the params must be refused for this shape: a block length on a
    fixed axis (every axis is fixed when no tags are given) longer than the
    axis, or than 1 on an empty axis."""
    if "block_shape" not in params:
        return False
    tags = params.get("block_shape_tag", ["fixed"] * len(shape))
    return any(t == "fixed" and b > max(n, 1) for t, b, n in zip(tags, params["block_shape"], shape))


def check_case(x, params, rng, source=None):
    """Compacts and writes x with the params through both paths; both refuse
    exactly when `refused` says so, or both read back x."""
    source = qel.asarray(x) if source is None else source
    got = outcome(lambda: qel.compact(source, params=params))
    buf = io.BytesIO()
    written = outcome(lambda: qel.write_array(source, buf, params=params))
    if refused(x.shape, params):
        # Both paths refuse the block shape, with the same error.
        assert isinstance(got, tuple) and got == written, (params, got, written)
        assert got[0] is RuntimeError and re.fullmatch(r"block_shape \[.*\] is invalid for array shape \[.*\]",
                                                     got[1]), got
        return
    assert not isinstance(got, tuple), (params, got)
    assert not isinstance(written, tuple), (params, written)
    check_reads(got, x, rng)
    buf.seek(0)
    check_reads(qel.read_array(buf, params=params), x, rng)
    # Compacting the result again keeps what the params settled.
    check_reads(qel.compact(got, params=params), x, rng)


# Multiple-of and any tags whose tuned blocks are cut differently from the
# request, step lengths that do not divide the axis or exceed it, and blocks
# of over a megabyte: each must read back exactly.
MULTIPLE_OF_CASES = [
    ((2, 4), "f8", {"block_shape": [1, 4], "block_shape_tag": ["any", "multiple-of"], "block_size": 16}),
    ((9, 47), "f2", {"block_shape": [1, 30], "block_shape_tag": ["any", "multiple-of"], "block_size": 16}),
    ((64, 20000), "f8", {"block_shape": [1, 8192], "block_shape_tag": ["any", "multiple-of"]}),
    ((64, 20000), "f8", {"block_shape": [8, 8192], "block_shape_tag": ["fixed", "multiple-of"]}),
    ((8,), "u1", {"block_shape": [9], "block_shape_tag": ["multiple-of"]}),
]


@pytest.mark.parametrize("shape,dtype,params", MULTIPLE_OF_CASES)
def test_multiple_of_blocks_read_back_exactly(shape, dtype, params):
    x = np.arange(np.prod(shape)).astype(dtype).reshape(shape)
    a = qel.compact(x, params=params)
    np.testing.assert_array_equal(a.numpy(), x)
    rng = np.random.default_rng(1)
    check_case(x, params, rng)


def random_case(rng):
    ndim = int(rng.integers(1, 4))
    shape = tuple(int(n) for n in rng.integers(0, 14, size=ndim))
    dtype = DTYPES[rng.integers(len(DTYPES))]
    x = (rng.standard_normal(shape) * 50).astype(dtype)
    params = {}
    if rng.random() < 0.9:
        # Lengths up to two past the axis: too long is refused when fixed, and
        # a step longer than the axis must still give a readable array.
        params["block_shape"] = [int(rng.integers(1, n + 3)) for n in shape]
        if rng.random() < 0.85:
            params["block_shape_tag"] = [TAGS[rng.integers(3)] for _ in shape]
    if rng.random() < 0.8:
        params["block_size"] = int(rng.choice([1, 7, 16, 64, 200]))
    if rng.random() < 0.5:
        params["read_size"] = int(rng.choice([1, 16, 64, 512]))
    return x, params


@pytest.mark.parametrize("seed", range(4))
def test_random_params_read_back_exactly(seed):
    rng = np.random.default_rng(20261212 + seed)
    for _ in range(60):
        x, params = random_case(rng)
        check_case(x, params, rng)
        # The same through a source that is not a NumPy array, so windows are
        # read and cut instead of used in place.
        check_case(x, params, rng, source=qel.compact(x, params={"block_size": 32}))

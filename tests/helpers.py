"""Helpers shared by the tests."""

import numpy as np

import qel


def as_qel(x, compressed):
    """A plain view of `x`, or a compressed copy cut into several blocks."""
    x = np.asarray(x)
    if not compressed or x.ndim == 0:
        return qel.asarray(x)
    block = [max(1, min(e, 7)) for e in x.shape]
    return qel.compact(x, params={"block_shape": block, "block_shape_tag": ["fixed"] * x.ndim})


def random_array(rng, dtype, shape, scale=100.0):
    """Random values of `dtype` from `rng`: bools, integers over the type's
    whole range, floats normal with standard deviation `scale`, complex values
    with real and imaginary parts drawn so; a structured dtype gets random
    bytes."""
    dtype = np.dtype(dtype)
    if dtype.fields is not None:
        shape = (shape,) if np.isscalar(shape) else tuple(shape)
        return rng.integers(0, 256, size=shape + (dtype.itemsize,), dtype=np.uint8).view(dtype).reshape(shape)
    if dtype.kind == "b":
        return rng.integers(0, 2, size=shape).astype(bool)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        return rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)
    if dtype.kind == "c":
        return (rng.standard_normal(shape) * scale + 1j * (rng.standard_normal(shape) * scale)).astype(dtype)
    return (rng.standard_normal(shape) * scale).astype(dtype)


def read_varint(buf, pos):
    """The protobuf varint at `pos` of `buf`, and the position after it."""
    shift = value = 0
    while True:
        b = buf[pos]
        value |= (b & 0x7F) << shift
        pos += 1
        shift += 7
        if b < 0x80:
            return value, pos

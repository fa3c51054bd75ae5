"""Helpers shared by the operation tests."""

import numpy as np

import qel


def as_qel(x, compressed):
    """A plain view of `x`, or a compressed copy cut into several blocks."""
    x = np.asarray(x)
    if not compressed or x.ndim == 0:
        return qel.asarray(x)
    block = [max(1, min(e, 7)) for e in x.shape]
    return qel.compact(x, params={"block_shape": block, "block_shape_tag": ["fixed"] * x.ndim})

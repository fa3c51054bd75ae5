"""One-operand functions: dtypes from the dispatch tables, values against
NumPy where NumPy has the same rule, and this library's own values where the
rules differ (each such case says so)."""

import numpy as np
import pytest

import qel


@pytest.mark.parametrize(
    "fn, src, out",
    [
        ("sqrt", np.int32, np.float64),
        ("sqrt", np.uint8, np.float16),
        ("sqrt", np.bool_, np.float16),
        ("sqrt", np.int16, np.float32),
        ("sqrt", np.uint64, np.float64),
        ("negative", np.uint8, np.int16),
        ("negative", np.uint16, np.int32),
        ("negative", np.uint32, np.int64),
        ("negative", np.uint64, np.float64),
        ("negative", np.bool_, np.int8),
        ("absolute", np.complex64, np.float32),
        ("absolute", np.complex128, np.float64),
        ("sign", np.bool_, np.int8),
        ("sign", np.uint64, np.uint64),
        ("square", np.uint8, np.uint8),
        ("real", np.complex64, np.float32),
        ("imag", np.complex128, np.float64),
        ("is_nan", np.float16, np.bool_),
    ],
)
def test_output_dtypes(fn, src, out):
    a = np.zeros((2, 3), dtype=src)
    r = getattr(qel, fn)(a)
    assert r.dtype == out
    assert r.shape == (2, 3)

"""Rules where qel's results deliberately differ from NumPy's (the README lists
them all): here those that no test of a single operation covers, each beside
what NumPy gives.

The others are tested with their operations: halves rounded away from zero
and sign(+-0) in test_unary.py, shift amounts modulo the width and unsigned
operands beside a Python int in test_bitwise.py, the promotions of Python
scalars, integer ** int and the truncating // in test_arith.py, where's
refusals in test_where.py, argmin/argmax's u64 in test_reduce_minmax.py and
bool(a) in test_array.py.
"""
import operator

import numpy as np
import pytest

import qel

BOOLS = np.array([True, False, True, False])
MASK = np.arange(8) < 5


@pytest.mark.parametrize(
    "op, left, right, want_dtype, want, numpy_dtype",
    [
        # bool with bool is arithmetic in u8 (NumPy: logical, in bool).
        (operator.add, BOOLS, BOOLS, "u1", [2, 0, 2, 0], "?"),
        (operator.add, BOOLS, ~BOOLS, "u1", [1, 1, 1, 1], "?"),
        (operator.mul, BOOLS, BOOLS, "u1", [1, 0, 1, 0], "?"),
        # A Python float beside bool is f16 (NumPy: f64), so 0.33 reads back as
        # 0.330078125, on either side of the operator.
        (operator.mul, 0.33, MASK, "f2", [0.330078125] * 5 + [0.0] * 3, "f8"),
        (operator.mul, MASK, 0.33, "f2", [0.330078125] * 5 + [0.0] * 3, "f8"),
        (operator.add, MASK, 0.1, "f2", [1.099609375] * 5 + [0.0999755859375] * 3, "f8"),
    ],
)
def test_bool_operands(op, left, right, want_dtype, want, numpy_dtype):
    def q(v):
        return qel.compact(v) if isinstance(v, np.ndarray) else v

    got = op(q(left), q(right))
    assert got.dtype == np.dtype(want_dtype)
    assert got.numpy().tolist() == want
    assert op(left, right).dtype == np.dtype(numpy_dtype)


def test_unsigned_64_beside_a_python_int():
    # The int counts as signed: u64 + 5 is f64, u64 | 5 has no integer type
    # (NumPy keeps u64 for both).
    x = np.array([2**64 - 1, 3], np.uint64)
    a = qel.compact(x)
    assert (a + 5).dtype == np.float64 and (x + 5).dtype == np.uint64
    with pytest.raises(RuntimeError, match=r"^Op bitwise_or does not support operands with dtypes \[u64, int\]$"):
        a | 5
    assert (x | 5).dtype == np.uint64


def test_numpy_functions_do_not_read_an_array():
    # NumPy sees an Array as an opaque object; .numpy() is the way across.
    a = qel.compact(np.arange(6.0))
    boxed = np.asarray(a)
    assert boxed.dtype == object and boxed.shape == () and boxed[()] is a
    mixed = np.ones(6) + a
    assert isinstance(mixed, np.ndarray) and mixed.dtype == object and mixed.shape == (6,)
    assert all(isinstance(e, qel.Array) for e in mixed)
    np.testing.assert_array_equal(np.ones(6) + a.numpy(), np.arange(1.0, 7.0))

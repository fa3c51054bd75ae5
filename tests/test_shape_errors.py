"""Every refusal of the shape functions: its exception class, its text, and
which check wins when several fail."""

import re

import numpy as np
import pytest

import qel

A23 = np.zeros((2, 3), "<i4")
A31 = np.zeros((3, 1), "<i4")
A121 = np.zeros((1, 2, 1), "<i4")
EIGHT = np.zeros((1,) * 8, "u1")


def huge(n):
    """A 1-d u1 array of n elements (n may pass 2^63), built without memory."""
    return qel.tile(np.zeros(1, "u1"), n)


CASES = [
    # insert_axis / unsqueeze: positions count against the result's axes, so
    # axis 3 on shape (2,) (one axis) is out of bounds for 1 + 1 = 2
    # dimensions. (The Parts' example shows 3, counting the extent as axes.)
    (lambda: qel.insert_axis(np.zeros(2), 3), ValueError, "axis 3 is out of bounds for array of dimension 2"),
    (lambda: qel.insert_axis(A23, [0, -5]), ValueError, "axis -5 is out of bounds for array of dimension 4"),
    (lambda: qel.insert_axis(A23, [0, 0]), ValueError, "repeated axis 0 in `axis` argument to insert_axis"),
    (lambda: qel.unsqueeze(A23, [1, -3]), ValueError, "repeated axis 1 in `axis` argument to insert_axis"),
    (lambda: qel.insert_axis(EIGHT, 0), RuntimeError, "Too many dimensions: 9 (max=8)"),
    (lambda: qel.insert_axis(A23, [0, 1, 2, 3, 4, 5, 6]), RuntimeError, "Too many dimensions: 9 (max=8)"),
    # remove_axis / squeeze
    (lambda: qel.remove_axis(A121, 1), RuntimeError, "cannot remove axis 1 with size 2 (only size-1 axes can be removed)"),
    (lambda: qel.remove_axis(A121, [0, 0]), RuntimeError, "duplicate axis 0"),
    (lambda: qel.remove_axis(A121, [0, -3]), RuntimeError, "duplicate axis 0"),
    (lambda: qel.remove_axis(A121, 3), ValueError, "axis 3 is out of bounds for array of dimension 3"),
    (lambda: qel.remove_axis(np.zeros(1), [0] * 8), RuntimeError, "duplicate axis 0"),
    # Nine axes cannot be removed from any array: refused here, where the
    # node's construction would stop as a broken invariant.
    (lambda: qel.remove_axis(np.zeros(1), [0] * 9), ValueError, "Too many dimensions: 9 (max=8)"),
    (lambda: qel.squeeze(np.zeros(1), [0] * 9), ValueError, "Too many dimensions: 9 (max=8)"),
    (lambda: qel.squeeze(A121, 1), RuntimeError, "cannot remove axis 1 with size 2 (only size-1 axes can be removed)"),
    (lambda: qel.asarray(A121).squeeze(1), RuntimeError, "cannot remove axis 1 with size 2 (only size-1 axes can be removed)"),
    # broadcast
    (lambda: qel.broadcast(A31, 4), ValueError, "Cannot broadcast array of shape [3, 1] to shape [4]: different number of dimensions"),
    (lambda: qel.broadcast(A31, [-1, -1, 2]), ValueError, "Cannot broadcast array of shape [3, 1] to shape [-1, -1, 2]: different number of dimensions"),
    (lambda: qel.broadcast(A31, [-2, 4]), ValueError, "Invalid broadcast shape dimension: expected non-negative or -1, got -2"),
    (lambda: qel.broadcast(A31, [1, -5]), ValueError, "Invalid broadcast shape dimension: expected non-negative or -1, got -5"),
    (lambda: qel.broadcast(np.zeros((5, 1)), [1, 3]), RuntimeError, "cannot broadcast dim 0 from length 5 to length 1"),
    # reshape / flatten: the first offending entry decides.
    (lambda: qel.reshape(A23, [-2]), ValueError, "shape must be non negative or -1"),
    (lambda: qel.reshape(A23, [-1, -1]), ValueError, "Only one dimension can be inferred (-1)"),
    (lambda: qel.reshape(A23, [-1, -1, -2]), ValueError, "Only one dimension can be inferred (-1)"),
    (lambda: qel.reshape(A23, [-1, -2, -1]), ValueError, "shape must be non negative or -1"),
    (lambda: qel.reshape(np.zeros(0), [-1]), ValueError, "Cannot infer dimension size"),
    (lambda: qel.reshape(A23, [0, -1]), ValueError, "Cannot infer dimension size"),
    (lambda: qel.reshape(A23, [4, -1]), ValueError, "Cannot infer dimension size"),
    # The known product past 64 bits cannot be inferred from (it would wrap).
    (lambda: qel.reshape(huge(2**63), [2**32, 2**32, -1]), ValueError, "Cannot infer dimension size"),
    (lambda: qel.reshape(A23, [4]), RuntimeError, "cannot reshape array of shape [2, 3] into shape [4]"),
    (lambda: qel.reshape(A23, [6] + [1] * 8), RuntimeError, "Too many dimensions: 9 (max=8)"),
    (lambda: qel.reshape(A23, [2**32, 2**32, 6]), RuntimeError,
     "cannot reshape array of shape [2, 3] into shape [4294967296, 4294967296, 6]"),
    # A source of more than 2^64 elements has no one-axis shape.
    (lambda: qel.flatten(qel.broadcast(np.zeros((1, 1)), [2**40, 2**40])), RuntimeError,
     "cannot reshape array of shape [1099511627776, 1099511627776] into shape [1208925819614629174706176]"),
    (lambda: qel.reshape(qel.broadcast(np.zeros((1, 1)), [2**40, 2**40]), [1, 1]), RuntimeError,
     "cannot reshape array of shape [1099511627776, 1099511627776] into shape [1, 1]"),
    # permute_axes
    (lambda: qel.permute_axes(A23, [1, 1]), RuntimeError, "duplicate axis 1 in axes [1, 1]"),
    (lambda: qel.permute_axes(A23, [0, 2]), RuntimeError, "axis 2 out of bounds for array of ndim 2"),
    (lambda: qel.permute_axes(A23, [2, 2]), RuntimeError, "axis 2 out of bounds for array of ndim 2"),
    (lambda: qel.permute_axes(A23, [0]), RuntimeError, "axes length 1 does not match array ndim 2"),
    (lambda: qel.permute_axes(A23, [-1, 0]), OverflowError, None),
    (lambda: qel.asarray(A23).permute_axes([-1, 0]), OverflowError, None),
    (lambda: qel.permute_axes(A23, "10"), TypeError, None),
    # flip: normalised first, so axes 1 and -1 are the same axis.
    (lambda: qel.flip(A23, [0, 0]), RuntimeError, "duplicate axis 0 in flip"),
    (lambda: qel.flip(A23, [1, -1]), RuntimeError, "duplicate axis 1 in flip"),
    (lambda: qel.flip(A23, 2), ValueError, "axis 2 is out of bounds for array of dimension 2"),
    (lambda: qel.flip(np.float32(1), 0), ValueError, "axis 0 is out of bounds for array of dimension 0"),
    # roll: the axis checks come before the zero-shift return.
    (lambda: qel.roll(A23, 1), ValueError, "axis must be specified for arrays with ndim != 1"),
    (lambda: qel.roll(A23, 0), ValueError, "axis must be specified for arrays with ndim != 1"),
    (lambda: qel.roll(np.float32(1), 0), ValueError, "axis must be specified for arrays with ndim != 1"),
    (lambda: qel.roll(A23, 0, axis=2), ValueError, "axis 2 is out of bounds for array of dimension 2"),
    (lambda: qel.roll(A23, 2**63, axis=0), OverflowError, None),
    (lambda: qel.roll(A23, "1", axis=0), TypeError, None),
    (lambda: qel.roll(A23, 1, axis=[0]), TypeError, None),
    # tile / repeat
    (lambda: qel.tile(EIGHT, 2, axis=0), RuntimeError,
     "tile requires ndim < NDIM_MAX (8); got 8 (one extra axis is used internally during reads)"),
    (lambda: qel.repeat(EIGHT, 2, 7), RuntimeError,
     "repeat requires ndim < NDIM_MAX (8); got 8 (one extra axis is used internally during reads)"),
    (lambda: qel.tile(EIGHT, 2, axis=8), ValueError, "axis 8 is out of bounds for array of dimension 8"),
    (lambda: qel.tile(np.zeros(3), 2**63), RuntimeError, "tile overflow: shape[0] (3) * repeats (9223372036854775808) exceeds u64"),
    (lambda: qel.repeat(np.zeros(3), 2**63, None), RuntimeError,
     "repeat overflow: shape[0] (3) * repeats (9223372036854775808) exceeds u64"),
    (lambda: qel.tile(A23, 2), ValueError, "axis must be specified for arrays with ndim != 1"),
    (lambda: qel.repeat(A23, 1, None), ValueError, "axis must be specified for arrays with ndim != 1"),
    (lambda: qel.tile(A23, 2, axis=-3), ValueError, "axis -3 is out of bounds for array of dimension 2"),
    (lambda: qel.tile(np.zeros(3), -1), OverflowError, None),
    (lambda: qel.repeat(np.zeros(3), 2), TypeError, None),
    (lambda: qel.asarray(np.zeros(3)).repeat(2), TypeError, None),
    (lambda: qel.tile(np.zeros(3), 2.0), TypeError, None),
    # concatenate / stack: the front-end's checks, then the node's.
    (lambda: qel.concatenate([]), ValueError, "arrays must contain at least one array"),
    (lambda: qel.stack(()), ValueError, "arrays must contain at least one array"),
    (lambda: qel.concatenate([A23, np.zeros(3)]), ValueError, "All arrays must have the same number of dimensions"),
    (lambda: qel.stack([A23, np.zeros(3)]), ValueError, "All arrays must have the same number of dimensions"),
    (lambda: qel.concatenate([A23, A23], axis=2), ValueError, "axis 2 is out of bounds for array of dimension 2"),
    (lambda: qel.stack([A23, A23], axis=-4), ValueError, "axis -4 is out of bounds for array of dimension 3"),
    (lambda: qel.concatenate([np.zeros((2, 2)), np.zeros((1, 2))], axis=1), RuntimeError,
     "cannot stack arrays of different shapes: [2, 2] != [1, 2]"),
    (lambda: qel.concatenate([A23, A23, np.zeros((2, 4), "<i4")]), RuntimeError,
     "cannot stack arrays of different shapes: [4, 3] != [2, 4]"),
    (lambda: qel.concatenate([A23, np.zeros((2, 3))]), RuntimeError, "cannot stack arrays of different dtypes: i32 != f64"),
    (lambda: qel.stack([np.zeros(2, "u1"), np.zeros(2, "i1")]), RuntimeError, "cannot stack arrays of different dtypes: u8 != i8"),
    (lambda: qel.stack([A23, np.zeros((3, 2), "<i4")]), RuntimeError, "cannot stack arrays of different shapes: [2, 3] != [3, 2]"),
    # Shapes are compared before dtypes, input by input.
    (lambda: qel.stack([A23, np.zeros((3, 2)), np.zeros((2, 3))]), RuntimeError,
     "cannot stack arrays of different shapes: [2, 3] != [3, 2]"),
    (lambda: qel.stack([EIGHT, EIGHT]), RuntimeError, "Too many dimensions: 9 (max=8)"),
    (lambda: qel.stack([EIGHT], axis=0), RuntimeError, "Too many dimensions: 9 (max=8)"),
    (lambda: qel.concatenate([huge(2**63), huge(2**63)]), RuntimeError,
     "concat overflow: the joined extent on axis 0 exceeds u64"),
    (lambda: qel.concatenate("ab"), TypeError, None),
    (lambda: qel.concatenate(3), TypeError, None),
    (lambda: qel.stack([A23, A23], axis=2**31), OverflowError, None),
    # slice: the index parser's refusals.
    (lambda: qel.slice(A23, None), TypeError, "only integers, slices (`:`), and ellipsis (`...`) are valid indices"),
    (lambda: qel.slice(A23, (0, 0, 0)), IndexError, "too many indices for array: array is 2-dimensional, but 3 were indexed"),
    (lambda: qel.slice(A23, slice(0, 2, 2)), ValueError, "slice step must be 1"),
    (lambda: qel.asarray(A23).slice(5), IndexError, "index 5 is out of bounds for axis 0 with size 2"),
]


@pytest.mark.parametrize("call, exc, message", CASES)
def test_refusals(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize(
    "fn, param",
    [
        (lambda v: qel.squeeze(A121, v), "axis"),
        (lambda v: qel.flip(A23, v), "axis"),
        (lambda v: qel.insert_axis(A23, v), "axis"),
        (lambda v: qel.remove_axis(A121, v), "axis"),
        (lambda v: qel.asarray(A121).squeeze(v), "axis"),
        (lambda v: qel.reshape(A23, v), "shape"),
        (lambda v: qel.broadcast(A23, v), "shape"),
    ],
)
@pytest.mark.parametrize("value", ["0", 1.0, 2**70, [0, 1.5], ["0"]])
def test_item_or_sequence_refusals_name_the_parameter(fn, param, value):
    with pytest.raises(TypeError) as info:
        fn(value)
    text = str(info.value)
    assert f"'{param}'" in text and "ItemOrSequence" in text and "Item" in text and "Sequence" in text


@pytest.mark.parametrize(
    "call",
    [
        lambda: qel.insert_axis(A23, None),
        lambda: qel.remove_axis(A121, None),
        lambda: qel.reshape(A23, None),
        lambda: qel.broadcast(A23, None),
        lambda: qel.roll(np.zeros(3), None),
        lambda: qel.tile(np.zeros(3), None),
    ],
)
def test_none_is_refused_where_there_is_no_default(call):
    with pytest.raises(TypeError):
        call()


def test_axis_beyond_32_bits_is_a_conversion_error():
    with pytest.raises(TypeError, match=re.escape("'axis'")):
        qel.squeeze(A121, 2**40)
    with pytest.raises(TypeError, match=re.escape("'axis'")):
        qel.flip(A23, [0, 2**40])


def test_conversion_errors_come_before_asarray():
    # A value asarray refuses, with a shape no conversion accepts: the
    # conversion names its parameter first.
    with pytest.raises(TypeError, match="'shape'"):
        qel.reshape(object(), "x")
    with pytest.raises(TypeError, match="'axis'"):
        qel.flip(object(), "x")

import numpy as np
import pytest

import qel


@pytest.fixture(scope="module")
def a45():
    data = np.arange(20, dtype=np.int32).reshape(4, 5)
    return data, qel.compact(data)


@pytest.mark.parametrize(
    "index",
    [
        1,
        -1,
        slice(1, 3),
        (slice(None), 2),
        (1, 2),
        (Ellipsis, 2),
        (2, Ellipsis),
        (Ellipsis,),
        Ellipsis,
        (),
        slice(2, 2),
        (slice(0, 2), slice(1, 3)),
        slice(-3, None),
        slice(None, -1),
        (np.int64(3), slice(0, 5)),
        (slice(0, 4, None),),
    ],
)
def test_index_matches_numpy(a45, index):
    data, a = a45
    want = data[index]
    for got in (a[index], a.numpy(index)):
        assert isinstance(got, np.ndarray)
        assert got.shape == np.shape(want)
        np.testing.assert_array_equal(got, want)
        assert got.flags.c_contiguous


def test_whole_array_forms(a45):
    data, a = a45
    for got in (a.numpy(), a.numpy(None), a.numpy(index=None), a[...], a[()]):
        np.testing.assert_array_equal(got, data)


def test_bool_item_is_an_integer(a45):
    data, a = a45
    np.testing.assert_array_equal(a[True], data[1])
    np.testing.assert_array_equal(a[False, 1:3], data[0, 1:3])


def test_integers_give_zero_dimensional_array(a45):
    data, a = a45
    got = a[1, 2]
    assert type(got) is np.ndarray and got.shape == () and got == data[1, 2]


TYPE_MSG = "only integers, slices (`:`), and ellipsis (`...`) are valid indices"


@pytest.mark.parametrize(
    "index,exc,msg",
    [
        (None, TypeError, TYPE_MSG),
        ([0, 1], TypeError, TYPE_MSG),
        (1.5, TypeError, TYPE_MSG),
        ("a", TypeError, TYPE_MSG),
        (2**70, TypeError, TYPE_MSG),
        ((Ellipsis, 0, Ellipsis), IndexError, "an index can only have a single ellipsis ('...')"),
        ((0, 0, 0), IndexError, "too many indices for array: array is 2-dimensional, but 3 were indexed"),
        (4, IndexError, "index 4 is out of bounds for axis 0 with size 4"),
        (-5, IndexError, "index -5 is out of bounds for axis 0 with size 4"),
        ((0, 5), IndexError, "index 5 is out of bounds for axis 1 with size 5"),
        (slice(0, 3, 2), ValueError, "slice step must be 1"),
        (slice(None, None, -1), ValueError, "slice step must be 1"),
        (slice(4, 4), IndexError, "slice start 4 is out of bounds for axis 0 with size 4"),
        (slice(-5, None), IndexError, "slice start -5 is out of bounds for axis 0 with size 4"),
        (slice(0, -5), IndexError, "slice stop -5 is out of bounds for axis 0 with size 4"),
        (slice(0, 6), IndexError, "slice stop 6 is out of bounds for axis 0 with size 4"),
        (slice(2, 1), IndexError, "slice start 2 must be <= stop 1 for axis 0"),
        # an earlier item's error wins over a later step error
        ((4, slice(0, 3, 2)), IndexError, "index 4 is out of bounds for axis 0 with size 4"),
        # the parse of every item comes before the counts
        ((0, 0, None), TypeError, TYPE_MSG),
    ],
)
def test_index_errors(a45, index, exc, msg):
    _, a = a45
    with pytest.raises(exc) as info:
        a[index]
    assert str(info.value) == msg


def test_slice_bound_conversion_errors_are_the_interpreters(a45):
    _, a = a45
    with pytest.raises(OverflowError):
        a[slice(2**70)]
    with pytest.raises(TypeError) as info:
        a[slice(1.5, None)]
    assert str(info.value) != TYPE_MSG


def test_empty_axis_and_zero_dimensional():
    e = qel.compact(np.zeros((0, 3), dtype=np.float32))
    assert e[...].shape == (0, 3)
    with pytest.raises(IndexError, match="slice start 0 is out of bounds for axis 0 with size 0"):
        e[:]
    s = qel.compact(np.float64(2.5))
    assert s[...].shape == () and s[()] == 2.5
    with pytest.raises(IndexError, match="too many indices for array: array is 0-dimensional, but 1 were indexed"):
        s[0]


def test_slice_at_extent():
    a = qel.compact(np.arange(3))
    with pytest.raises(IndexError) as info:
        a[3:3]
    assert str(info.value) == "slice start 3 is out of bounds for axis 0 with size 3"
    assert a[1:1].shape == (0,)
    np.testing.assert_array_equal(a[:3], np.arange(3))

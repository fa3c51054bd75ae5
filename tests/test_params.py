import io

import numpy as np
import pytest

import qel
from helpers import read_varint

DATA = np.arange(64, dtype=np.float32).reshape(8, 8)


def compact(params):
    return qel.compact(DATA, params=params)


@pytest.mark.parametrize(
    "params",
    [
        None,
        {},
        {"block_shape": [4, 4]},
        {"block_shape": (2, 8), "block_shape_tag": ["fixed", "fixed"]},
        {"block_shape_tag": ["fixed", "any"]},
        {"block_shape": [3, 5], "block_shape_tag": ["multiple-of", "any"]},
        {"block_size": 256, "read_size": 64},
        {"codec": "zstd"},
        {"compression_level": 0},
        {"compression_level": 19},
        {"filters": []},
        {"filters": ["bit-shuffle", "byte-shuffle"]},
        {"filters": ("byte-shuffle", "byte-shuffle", "bit-shuffle", "bit-shuffle")},
        {"codec": "zstd", "compression_level": 9, "filters": ["bit-shuffle"], "block_shape": [8, 1]},
    ],
)
def test_accepted_params_round_trip(params):
    np.testing.assert_array_equal(compact(params).numpy(), DATA)


def test_params_is_not_modified():
    params = {"block_shape": [4, 4], "filters": ["bit-shuffle"]}
    copy = {k: list(v) for k, v in params.items()}
    compact(params)
    assert params == copy


def test_fixed_block_shape_wins():
    a = compact({"block_shape": [2, 8], "block_shape_tag": ["fixed", "fixed"]})
    b = qel.compact(a, params={"block_shape": [4, 2], "block_shape_tag": ["fixed", "fixed"]})
    np.testing.assert_array_equal(b.numpy(), DATA)


@pytest.mark.parametrize(
    "params,exc,prefix",
    [
        ({"block_shape": "44"}, TypeError, "block_shape must be of type "),
        ({"block_shape": [4, -1]}, TypeError, "block_shape must be of type "),
        ({"block_shape": [4, 2**32]}, TypeError, "block_shape must be of type "),
        ({"block_shape": None}, TypeError, "block_shape must be of type "),
        ({"block_shape": 4}, TypeError, "block_shape must be of type "),
        ({"block_shape_tag": "fixed"}, TypeError, "block_shape_tag must be of type "),
        ({"block_shape_tag": [0]}, TypeError, "block_shape_tag must be of type "),
        ({"block_size": "4"}, TypeError, "block_size must be of type "),
        ({"block_size": -1}, TypeError, "block_size must be of type "),
        ({"read_size": 2**64}, TypeError, "read_size must be of type "),
        ({"read_size": None}, TypeError, "read_size must be of type "),
        ({"codec": 1}, TypeError, "codec must be of type "),
        ({"compression_level": 2**32}, TypeError, "compression_level must be of type "),
        ({"compression_level": 1.5}, TypeError, "compression_level must be of type "),
        ({"filters": "bit-shuffle"}, TypeError, "filters must be of type "),
        # conversions of every key come first
        ({"codec": "lz4", "filters": "x"}, TypeError, "filters must be of type "),
        ({"codec": "lz4", "extra": 1}, TypeError, "Unexpected array params kwargs: extra"),
    ],
)
def test_type_errors(params, exc, prefix):
    with pytest.raises(exc) as info:
        compact(params)
    assert str(info.value).startswith(prefix)


def test_type_message_carries_the_conversion_error():
    with pytest.raises(TypeError) as info:
        compact({"block_size": "4"})
    msg = str(info.value)
    assert msg.startswith("block_size must be of type ")
    assert ": TypeError: " in msg
    with pytest.raises(TypeError) as info:
        compact({"block_shape": "44"})
    assert ": TypeError: " in str(info.value)
    with pytest.raises(TypeError) as info:
        compact({"block_shape": [4, -1]})
    assert ": OverflowError: " in str(info.value)


@pytest.mark.parametrize(
    "params,msg",
    [
        (
            {"block_size": "4"},
            "block_size must be of type unsigned 64-bit integer: TypeError: 'str' object cannot be interpreted as an integer",
        ),
        (
            {"block_shape": "44"},
            "block_shape must be of type list of unsigned 32-bit integers: TypeError: a str cannot be taken as a list",
        ),
        (
            {"block_shape": [4, -1]},
            "block_shape must be of type list of unsigned 32-bit integers: "
            "OverflowError: can't convert negative int to unsigned",
        ),
        (
            {"compression_level": 2**32},
            "compression_level must be of type unsigned 32-bit integer: "
            "OverflowError: out of range integral type conversion attempted",
        ),
        ({"codec": None}, "codec must be of type str: TypeError: 'NoneType' object cannot be converted to 'PyString'"),
        ({"filters": [1]}, "filters must be of type list of str: TypeError: 'int' object cannot be converted to 'PyString'"),
    ],
)
def test_exact_type_messages(params, msg):
    with pytest.raises(TypeError) as info:
        compact(params)
    assert str(info.value) == msg


def test_unexpected_keys_in_key_order():
    with pytest.raises(TypeError) as info:
        compact({"level": 3, "blocksize": 4})
    assert str(info.value) == "Unexpected array params kwargs: blocksize, level"


def test_non_text_key():
    with pytest.raises(TypeError):
        compact({1: 2})


@pytest.mark.parametrize(
    "params,exc,msg",
    [
        ({"codec": "lz4"}, ValueError, "Unsupported codec: lz4"),
        ({"codec": "ZSTD"}, ValueError, "Unsupported codec: ZSTD"),
        ({"block_shape_tag": ["Fixed"]}, ValueError, "Invalid block_shape_tag: Fixed"),
        ({"block_shape_tag": ["fixed", " any"]}, ValueError, "Invalid block_shape_tag:  any"),
        ({"filters": ["zstd"]}, ValueError, "Unsupported filter: zstd"),
        ({"compression_level": 20}, RuntimeError, "Codec level must be between 0 and 19"),
        ({"compression_level": 259}, RuntimeError, "Codec level must be between 0 and 19"),
        ({"filters": ["byte-shuffle"] * 5}, RuntimeError, "At most 4 filters are supported"),
        # name checks run in key order: the tag before the codec
        ({"codec": "lz4", "block_shape_tag": ["x"]}, ValueError, "Invalid block_shape_tag: x"),
    ],
)
def test_value_errors(params, exc, msg):
    with pytest.raises(exc) as info:
        compact(params)
    assert str(info.value) == msg
    assert info.value.args == (msg,)


def test_params_must_be_a_dict():
    with pytest.raises(TypeError, match="params"):
        qel.compact(DATA, params=[("block_shape", [4, 4])])
    with pytest.raises(TypeError, match="context"):
        qel.compact(DATA, context=1)
    # params is tested before context
    with pytest.raises(TypeError, match="params"):
        qel.compact(DATA, params=1, context=1)


def test_too_many_block_shape_entries_are_the_callers_error(tmp_path):
    # The same ValueError as for any other over-long axis list, never the
    # panic exception that `except Exception` would miss.
    x = np.arange(4.0)
    qel.write_array(qel.compact(x), tmp_path / "a.qel")
    for params in ({"block_shape": [1] * 9}, {"block_shape": [1], "block_shape_tag": ["any"] * 9}):
        for call in (
            lambda: qel.compact(x, params=params),
            lambda: qel.write_array(qel.compact(x), tmp_path / "b.qel", params=params),
            lambda: qel.read_array(tmp_path / "a.qel", params=params),
        ):
            with pytest.raises(ValueError, match=r"^Too many dimensions: 9 \(max=8\)$"):
                call()
    assert not (tmp_path / "b.qel").exists()


def test_a_block_shape_without_tags_is_fixed():
    # As the docstring says: the length is used as given, so one longer
    # than its axis is refused rather than re-chosen.
    assert "A `block_shape` given without tags is fixed" in " ".join(qel.compact.__doc__.split())
    with pytest.raises(RuntimeError, match=r"^block_shape \[9\] is invalid for array shape \[8\]$"):
        qel.compact(np.arange(8.0), params={"block_shape": [9]})
    a = qel.compact(np.arange(8.0), params={"block_shape": [9], "block_shape_tag": ["any"]})
    np.testing.assert_array_equal(a.numpy(), np.arange(8.0))


# ---- each parameter has its effect -------------------------------------------

def stored_geometry(buf):
    """(shape, block_shape) from an archive's array header: the second
    length-prefixed message after the 4-byte magic, fields 1 and 2 packed
    varints."""
    n, pos = read_varint(buf, 4)
    n, pos = read_varint(buf, pos + n)
    msg, p, fields = buf[pos:pos + n], 0, {}
    while p < len(msg):
        tag, p = read_varint(msg, p)
        if tag & 7 == 0:
            v, p = read_varint(msg, p)
            fields.setdefault(tag >> 3, []).append(v)
            continue
        ln, p = read_varint(msg, p)
        end, values = p + ln, fields.setdefault(tag >> 3, [])
        while p < end:
            v, p = read_varint(msg, p)
            values.append(v)
    return fields.get(1, []), fields.get(2, [])


def archive_bytes(x, params):
    buf = io.BytesIO()
    qel.write_array(qel.asarray(x), buf, params=params)
    return buf.getvalue()


WALK = np.cumsum(np.random.default_rng(3).standard_normal(1 << 16)).reshape(256, 256)


@pytest.mark.parametrize("block", [[4, 4], [2, 8], [8, 1], [1, 8], [3, 5]])
def test_block_shape_is_the_stored_one(block):
    params = {"block_shape": block, "block_shape_tag": ["fixed", "fixed"]}
    assert stored_geometry(archive_bytes(DATA, params)) == ([8, 8], block)
    # compact keeps it: writing the result without params stores it again.
    buf = io.BytesIO()
    qel.write_array(compact(params), buf)
    assert stored_geometry(buf.getvalue())[1] == block
    # Without tags the lengths are fixed as well.
    assert stored_geometry(archive_bytes(DATA, {"block_shape": block}))[1] == block


@pytest.mark.parametrize("unit", [[1, 1], [2, 4]])
def test_block_size_sets_the_tuned_block(unit):
    # Tuned axes grow with the byte budget (above the least step the tuning
    # takes on each axis), in multiples of the given lengths.
    params = {"block_shape": unit, "block_shape_tag": ["multiple-of", "multiple-of"]}
    blocks = [stored_geometry(archive_bytes(WALK, {**params, "block_size": size}))[1] for size in (1024, 4096)]
    for block in blocks:
        assert all(b % u == 0 for b, u in zip(block, unit)), block
    assert int(np.prod(blocks[0])) < int(np.prod(blocks[1])), blocks


def test_compression_level_and_filters_change_the_stored_bytes():
    def size(**params):
        return len(archive_bytes(WALK, {"block_shape": [64, 64], **params}))

    assert size(compression_level=19) < size(compression_level=1)
    # Shuffling the bytes of a smooth f64 field groups its slowly changing
    # high bytes, which compress better.
    plain = size(filters=[])
    assert size(filters=["byte-shuffle"]) < plain
    assert size(filters=["bit-shuffle"]) != plain
    assert size(filters=["byte-shuffle", "bit-shuffle"]) != size(filters=["byte-shuffle"])
    for filters in ([], ["byte-shuffle"], ["bit-shuffle", "byte-shuffle"]):
        back = qel.read_array(io.BytesIO(archive_bytes(WALK, {"filters": filters})))
        np.testing.assert_array_equal(back.numpy(), WALK)


def test_read_size_sets_the_window_of_a_reduction():
    # A sum runs window by window: with 2 x 2 windows 2^53 and -2^53 cancel
    # before 1.0 is added; with windows of whole rows the 1.0 is lost first.
    x = np.zeros((4, 4))
    x[0, 0], x[0, 2], x[1, 0] = 2.0**53, 1.0, -(2.0**53)
    fixed = {"block_shape": [2, 2], "block_shape_tag": ["fixed", "fixed"]}
    assert qel.sum(qel.compact(x, params={**fixed, "read_size": 32})).numpy() == 1.0
    assert qel.sum(qel.compact(x, params={**fixed, "read_size": 128})).numpy() == 0.0

import io
import os
import struct
import threading

import numpy as np
import pytest

import qel
from helpers import read_varint

SCALAR_TYPES = ["?", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "f2", "f4", "f8", "c8", "c16"]
ALIGNED = np.dtype([("x", np.float32), ("id", np.uint16), ("flag", np.bool_)], align=True)
PACKED = np.dtype([("a", np.uint8), ("b", np.int32), ("c", np.complex64)])
NESTED = np.dtype([("p", np.float64), ("q", ALIGNED)], align=True)
SUBARRAY = np.dtype([("v", np.int16, (3,)), ("w", np.uint8)])


def sample(dtype, shape=(13, 7)):
    dtype = np.dtype(dtype)
    n = int(np.prod(shape))
    raw = np.random.default_rng(5).integers(0, 256, n * dtype.itemsize, dtype=np.uint8)
    if dtype.kind == "b":
        raw &= 1
    out = raw.view(dtype).reshape(shape)
    if dtype.kind in "fc":
        out = np.arange(n).astype(dtype).reshape(shape)
    return out


def equal(a, b):
    assert a.dtype == b.dtype
    assert a.shape == b.shape
    # Bytes, so NaN payloads and struct padding-free fields compare exactly.
    assert a.tobytes() == b.tobytes()


def write_bytes(array, **kw):
    stream = io.BytesIO()
    qel.write_array(array, stream, **kw)
    return stream.getvalue()


DTYPES = SCALAR_TYPES + [ALIGNED, PACKED, NESTED, SUBARRAY]


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
@pytest.mark.parametrize("route", ["path", "bytesio", "mmap"])
def test_round_trip(tmp_path, dtype, route):
    data = sample(dtype)
    src = qel.compact(data, params=fixed([4, 4]))
    if route == "bytesio":
        stream = io.BytesIO()
        qel.write_array(src, stream)
        stream.seek(0)
        back = qel.read_array(stream)
    else:
        path = tmp_path / "a.qel"
        src.write_to(path)
        back = qel.read_array(str(path), mmap=route == "mmap")
    equal(back.numpy(), data)
    assert back.shape == data.shape


@pytest.mark.parametrize("shape", [(), (0,), (0, 3), (1,), (10,), (5, 1, 3)])
def test_round_trip_shapes(tmp_path, shape):
    data = np.arange(int(np.prod(shape)), dtype=np.int32).reshape(shape)
    path = tmp_path / "s.qel"
    qel.write_array(qel.compact(data), path)
    for mmap in (False, True):
        equal(qel.read_array(path, mmap=mmap).numpy(), data)


def test_source_is_re_encoded_with_params(tmp_path):
    data = sample("f4", (40, 30))
    src = qel.compact(data, params={"block_shape": [3, 7]})
    path = tmp_path / "re.qel"
    qel.write_array(src, path, params={"block_shape": [8, 8], "compression_level": 1, "filters": ["bit-shuffle"]})
    back = qel.read_array(path)
    equal(back.numpy(), data)
    equal(qel.compact(back, params={"block_shape": [40, 30]}).numpy(), data)


def test_two_archives_in_one_file(tmp_path):
    path = tmp_path / "two.qel"
    first, second = sample("u2", (9, 9)), sample(ALIGNED, (4,))
    qel.write_array(qel.compact(first), path)
    size1 = os.path.getsize(path)
    with pytest.raises(FileExistsError):
        qel.write_array(qel.compact(second), path)
    qel.write_array(qel.compact(second), path, append=True)
    size2 = os.path.getsize(path)
    for mmap in (False, True):
        equal(qel.read_array(path, len=size1, mmap=mmap).numpy(), first)
        equal(qel.read_array(path, offset=size1, len=size2 - size1, mmap=mmap).numpy(), second)
        # Without len the rest of the file is the archive.
        equal(qel.read_array(path, offset=size1, mmap=mmap).numpy(), second)


def test_two_archives_in_one_stream():
    stream = io.BytesIO()
    a, b = sample("i8", (6,)), sample("c8", (3, 3))
    qel.write_array(qel.compact(a), stream)
    end = stream.tell()
    qel.write_array(qel.compact(b), stream)
    stream.seek(0)
    equal(qel.read_array(stream, len=end).numpy(), a)
    stream.seek(end)
    equal(qel.read_array(stream).numpy(), b)


def test_stored_block_shape_wins_over_params(tmp_path):
    data = sample("i4", (12, 10))
    path = tmp_path / "b.qel"
    qel.write_array(qel.compact(data), path, params=fixed([3, 5]))
    back = qel.read_array(path, params={"block_shape": [12, 10], "block_shape_tag": ["any", "any"]})
    equal(back.numpy(), data)
    equal(qel.compact(back, params={"block_shape": [2, 2]}).numpy(), data)


def test_mapped_array_read_by_threads_with_one_context(tmp_path):
    data = sample("f8", (96, 64))
    path = tmp_path / "t.qel"
    qel.write_array(qel.compact(data), path, params=fixed([8, 16]))
    arr = qel.read_array(path, mmap=True)
    ctx = qel.ReadContext()
    results = [None] * 8

    def work(i):
        ok = True
        for k in range(20):
            rows = slice((i * 7 + k) % 80, (i * 7 + k) % 80 + 16)
            ok &= arr.numpy(rows, context=ctx).tobytes() == data[rows].tobytes()
        results[i] = ok

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 8


# --- validation and corrupted archives --------------------------------------


def varint_end(buf, pos):
    while buf[pos] & 0x80:
        pos += 1
    return pos + 1


class Layout:
    """Positions of the pieces of an archive written at offset 0."""

    def __init__(self, buf):
        self.buf = bytearray(buf)
        pos = 4
        self.message_ends = []
        for _ in range(3):
            n, pos = read_varint(self.buf, pos)
            pos += n
            self.message_ends.append(pos)
        self.record = pos
        self.table_offset, self.table_len, self.data_offset, self.data_len = struct.unpack_from("<4Q", self.buf, pos)

    def set_location(self, block, offset=None, length=None):
        entry = self.table_offset + 24 * (block // 2)
        if offset is not None:
            struct.pack_into("<Q", self.buf, entry + 8 * (block % 2), offset)
        if length is not None:
            struct.pack_into("<I", self.buf, entry + 16 + 4 * (block % 2), length)


def fixed(block):
    return {"block_shape": list(block), "block_shape_tag": ["fixed"] * len(block)}


def archive(dtype="u2", shape=(20,), block=(8,)):
    data = sample(dtype, shape)
    return data, write_bytes(qel.compact(data), params=fixed(block))


def read_path(tmp_path, buf, **kw):
    path = tmp_path / "c.qel"
    path.write_bytes(bytes(buf))
    return qel.read_array(path, **kw)


def test_truncation_at_every_boundary(tmp_path):
    _, buf = archive()
    lay = Layout(buf)
    meta, head, table_head = lay.message_ends
    cuts = [
        (2, "qel file too short: length=2"),
        (4, "IO error: unexpected end of file while reading message"),
        (meta, "IO error: unexpected end of file while reading message"),
        (head, "IO error: unexpected end of file while reading message"),
        (head + 2, "IO error: failed to fill whole buffer"),
        (table_head, "IO error: failed to fill whole buffer"),
        (table_head + 32, "section is out of archive bounds"),
        (lay.table_offset, "section is out of archive bounds"),
        (lay.data_offset, "section is out of archive bounds"),
        (len(buf) - 1, "section is out of archive bounds"),
    ]
    for cut, message in cuts:
        with pytest.raises(RuntimeError) as e:
            read_path(tmp_path, buf[:cut])
        assert str(e.value) == message, cut
        with pytest.raises(RuntimeError) as e:
            qel.read_array(io.BytesIO(buf), len=cut)
        assert str(e.value) == message, cut


def test_corrupted_headers(tmp_path):
    _, buf = archive()
    lay = Layout(buf)
    bad_magic = bytearray(buf)
    bad_magic[:4] = b"QEL1"
    # The file metadata's length says more than the file holds.
    long_header = bytearray(buf[:4]) + bytes([0x80 | (len(buf) & 0x7F), len(buf) >> 7]) + bytearray(buf[5:])
    for corrupt, message in [
        (bad_magic, "invalid qel file: invalid header magic [81, 69, 76, 49]"),
        (long_header, "IO error: failed to fill whole buffer"),
    ]:
        for mmap in (False, True):
            with pytest.raises(RuntimeError) as e:
                read_path(tmp_path, corrupt, mmap=mmap)
            assert str(e.value) == message
    # A header length far beyond the stream fails without reserving memory.
    huge = bytearray(buf[:4]) + bytes([0xFF] * 9 + [0x7F]) + bytearray(buf[5:])
    with pytest.raises(RuntimeError, match="^IO error: failed to fill whole buffer$"):
        qel.read_array(io.BytesIO(huge))
    assert lay.data_len > 0


@pytest.mark.parametrize(
    "offset,length",
    [(None, 10_000), (1 << 63, None), ((1 << 64) - 1, 10), (5, (1 << 32) - 1)],
)
def test_block_location_out_of_bounds(tmp_path, offset, length):
    data, buf = archive()
    lay = Layout(buf)
    lay.set_location(1, offset=offset, length=length)
    for mmap in (False, True):
        with pytest.raises(RuntimeError, match="^invalid block location: an \\(offset, len\\) pair is out of bounds$"):
            read_path(tmp_path, lay.buf, mmap=mmap)
        with pytest.raises(RuntimeError, match="^invalid block location: an \\(offset, len\\) pair is out of bounds$"):
            read_path(tmp_path, lay.buf, mmap=mmap, validation="strict")
        # Minimal validation opens it; the block is refused when it is read,
        # and the others still read.
        arr = read_path(tmp_path, lay.buf, mmap=mmap, validation="minimal")
        with pytest.raises(RuntimeError):
            arr.numpy()
        equal(arr.numpy(slice(0, 8)), data[:8])
        equal(arr.numpy(slice(16, 20)), data[16:])


def test_block_decoding_to_the_wrong_size(tmp_path):
    # Both blocks of an 8-item-block archive point at a frame of 16 items.
    _, small = archive("u1", (16,), (8,))
    _, big = archive("u1", (16,), (16,))
    s, b = Layout(small), Layout(big)
    frame = bytes(b.buf[b.data_offset : b.data_offset + b.data_len])
    buf = bytearray(s.buf[: s.data_offset]) + frame
    struct.pack_into("<Q", buf, s.record + 24, len(frame))
    lay = Layout(buf)
    lay.set_location(0, 0, len(frame))
    lay.set_location(1, 0, len(frame))
    arr = read_path(tmp_path, lay.buf)
    with pytest.raises(RuntimeError, match="Zstd"):
        arr.numpy()


def test_archive_copied_to_an_unaligned_offset(tmp_path):
    data, buf = archive()
    path = tmp_path / "shift.qel"
    path.write_bytes(b"abc" + buf)
    equal(qel.read_array(path, offset=3).numpy(), data)
    with pytest.raises(RuntimeError, match="^data section offset is not properly aligned$"):
        qel.read_array(path, offset=3, mmap=True)


def test_length_beyond_the_file(tmp_path):
    data, buf = archive()
    path = tmp_path / "short.qel"
    path.write_bytes(buf[:-3])
    with pytest.raises(RuntimeError, match="^IO error: failed to fill whole buffer$"):
        qel.read_array(path, len=len(buf))
    with pytest.raises(RuntimeError, match="^section is out of archive bounds$"):
        qel.read_array(path, len=len(buf), mmap=True)
    with pytest.raises(RuntimeError, match="^IO error: failed to fill whole buffer$"):
        qel.read_array(path, len=(1 << 64) - 1)


@pytest.mark.parametrize("validation", [None, "strict", "minimal"])
def test_validation_modes_read_good_archives(tmp_path, validation):
    data, buf = archive("f4", (30, 3), (4, 3))
    equal(read_path(tmp_path, buf, validation=validation).numpy(), data)


# --- arguments ----------------------------------------------------------------


def test_read_array_argument_errors(tmp_path):
    _, buf = archive()
    path = tmp_path / "ok.qel"
    path.write_bytes(buf)
    size = len(buf)
    cases = [
        (lambda: qel.read_array(b"/tmp/x.qel"), TypeError, "Expected a file path or a file-like object with a 'read' method"),
        (lambda: qel.read_array(object()), TypeError, "Expected a file path or a file-like object with a 'read' method"),
        (lambda: qel.read_array(path, validation="Strict"), ValueError, "invalid validation value: 'Strict'"),
        (lambda: qel.read_array(io.BytesIO(buf), offset=0), ValueError, "offset is not supported for file-like readers"),
        (lambda: qel.read_array(io.BytesIO(buf), mmap=True), ValueError, "mmap=True is not supported for file-like readers"),
        (lambda: qel.read_array(path, offset=size + 1), ValueError, "offset is out of bounds"),
        (lambda: qel.read_array(path, offset=size), RuntimeError, "qel file too short: length=0"),
        (lambda: qel.read_array(path, offset=-1), OverflowError, None),
        (lambda: qel.read_array(path, len=1 << 64), OverflowError, None),
        (lambda: qel.read_array(path, params=[1]), TypeError, None),
        (lambda: qel.read_array(tmp_path / "missing.qel"), FileNotFoundError, None),
        (lambda: qel.read_array(tmp_path / "missing.qel", len=10), RuntimeError, "IO error: No such file or directory (os error 2)"),
    ]
    for call, exc, message in cases:
        with pytest.raises(exc) as e:
            call()
        if message is not None:
            assert str(e.value) == message


class NoSeek:
    def write(self, b):
        return len(b)


def test_write_array_argument_errors(tmp_path):
    arr = qel.compact(np.arange(4))
    with pytest.raises(TypeError, match="^Expected a file path or a file-like object with a 'write' method$"):
        qel.write_array(arr, 3)
    # The destination is checked before params.
    with pytest.raises(TypeError, match="^Object must have a 'seek' method$"):
        qel.write_array(arr, NoSeek(), params={"nonsense": 1})
    with pytest.raises(TypeError):
        qel.write_array(np.arange(3), tmp_path / "x.qel")
    path = tmp_path / "exists.qel"
    path.write_bytes(b"")
    with pytest.raises(FileExistsError):
        arr.write_to(path)


# --- Python file-like objects -------------------------------------------------


class Recorder(io.RawIOBase):
    """A stream over a bytearray with adjustable misbehaviour."""

    def __init__(self, data=b"", chunk=None, seek_none=False, write_none=False, keep_views=False):
        self.data = bytearray(data)
        self.pos = 0
        self.chunk = chunk
        self.seek_none = seek_none
        self.write_none = write_none
        self.views = [] if keep_views else None
        self.flushes = 0

    def readable(self):
        return True

    def read(self, n=-1):
        out = bytes(self.data[self.pos : self.pos + n])
        self.pos += len(out)
        return out

    def write(self, b):
        if self.views is not None:
            # What the view exposes, kept beyond the call.
            self.views.append((b.obj, bytes(b)))
        b = bytes(b)
        if self.chunk is not None:
            b = b[: self.chunk]
        end = self.pos + len(b)
        if end > len(self.data):
            self.data.extend(bytes(end - len(self.data)))
        self.data[self.pos : end] = b
        self.pos = end
        return None if self.write_none else len(b)

    def seek(self, offset, whence=0):
        self.pos = [0, self.pos, len(self.data)][whence] + offset
        return None if self.seek_none else self.pos

    def tell(self):
        return self.pos

    def flush(self):
        self.flushes += 1


@pytest.mark.parametrize(
    "options", [{}, {"chunk": 3}, {"seek_none": True}, {"write_none": True}], ids=["plain", "short-writes", "seek-none", "write-none"]
)
def test_file_like_streams(options):
    data = sample("i2", (50, 3))
    out = Recorder(**options)
    qel.write_array(qel.compact(data), out, params=fixed([8, 3]))
    assert out.flushes == 2
    assert out.pos == len(out.data)
    back = qel.read_array(Recorder(out.data, seek_none=options.get("seek_none", False)))
    equal(back.numpy(), data)


def test_written_views_hold_their_own_bytes():
    out = Recorder(keep_views=True)
    qel.write_array(qel.compact(sample("u4", (3000,))), out)
    # Every buffer behind a view handed to write() still holds what was
    # written through it: it is a copy, not the writer's own buffer.
    assert len(out.views) > 3
    for exporter, seen in out.views:
        assert bytes(exporter) == seen


class Raising(Recorder):
    def write(self, b):
        raise ValueError("closed")


class FlushRaises(Recorder):
    def flush(self):
        raise OSError("disk gone")


class NoFlush:
    def __init__(self):
        self.inner = Recorder()
        self.write, self.seek, self.tell = self.inner.write, self.inner.seek, self.inner.tell


class TooMuchRead(Recorder):
    def read(self, n=-1):
        return b"q" * (n + 1)


class TooMuchWritten(Recorder):
    def write(self, b):
        super().write(b)
        return len(b) + 1


class ZeroWrite(Recorder):
    def write(self, b):
        return 0


def test_file_like_failures():
    arr = qel.compact(np.arange(10, dtype=np.int64))
    with pytest.raises(RuntimeError, match="^IO error: ValueError: closed$"):
        qel.write_array(arr, Raising())
    with pytest.raises(RuntimeError, match="^IO error: failed to write whole buffer$"):
        qel.write_array(arr, ZeroWrite())
    with pytest.raises(RuntimeError, match="^IO error: .*more than"):
        qel.write_array(arr, TooMuchWritten())
    with pytest.raises(RuntimeError, match="^IO error: OSError: disk gone$"):
        qel.write_array(arr, FlushRaises())
    target = NoFlush()
    qel.write_array(arr, target)
    equal(qel.read_array(Recorder(target.inner.data)).numpy(), np.arange(10, dtype=np.int64))
    with pytest.raises(RuntimeError, match="^IO error: .*more than"):
        qel.read_array(TooMuchRead())
    with pytest.raises(RuntimeError, match="^IO error: failed to fill whole buffer$"):
        qel.read_array(Recorder(b"qe"))
    with pytest.raises(RuntimeError, match="^IO error: unexpected end of file while reading message$"):
        qel.read_array(Recorder(b"qel1"))


def test_shared_context_in_write_is_released():
    ctx = qel.ReadContext()
    arr = qel.compact(np.arange(100, dtype=np.float32))
    out = io.BytesIO()
    qel.write_array(arr, out, context=ctx)
    with pytest.raises(RuntimeError):
        qel.write_array(arr, Raising(), context=ctx)
    out.seek(0)
    equal(qel.read_array(out).numpy(), np.arange(100, dtype=np.float32))
    equal(arr.numpy(context=ctx), np.arange(100, dtype=np.float32))


def test_read_array_docstring_warns_about_truncation():
    assert "SIGBUS" in qel.read_array.__doc__
    assert qel.read_array.__doc__.startswith(
        "read_array(path_or_reader, *, params=None, offset=None, len=None, mmap=False, validation=None)\n--\n\n"
    ) or qel.read_array.__text_signature__


def test_paths_with_a_nul_byte_are_refused(tmp_path):
    # The system call would stop at the NUL and open another file than named.
    arr = qel.compact(np.arange(4))
    arr.write_to(tmp_path / "x.qel")
    cut = str(tmp_path / "x.qel") + "\0.bak"
    for call in (
        lambda: qel.write_array(arr, str(tmp_path / "y.qel") + "\0.bak"),
        lambda: arr.write_to(str(tmp_path / "y.qel") + "\0.bak", append=True),
        lambda: qel.read_array(cut),
        lambda: qel.read_array(cut, mmap=True),
    ):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            call()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.qel"]


def test_offset_and_len_take_any_integer_object(tmp_path):
    data = sample("f4", (20,))
    path = tmp_path / "two.qel"
    qel.write_array(qel.compact(data), path)
    first = path.stat().st_size
    qel.write_array(qel.compact(data * 2), path, append=True)
    for offset, length in [(np.int64(first), np.uint32(path.stat().st_size - first)), (first, None)]:
        equal(qel.read_array(path, offset=offset, len=length).numpy(), data * 2)
    with pytest.raises(TypeError):
        qel.read_array(path, offset=float(first))


class Interrupting(Recorder):
    """A stream whose `method` raises `exc` once."""

    def __init__(self, data, method, exc):
        super().__init__(data)
        self.method, self.exc = method, exc

    def __getattribute__(self, name):
        if name in ("read", "write", "seek", "flush") and name == object.__getattribute__(self, "method"):
            exc = object.__getattribute__(self, "exc")

            def fail(*args):
                raise exc

            return fail
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("method", ["read", "write", "seek", "flush"])
@pytest.mark.parametrize(
    "exc", [KeyboardInterrupt(), SystemExit(3), GeneratorExit(), ValueError("closed")], ids=lambda e: type(e).__name__
)
def test_exceptions_of_stream_methods(method, exc):
    arr = qel.compact(np.arange(10, dtype=np.int64))
    good = io.BytesIO()
    qel.write_array(arr, good)
    if method == "read":
        call = lambda: qel.read_array(Interrupting(good.getvalue(), method, exc))
    else:
        call = lambda: qel.write_array(arr, Interrupting(b"", method, exc))
    with pytest.raises(BaseException) as e:
        call()
    if isinstance(exc, Exception):
        # An ordinary failure is the archive's I/O error, with the stream's
        # exception as its cause.
        assert type(e.value) is RuntimeError
        assert str(e.value) == "IO error: ValueError: closed"
        assert e.value.__cause__ is exc
    else:
        # Ctrl-C and the like are the user's own: raised unchanged.
        assert e.value is exc

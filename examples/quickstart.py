"""A first look at qel: compress a large smooth array, read parts of it back."""
import io
import time

import numpy as np

import qel


def varint(buf, pos):
    value = shift = 0
    while True:
        byte = buf[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, pos


def archive_block_shape(archive):
    """The block shape recorded in an archive's array header."""
    pos = 4  # magic
    length, pos = varint(archive, pos)  # file metadata
    pos += length
    length, pos = varint(archive, pos)  # array header: shape (1), block_shape (2)
    end = pos + length
    fields = {}
    while pos < end:
        key, pos = varint(archive, pos)
        size, pos = varint(archive, pos)  # both fields are packed repeated integers
        stop, items = pos + size, []
        while pos < stop:
            v, pos = varint(archive, pos)
            items.append(v)
        fields[key >> 3] = items
    return tuple(fields.get(2, ()))


def main():
    print("qel", qel.__version__)

    # About 100 MB of smooth float data: a sum of waves over a 2-d grid.
    rows, cols = 3200, 4096
    y = np.linspace(0.0, 8.0 * np.pi, rows, dtype=np.float64)[:, None]
    x = np.linspace(0.0, 6.0 * np.pi, cols, dtype=np.float64)[None, :]
    data = np.sin(x) * np.cos(y) + 0.25 * np.sin(3.0 * x + y)
    print(f"source: shape {data.shape}, {data.dtype}, {data.nbytes / 1e6:.1f} MB")

    t0 = time.perf_counter()
    a = qel.compact(data)
    t_compact = time.perf_counter() - t0
    print(f"compact: {t_compact * 1e3:.0f} ms  ->  {a}")

    if hasattr(a, "write_to"):
        buf = io.BytesIO()
        a.write_to(buf)
        archive = buf.getvalue()
        print(f"compressed size: {len(archive) / 1e6:.1f} MB, ratio {data.nbytes / len(archive):.2f}")
        print(f"block shape: {archive_block_shape(archive)}")
    else:
        print("compressed size and block shape: need archive support (write_to), not built yet")

    t0 = time.perf_counter()
    back = a.numpy()
    t_numpy = time.perf_counter() - t0
    print(f"numpy(): {t_numpy * 1e3:.0f} ms, equal to the source: {np.array_equal(back, data)}")

    ctx = a.read_ctx()
    t0 = time.perf_counter()
    region = a.numpy((slice(1000, 1004), slice(2000, 2006)), context=ctx)
    t_region = time.perf_counter() - t0
    print(f"a[1000:1004, 2000:2006] in {t_region * 1e6:.0f} us:")
    print(np.array2string(region, precision=4, suppress_small=True))
    assert np.array_equal(region, data[1000:1004, 2000:2006])


if __name__ == "__main__":
    main()

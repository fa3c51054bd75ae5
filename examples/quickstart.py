"""A first look at qel: compress a large smooth array, read parts of it back."""
import io
import os
import tempfile
import time

import numpy as np

import qel


def main():
    print("qel", qel.__version__)

    # About 100 MB of smooth float data: a sum of waves over a 2-d grid.
    rows, cols = 3200, 4096
    y = np.linspace(0.0, 8.0 * np.pi, rows, dtype=np.float64)[:, None]
    x = np.linspace(0.0, 6.0 * np.pi, cols, dtype=np.float64)[None, :]
    data = np.sin(x) * np.cos(y) + 0.25 * np.sin(3.0 * x + y)
    print(f"source: shape {data.shape}, {data.dtype}, {data.nbytes / 1e6:.1f} MB")

    # The block shape is chosen from the shape, the item size and the CPU's
    # L1 data cache.
    t0 = time.perf_counter()
    a = qel.compact(data)
    t_compact = time.perf_counter() - t0
    print(f"compact: {t_compact * 1e3:.0f} ms  ->  {a!r}")

    # An archive can go to any seekable binary stream as well as to a path.
    buf = io.BytesIO()
    qel.write_array(a, buf)
    size = buf.getbuffer().nbytes
    print(f"compressed size: {size / 1e6:.1f} MB, ratio {data.nbytes / size:.2f}")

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

    pipeline()


def pipeline():
    """A lazy pipeline over a compressed noisy field: column statistics,
    anomalies, a threshold mask, moves and a reshape, per-row reductions,
    written to an archive and read back memory-mapped."""
    rows = cols = 4096
    rng = np.random.default_rng(0)
    y = np.linspace(0.0, 6.0 * np.pi, rows)[:, None]
    x = np.linspace(0.0, 4.0 * np.pi, cols)[None, :]
    field = 10.0 * np.sin(x) * np.cos(y) + rng.normal(scale=0.5, size=(rows, cols))
    print(f"\nfield: shape {field.shape}, {field.nbytes / 1e6:.0f} MB")

    t0 = time.perf_counter()
    a = qel.compact(field)
    mean = a.mean(axis=0, keepdims=True)          # lazy: nothing is read yet
    std = a.std(axis=0, keepdims=True)
    anom = (a - mean) / std
    masked = qel.where(abs(anom) > 3, anom, anom * 0.0)
    moved = qel.roll(qel.flip(masked, 0), 5, axis=1)
    folded = qel.reshape(moved[2:rows - 2, :], ((rows - 4) // 2, 2 * cols))
    peaks, totals = qel.argmax(folded, axis=1), qel.sum(folded, axis=1)
    print(f"lazy chain built: {folded}")

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "folded.qel")
        qel.write_array(folded, path)              # evaluated window by window
        t_write = time.perf_counter() - t0
        back = qel.read_array(path, mmap=True)
        print(f"compact + chain + write_array: {t_write:.2f} s, "
              f"archive {os.path.getsize(path) / 1e6:.1f} MB")

        stream = io.BytesIO()
        qel.write_array(peaks, stream)
        qel.write_array(totals, stream)

        # The same in NumPy, with qel's own column statistics so that the
        # elementwise steps can be compared bit for bit.
        m, s = mean.numpy(), std.numpy()
        an = (field - m) / s
        want = np.roll(np.flip(np.where(np.abs(an) > 3, an, an * 0.0), 0), 5, axis=1)
        want = want[2:rows - 2, :].reshape((rows - 4) // 2, 2 * cols)
        assert np.array_equal(back.numpy(), want)
        assert np.array_equal(peaks.numpy(), want.argmax(axis=1))
        # qel sums in a fixed order, NumPy pairwise: equal to rounding.
        assert np.allclose(totals.numpy(), want.sum(axis=1), rtol=1e-12, atol=1e-9)
        assert np.allclose(m, field.mean(axis=0, keepdims=True), rtol=1e-12)
        print(f"equal to NumPy: {np.count_nonzero(want)} masked-in values, "
              f"{len(stream.getvalue())} bytes of per-row results")

if __name__ == "__main__":
    main()

"""A whole pipeline over compressed data, as a user would write it: column
statistics, anomalies, a threshold mask, moves and a reshape, per-row
reductions, archives on a path and in memory, read back memory-mapped.
Everything stays lazy until it is written; NumPy computes the same thing.

Exact comparisons are used wherever both sides apply the same IEEE
operations in the same order. qel's sums and Welford variances run in their
own fixed element order while NumPy sums pairwise, so the statistics are
compared with `allclose` at rtol 1e-12; the elementwise steps after them are
checked bit for bit against NumPy fed with qel's own statistics."""
import io
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import qel


def smooth_field(rows, cols, seed=0):
    rng = np.random.default_rng(seed)
    y = np.linspace(0.0, 6.0 * np.pi, rows)[:, None]
    x = np.linspace(0.0, 4.0 * np.pi, cols)[None, :]
    return 10.0 * np.sin(x) * np.cos(y) + rng.normal(scale=0.5, size=(rows, cols))


def lazy_pipeline(a, mean, std):
    anom = (a - mean) / std
    masked = qel.where(abs(anom) > 3, anom, anom * 0.0)
    moved = qel.roll(qel.flip(masked, 0), 5, axis=1)
    rows, cols = moved.shape
    # A slice whose rows pair up, then two rows folded into one.
    part = moved[2: rows - 2, :]
    return qel.reshape(part, ((rows - 4) // 2, 2 * cols))


def numpy_pipeline(x, mean, std):
    anom = (x - mean) / std
    masked = np.where(np.abs(anom) > 3, anom, anom * 0.0)
    moved = np.roll(np.flip(masked, 0), 5, axis=1)
    rows, cols = moved.shape
    return moved[2: rows - 2, :].reshape((rows - 4) // 2, 2 * cols)


@pytest.fixture(scope="module")
def field():
    x = smooth_field(480, 720)
    x[17, 33] = 40.0  # an outlier that survives the mask
    return x


def test_pipeline_against_numpy(field, tmp_path):
    a = qel.compact(field, params={"block_shape": [64, 128]})

    mean = a.mean(axis=0, keepdims=True)
    std = a.std(axis=0, keepdims=True)
    assert mean.shape == std.shape == (1, 720)
    np.testing.assert_allclose(mean.numpy(), field.mean(axis=0, keepdims=True), rtol=1e-12)
    np.testing.assert_allclose(std.numpy(), field.std(axis=0, keepdims=True), rtol=1e-12)

    # The statistics are read into NumPy once, so both sides divide by the
    # same numbers and everything after this point is exact.
    m, s = mean.numpy(), std.numpy()
    result = lazy_pipeline(a, mean, std)
    want = numpy_pipeline(field, m, s)
    assert result.shape == want.shape and result.dtype == want.dtype
    assert np.count_nonzero(want) > 0
    np.testing.assert_array_equal(result.numpy(), want)

    peaks = qel.argmax(result, axis=1)
    totals = qel.sum(result, axis=1)
    np.testing.assert_array_equal(peaks.numpy(), want.argmax(axis=1))
    np.testing.assert_allclose(totals.numpy(), want.sum(axis=1), rtol=1e-12, atol=1e-9)

    # The lazy result to a path, read back mapped; per-row results into one
    # in-memory stream of two archives.
    path = tmp_path / "masked.qel"
    qel.write_array(result, str(path))
    mapped = qel.read_array(str(path), mmap=True)
    np.testing.assert_array_equal(mapped.numpy(), want)

    buf = io.BytesIO()
    qel.write_array(peaks, buf)
    first_len = buf.tell()
    qel.write_array(totals, buf)
    buf.seek(0)
    np.testing.assert_array_equal(qel.read_array(buf, len=first_len).numpy(), want.argmax(axis=1))
    buf.seek(first_len)
    back = qel.read_array(buf)
    np.testing.assert_array_equal(back.numpy(), totals.numpy())

    # Reading the mapped copy gives the same per-row answers as the chain.
    np.testing.assert_array_equal(qel.argmax(mapped, axis=1).numpy(), peaks.numpy())
    np.testing.assert_array_equal(qel.sum(mapped, axis=1).numpy(), totals.numpy())


def test_regions_of_the_chain_equal_the_whole(field):
    a = qel.compact(field, params={"block_shape": [64, 128]})
    result = lazy_pipeline(a, a.mean(axis=0, keepdims=True), a.std(axis=0, keepdims=True))
    whole = result.numpy()
    rng = np.random.default_rng(3)
    for _ in range(20):
        r0, c0 = rng.integers(0, whole.shape[0]), rng.integers(0, whole.shape[1])
        r1, c1 = rng.integers(r0, whole.shape[0]) + 1, rng.integers(c0, whole.shape[1]) + 1
        np.testing.assert_array_equal(result[r0:r1, c0:c1], whole[r0:r1, c0:c1])


def test_pipeline_holds_no_whole_intermediate():
    # A 32 MB field: the chain is written to a stream in one pass, so the
    # process grows by far less than one copy of the field.
    script = textwrap.dedent("""
        import io, sys
        import numpy as np
        import qel
        sys.path.insert(0, %r)
        from test_workflow import smooth_field, lazy_pipeline

        def rss_kib(field):
            with open("/proc/self/status") as f:
                for line in f:
                    if line.startswith(field + ":"):
                        return int(line.split()[1])

        x = smooth_field(2048, 2048)
        a = qel.compact(x, params={"block_shape": [256, 256]})
        del x
        stats = [a.mean(axis=0, keepdims=True), a.std(axis=0, keepdims=True)]
        result = lazy_pipeline(a, *stats)
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        start = rss_kib("VmRSS")
        out = io.BytesIO()
        qel.write_array(result, out)
        grew = rss_kib("VmHWM") - start
        print(grew // 1024, len(out.getvalue()) // (1 << 20), file=sys.stdout)
    """) % (str(__import__("pathlib").Path(__file__).parent),)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    grew_mib, out_mib = map(int, proc.stdout.split())
    # The field is 32 MiB; the compressed output is held in the stream.
    assert grew_mib < out_mib + 16, (grew_mib, out_mib)

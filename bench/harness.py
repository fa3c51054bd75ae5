"""What every benchmark case shares: the timer, the peak-memory probe, and one
adapter per library (qel, blosc2, zarr) with the same settings for each."""
from __future__ import annotations

import math
import time
from pathlib import Path

import numpy as np

LEVEL = 3


# ---- memory ---------------------------------------------------------------

def _status_kib(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} missing from /proc/self/status")


class PeakRss:
    """Peak RSS of a stretch of code, from the kernel's high-water mark, which
    writing 5 to clear_refs resets to the current RSS."""

    def __enter__(self):
        try:
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")
            self.resettable = True
        except OSError:
            self.resettable = False
        self.start = _status_kib("VmRSS")
        return self

    def __exit__(self, *exc):
        self.peak = _status_kib("VmHWM")
        return False

    @property
    def extra_mib(self) -> float | None:
        if not self.resettable:
            return None
        return max(self.peak - self.start, 0) / 1024


REPS_BUDGET_S = 5.0


def timed(fn, reps: int, measure: dict) -> tuple[float, object]:
    """Best wall time of `reps` calls (fewer once they have taken
    REPS_BUDGET_S); the first call's peak memory goes into `measure`.
    Returns the best time and the last result."""
    best = math.inf
    result = None
    start = time.perf_counter()
    for i in range(reps):
        if i > 0 and time.perf_counter() - start > REPS_BUDGET_S:
            break
        result = None  # free the previous result before the next call
        if i == 0:
            with PeakRss() as mem:
                t0 = time.perf_counter()
                result = fn()
                best = time.perf_counter() - t0
            measure["peak_mib"] = mem.extra_mib
        else:
            t0 = time.perf_counter()
            result = fn()
            best = min(best, time.perf_counter() - t0)
    return best, result


# ---- libraries --------------------------------------------------------------

class Qel:
    def __init__(self, cfg):
        import qel
        self.qel = qel
        if cfg["config"] == "default":
            self.params = None
        else:
            # Without the tags a NumPy source lends its own ("any" on every
            # axis) and the block shape given is only a starting point.
            self.params = {"block_shape": list(cfg["block"]), "block_shape_tag": ["fixed"] * len(cfg["block"]),
                           "codec": "zstd", "compression_level": LEVEL, "filters": ["byte-shuffle"]}

    def available(self, case):
        need = {"write": "write_array", "read": "read_array", "read-mmap": "read_array"}.get(case, "compact")
        return hasattr(self.qel, need)

    def compact(self, x):
        return self.qel.compact(x, params=self.params)

    def nbytes_stored(self, a, tmpdir):
        if not hasattr(self.qel, "write_array"):
            return None
        p = Path(tmpdir) / "size.qel"
        self.qel.write_array(a, str(p))
        size = p.stat().st_size
        p.unlink()
        return size

    def full(self, a):
        return a.numpy()

    def region_reader(self, a):
        ctx = self.qel.ReadContext()
        return lambda r, c, n: a.numpy((slice(r, r + n), slice(c, c + n)), context=ctx)

    def write(self, x, path):
        # A NumPy array is viewed in place and compacted on the way to the file.
        self.qel.write_array(self.qel.asarray(x), str(path), params=self.params)

    def read(self, path, mmap):
        return self.qel.read_array(str(path), mmap=mmap).numpy()


class Blosc2:
    def __init__(self, cfg):
        import blosc2
        self.b = blosc2
        blosc2.set_nthreads(1)
        # blosc2 maps its clevel onto zstd's as 2*clevel - 1 below 9, so
        # clevel 2 is zstd level 3. One stream per block, as qel does.
        self.cparams = blosc2.CParams(codec=blosc2.Codec.ZSTD, clevel=(LEVEL + 1) // 2,
                                      filters=[blosc2.Filter.SHUFFLE], nthreads=1,
                                      splitmode=blosc2.SplitMode.NEVER_SPLIT)
        self.dparams = blosc2.DParams(nthreads=1)
        self.block = tuple(cfg["block"])

    def available(self, case):
        return True

    def _kw(self):
        return dict(chunks=self.block, blocks=self.block, cparams=self.cparams, dparams=self.dparams)

    def compact(self, x):
        return self.b.asarray(x, **self._kw())

    def nbytes_stored(self, a, tmpdir):
        return int(a.schunk.cbytes)

    def full(self, a):
        return a[...]

    def region_reader(self, a):
        return lambda r, c, n: a[r:r + n, c:c + n]

    def write(self, x, path):
        self.b.asarray(x, urlpath=str(path), mode="w", contiguous=True, **self._kw())

    def read(self, path, mmap):
        kw = {"mmap_mode": "r"} if mmap else {}
        return self.b.open(str(path), mode="r", dparams=self.dparams, **kw)[...]


class Zarr:
    def __init__(self, cfg):
        import zarr
        from numcodecs import zarr3 as nc3
        self.zarr = zarr
        zarr.config.set({"async.concurrency": 1, "threading.max_workers": 1})
        self.block = tuple(cfg["block"])
        self.itemsize = np.dtype(cfg["dtype"]).itemsize
        self.codecs = lambda: [nc3.Shuffle(elementsize=self.itemsize), zarr.codecs.ZstdCodec(level=LEVEL)]

    def available(self, case):
        return case != "read-mmap"

    def _create(self, x, store):
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # numcodecs' zarr3 codecs warn that their spec is unstable
            z = self.zarr.create_array(store=store, shape=x.shape, chunks=self.block, dtype=x.dtype,
                                       compressors=self.codecs(), fill_value=0, overwrite=True)
        z[...] = x
        return z

    def compact(self, x):
        return self._create(x, self.zarr.storage.MemoryStore())

    def nbytes_stored(self, a, tmpdir):
        return int(a.nbytes_stored())

    def full(self, a):
        return a[...]

    def region_reader(self, a):
        return lambda r, c, n: a[r:r + n, c:c + n]

    def write(self, x, path):
        self._create(x, self.zarr.storage.LocalStore(str(path)))

    def read(self, path, mmap):
        return self.zarr.open_array(self.zarr.storage.LocalStore(str(path), read_only=True), mode="r")[...]


LIBS = {"qel": Qel, "blosc2": Blosc2, "zarr": Zarr}

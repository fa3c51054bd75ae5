"""One benchmark case in its own process: `python bench/cases.py '<json>'`.

Prints one JSON line: the best time over the repetitions, the derived
figures, and the peak resident memory of the case above what the process
held when the case started (input data and imports excluded).
"""
from __future__ import annotations

import json
import os
import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import numpy as np  # noqa: E402

import data  # noqa: E402
from harness import LEVEL, LIBS, PeakRss, timed  # noqa: E402


# ---- ceilings ---------------------------------------------------------------

def shuffled_blocks(x: np.ndarray, block: tuple[int, ...]) -> list[np.ndarray]:
    """Every block of x, zero-padded at the edges and byte-shuffled."""
    isz = x.dtype.itemsize
    out = []
    grid = [range(0, n, b) for n, b in zip(x.shape, block)]
    for r in grid[0]:
        for c in grid[1]:
            blk = np.zeros(block, dtype=x.dtype)
            part = x[r:r + block[0], c:c + block[1]]
            blk[:part.shape[0], :part.shape[1]] = part
            out.append(np.ascontiguousarray(blk.view(np.uint8).reshape(-1, isz).T).reshape(-1))
    return out


def ceiling_memcpy(cfg, x, res):
    dst = np.empty_like(x)
    dst.fill(0)  # fault the pages in: this is the copy alone
    t, _ = timed(lambda: np.copyto(dst, x), cfg["reps"], res)
    res["seconds"] = t
    res["gbps"] = x.nbytes / t / 1e9


def ceiling_zstd(cfg, x, res):
    from numcodecs import Zstd
    codec = Zstd(level=LEVEL)
    blocks = shuffled_blocks(x, tuple(cfg["block"]))
    nbytes = sum(b.nbytes for b in blocks)
    tc, frames = timed(lambda: [codec.encode(b) for b in blocks], cfg["reps"], {})
    outs = [np.empty_like(b) for b in blocks]
    for o in outs:
        o.fill(0)

    def decode():
        for f, o in zip(frames, outs):
            codec.decode(f, out=o)

    td, _ = timed(decode, cfg["reps"], {})
    assert all(np.array_equal(o, b) for o, b in zip(outs, blocks))
    res.update(compact_gbps=x.nbytes / tc / 1e9, numpy_gbps=nbytes / td / 1e9,
               ratio=nbytes / sum(len(f) for f in frames), seconds=td)


# ---- cases ------------------------------------------------------------------

def run(cfg: dict) -> dict:
    if cfg["case"] == "expr":
        import expr_cases
        return expr_cases.run(cfg)
    if cfg["case"] == "astype":
        import astype_cases
        return astype_cases.run(cfg)
    if cfg["case"].startswith("unary-"):
        import unary_cases
        return unary_cases.run(cfg)
    import reduce_cases
    if cfg["case"] in reduce_cases.REDUCTIONS:
        return reduce_cases.run(cfg)
    res: dict = {}
    shape = tuple(cfg["shape"])
    x = data.load(cfg["dataset"], shape) if cfg["dataset"] != "walk-f64-x4" else _big(shape)
    lib_name, case, reps = cfg["lib"], cfg["case"], cfg["reps"]
    if lib_name == "memcpy":
        ceiling_memcpy(cfg, x, res)
        return res
    if lib_name == "zstd":
        ceiling_zstd(cfg, x, res)
        return res

    lib = LIBS[lib_name](cfg)
    if not lib.available(case):
        return {"missing": True}
    tmpdir = Path(cfg["tmpdir"])

    if case == "compact":
        t, a = timed(lambda: lib.compact(x), reps, res)
        res.update(seconds=t, gbps=x.nbytes / t / 1e9)
        stored = lib.nbytes_stored(a, tmpdir)
        res["ratio"] = x.nbytes / stored if stored else None
        res["input_mib"] = x.nbytes / 2**20
        res["stored_mib"] = stored / 2**20 if stored else None
    elif case == "numpy":
        a = lib.compact(x)
        check = x[::97, ::89].copy()
        del x
        t, out = timed(lambda: lib.full(a), reps, res)
        res.update(seconds=t, gbps=out.nbytes / t / 1e9)
        res["ok"] = bool(np.array_equal(out[::97, ::89], check))
    elif case == "region":
        a = lib.compact(x)
        read = lib.region_reader(a)
        n = cfg["region"]
        rng = np.random.default_rng(data.SEED + 1)
        starts = list(zip(rng.integers(0, shape[0] - n + 1, cfg["nreads"]).tolist(),
                          rng.integers(0, shape[1] - n + 1, cfg["nreads"]).tolist()))
        ok = all(np.array_equal(read(r, c, n), x[r:r + n, c:c + n]) for r, c in starts[:3])
        budget = cfg["read_budget_s"]
        done = 0
        with PeakRss() as mem:
            t0 = time.perf_counter()
            for r, c in starts:
                read(r, c, n)
                done += 1
                if time.perf_counter() - t0 > budget:
                    break
            t = time.perf_counter() - t0
        res.update(seconds=t, reads=done, nreads=len(starts), us_per_read=t / done * 1e6, ok=ok, peak_mib=mem.extra_mib)
    elif case == "write":
        path = tmpdir / f"{lib_name}-{cfg['config']}.arr"
        _remove(path)
        t, _ = timed(lambda: (_remove(path), lib.write(x, path)), reps, res)
        res.update(seconds=t, gbps=x.nbytes / t / 1e9)
    elif case in ("read", "read-mmap"):
        path = tmpdir / f"{lib_name}-{cfg['config']}.arr"
        if not path.exists():
            lib.write(x, path)
        check = x[::97, ::89].copy()
        del x
        t, out = timed(lambda: lib.read(path, case == "read-mmap"), reps, res)
        res.update(seconds=t, gbps=out.nbytes / t / 1e9)
        res["ok"] = bool(np.array_equal(out[::97, ::89], check))
    else:
        raise ValueError(f"unknown case {case!r}")
    return res


def _remove(path: Path) -> None:
    if path.is_dir():
        shutil.rmtree(path)
    elif path.exists():
        path.unlink()


def _big(shape):
    # Four stacked, shifted copies of the walk: 1 GiB of f64 for the memory check.
    w = data.load("walk-f64", (shape[0] // 4, shape[1]))
    return np.concatenate([w + 1000.0 * k for k in range(4)])


if __name__ == "__main__":
    cfg = json.loads(sys.argv[1])
    try:
        out = run(cfg)
    except Exception as e:  # reported in the table, not fatal to the run
        out = {"error": f"{type(e).__name__}: {e}"}
    print(json.dumps(out))
    sys.stdout.flush()
    os._exit(0)  # skip teardown of big arrays and library thread pools

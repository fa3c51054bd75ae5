"""The lazy window path over one compressed leaf: `qel.astype(a, "float32")
.numpy()` of the f64 random walk, against decoding it whole (`a.numpy()`)
and then NumPy's `astype`, and against `a.numpy()` alone. One case per
process; called by cases.py for case "astype".

Figures are GB/s of input (the f64 array) and peak RSS above the start.
"""
from __future__ import annotations

import numpy as np

import data
from harness import Qel, timed
from report import config_table

LIBS = ("qel-lazy", "qel-then-numpy", "qel-numpy")


def run(cfg: dict) -> dict:
    res: dict = {}
    x = data.load("walk-f64", tuple(cfg["shape"]))
    check = x[::97, ::89].astype(np.float32)
    q = Qel(cfg)
    a = q.compact(x)
    nbytes = x.nbytes
    del x
    lib = cfg["lib"]
    if lib == "qel-lazy":
        fn = lambda: q.qel.astype(a, "float32").numpy()
    elif lib == "qel-then-numpy":
        fn = lambda: a.numpy().astype(np.float32)
    elif lib == "qel-numpy":
        fn = lambda: a.numpy()
    else:
        raise ValueError(f"unknown astype case {lib!r}")
    t, out = timed(fn, cfg["reps"], res)
    res.update(seconds=t, gbps=nbytes / t / 1e9,
               ok=bool(np.array_equal(out[::97, ::89].astype(np.float32), check)))
    return res


# (row label, lib, field, format)
ROWS = (
    ("lazy astype(a, f32).numpy() GB/s", "qel-lazy", "gbps", "{:.2f}"),
    ("a.numpy() then NumPy astype GB/s", "qel-then-numpy", "gbps", "{:.2f}"),
    ("a.numpy() alone GB/s", "qel-numpy", "gbps", "{:.2f}"),
    ("lazy astype peak +MiB", "qel-lazy", "peak_mib", "{:.0f}"),
    ("a.numpy() then astype peak +MiB", "qel-then-numpy", "peak_mib", "{:.0f}"),
)


def table(results: dict, configs, block_of) -> list[str]:
    return config_table("astype f64→f32 (walk-f64)", ROWS, results, "astype", "walk-f64", configs, block_of)


def targets(results: dict, configs) -> list[str]:
    out = []
    for config in configs:
        get = lambda lib, f="gbps": (results.get((lib, "astype", "walk-f64", config)) or {}).get(f)
        lazy, two_steps = get("qel-lazy"), get("qel-then-numpy")
        if None not in (lazy, two_steps):
            ok = lazy >= two_steps
            out.append(f"{'met ' if ok else 'MISS'} lazy astype {config}: {lazy / two_steps:.2f}× "
                       f"a.numpy() then NumPy astype (≥ 1)")
    return out

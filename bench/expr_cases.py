"""The lazy-expression case `a*b + c` over three compressed f64 arrays (the
random walk, a smooth field, and the linspace data set), one library or
reference per process. Called by cases.py for case "expr".

Figures are GB/s of input (the three arrays) and peak RSS above the start.
- qel: `(a*b + c).numpy()`; qel-compact: `qel.compact(a*b + c)`;
- blosc2: its lazy expression over the same compressed inputs, one thread;
- numpy / numexpr: eager on the already decompressed arrays (numexpr with one
  thread);
- ceiling: qel's own `numpy()` of the three inputs, then NumPy's `a*b + c`.
"""
from __future__ import annotations

import numpy as np

import data
from harness import LEVEL, Blosc2, Qel, timed
from blocks import decoded_block_mib
from report import config_table

LIBS = ("qel", "qel-compact", "blosc2", "ceiling", "numpy", "numexpr")


def smooth_field(shape):
    y = np.linspace(0.0, 6.0, shape[0])[:, None]
    x = np.linspace(0.0, 9.0, shape[1])[None, :]
    return np.sin(x) * np.cos(y) + 0.001 * x


def inputs(shape):
    return data.load("walk-f64", shape), smooth_field(shape), data.load("linspace-f64", shape)


def run(cfg: dict) -> dict:
    res: dict = {}
    shape = tuple(cfg["shape"])
    a, b, c = inputs(shape)
    nbytes = a.nbytes * 3
    want = a * b + c
    check = want[::97, ::89].copy()
    del want
    lib, reps = cfg["lib"], cfg["reps"]
    if lib in ("numpy", "numexpr"):
        if lib == "numexpr":
            import numexpr
            numexpr.set_num_threads(1)
            fn = lambda: numexpr.evaluate("a*b + c", local_dict={"a": a, "b": b, "c": c})
        else:
            fn = lambda: a * b + c
        t, out = timed(fn, reps, res)
    elif lib in ("qel", "qel-compact", "ceiling"):
        q = Qel(cfg)
        qa, qb, qc = (q.compact(x) for x in (a, b, c))
        del a, b, c
        if lib == "qel":
            t, out = timed(lambda: (qa * qb + qc).numpy(), reps, res)
        elif lib == "ceiling":
            def ceiling():
                x, y, z = qa.numpy(), qb.numpy(), qc.numpy()
                return x * y + z
            t, out = timed(ceiling, reps, res)
        else:
            t, stored = timed(lambda: q.qel.compact(qa * qb + qc, params=q.params), reps, res)
            out = stored.numpy()
            res["output_mib"] = _stored_mib(q, stored, cfg)
    elif lib == "blosc2":
        bl = Blosc2(cfg)
        ba, bb, bc = (bl.compact(x) for x in (a, b, c))
        del a, b, c
        expr = bl.b.lazyexpr("a*b + c", operands={"a": ba, "b": bb, "c": bc})
        t, out = timed(lambda: expr[...], reps, res)
    else:
        raise ValueError(f"unknown expression library {lib!r}")
    res.update(seconds=t, gbps=nbytes / t / 1e9, ok=bool(np.array_equal(out[::97, ::89], check)))
    return res


def _stored_mib(q, stored, cfg):
    from pathlib import Path
    size = q.nbytes_stored(stored, Path(cfg["tmpdir"]))
    return None if size is None else size / 2**20


# (row label, lib, field, format)
ROWS = (
    ("(a*b+c).numpy() GB/s", "qel", "gbps", "{:.2f}"),
    ("compact(a*b+c) GB/s", "qel-compact", "gbps", "{:.2f}"),
    ("blosc2 lazyexpr GB/s", "blosc2", "gbps", "{:.2f}"),
    ("ceiling: numpy() ×3 + NumPy GB/s", "ceiling", "gbps", "{:.2f}"),
    ("NumPy eager, decompressed GB/s", "numpy", "gbps", "{:.2f}"),
    ("numexpr 1 thread, decompressed GB/s", "numexpr", "gbps", "{:.2f}"),
    ("(a*b+c).numpy() peak +MiB", "qel", "peak_mib", "{:.0f}"),
    ("compact(a*b+c) peak +MiB", "qel-compact", "peak_mib", "{:.0f}"),
    ("blosc2 lazyexpr peak +MiB", "blosc2", "peak_mib", "{:.0f}"),
)


def table(results: dict, configs, block_of) -> list[str]:
    return config_table("a*b+c (f64, 3 inputs)", ROWS, results, "expr", "expr-f64", configs, block_of)


def targets(results: dict, configs) -> list[str]:
    out = []
    for config in configs:
        get = lambda lib, f="gbps": (results.get((lib, "expr", "expr-f64", config)) or {}).get(f)
        q, b, ceil = get("qel"), get("blosc2"), get("ceiling")
        if None not in (q, b, ceil):
            ok = q >= b and q * 1.3 >= ceil
            out.append(f"{'met ' if ok else 'MISS'} a*b+c {config}: numpy() {q / b:.2f}× blosc2 lazyexpr, "
                       f"ceiling / qel = {ceil / q:.2f} (≤ 1.3)")
        peak, stored = get("qel-compact", "peak_mib"), get("qel-compact", "output_mib")
        if peak is not None and stored is not None:
            # Beyond one decoded block per compressed input, which the read must hold.
            blocks_mib = 3 * decoded_block_mib(config, data.FULL_SHAPE, 8)
            ok = peak <= stored + 64 + blocks_mib
            out.append(f"{'met ' if ok else 'MISS'} compact(a*b+c) {config}: peak {peak:.0f} MiB above the "
                       f"start (allowed: output {stored:.0f} + 64 + 3 decoded blocks {blocks_mib:.0f})")
    return out

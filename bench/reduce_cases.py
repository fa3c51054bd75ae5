"""The reduction cases over the compressed walk-f64 array with qel's default
blocks, one (case, library) per process. Called by cases.py for every case
named in REDUCTIONS.

Figures are GB/s of decompressed input (both operands for a*b), best of the
repetitions, one thread:
- qel: `qel.<op>(a, axis).numpy()`;
- blosc2: `blosc2.<op>` over the same data compressed by blosc2 (one thread);
- numpy: NumPy's reduction over the decompressed array in memory;
- ceiling: qel's own `numpy()` decode, then NumPy's reduction.
Targets: qel at least as fast as blosc2, the ceiling within 1.3× of qel, and
qel's peak memory above the start within the output + 64 MiB.
"""
from __future__ import annotations

import numpy as np

import data
from blocks import decoded_block_mib
from cases import Blosc2, Qel, timed
from report import cell

# case: (operation, axis, over the lazy product a * b, where b is a upside down)
REDUCTIONS = {
    "sum": ("sum", None, False),
    "sum axis=0": ("sum", 0, False),
    "sum axis=1": ("sum", 1, False),
    "sum(a*b)": ("sum", None, True),
    "max axis=0": ("max", 0, False),
    "max axis=1": ("max", 1, False),
    "argmax axis=0": ("argmax", 0, False),
    "argmax axis=1": ("argmax", 1, False),
    "mean": ("mean", None, False),
    "mean axis=0": ("mean", 0, False),
    "var axis=0": ("var", 0, False),
    "var axis=1": ("var", 1, False),
    "std": ("std", None, False),
}
# Cases measured without a target (mean, var and std have none).
NO_TARGET = {"mean", "mean axis=0", "var axis=0", "var axis=1", "std"}
LIBS = ("qel", "blosc2", "numpy", "ceiling")
# Cases whose target is the ceiling alone (blosc2 is shown beside them).
CEILING_ONLY = {"max axis=0", "max axis=1", "argmax axis=0", "argmax axis=1"}


def run(cfg: dict) -> dict:
    res: dict = {}
    x = data.load(cfg["dataset"], tuple(cfg["shape"]))
    op, axis, lazy = REDUCTIONS[cfg["case"]]
    y = np.ascontiguousarray(x[::-1]) if lazy else None
    want = getattr(np, op)(x * y if lazy else x, axis=axis)
    nbytes = x.nbytes * (2 if lazy else 1)
    lib_name = cfg["lib"]
    if lib_name == "numpy":
        fn = (lambda: getattr(np, op)(x * y, axis=axis)) if lazy else (lambda: getattr(np, op)(x, axis=axis))
    elif lib_name in ("qel", "ceiling"):
        q = Qel(cfg)
        a = q.compact(x)
        b = q.compact(y) if lazy else None
        src = (lambda: q.qel.multiply(a, b)) if lazy else (lambda: a)
        if lib_name == "qel":
            fn = lambda: getattr(q.qel, op)(src(), axis=axis).numpy()  # noqa: E731
        else:
            fn = lambda: getattr(np, op)(src().numpy(), axis=axis)  # noqa: E731
    elif lib_name == "blosc2":
        bl = Blosc2(cfg)
        a = bl.compact(x)
        b = bl.compact(y) if lazy else None
        fn = (lambda: getattr(bl.b, op)(a * b, axis=axis)) if lazy else (lambda: getattr(bl.b, op)(a, axis=axis))
    else:
        raise ValueError(f"unknown library {lib_name!r}")
    if lib_name != "numpy":
        del x, y  # only the compressed copies are read
    t, out = timed(fn, cfg["reps"], res)
    res.update(seconds=t, gbps=nbytes / t / 1e9, out_mib=np.asarray(out).nbytes / 2**20,
               ok=bool(np.allclose(out, want, rtol=1e-9, atol=1e-6)))
    return res


def plan(cfg, configs, datasets):
    """The cases, as configurations made by `cfg(lib, case, dataset, config)`."""
    if "walk-f64" not in datasets or "default" not in configs:
        return
    for case in REDUCTIONS:
        for lib in LIBS:
            yield cfg(lib, case, "walk-f64", "default")


def table(results: dict) -> list[str]:
    rows = ["| reduction | qel GB/s | blosc2 | NumPy (decompressed) | ceiling | qel peak +MiB |",
            "|---|---|---|---|---|---|"]
    for case in REDUCTIONS:
        q = results.get(("qel", case, "walk-f64", "default"))
        if q is None:
            continue
        cells = [cell(q, "gbps", "{:.2f}")]
        cells += [cell(results.get((lib, case, "walk-f64", "default")), "gbps", "{:.2f}", q.get("gbps"))
                  for lib in LIBS[1:]]
        cells.append(cell(q, "peak_mib", "{:.0f}"))
        rows.append(f"| {case} | " + " | ".join(cells) + " |")
    return rows if len(rows) > 2 else []


def targets(results: dict) -> list[str]:
    out = []
    for case in REDUCTIONS:
        if case in NO_TARGET:
            continue
        q, b, c = (results.get((lib, case, "walk-f64", "default")) or {} for lib in ("qel", "blosc2", "ceiling"))
        if None in (q.get("gbps"), b.get("gbps"), c.get("gbps")):
            continue
        # Beyond one decoded block per compressed input, which the read must hold.
        inputs = 2 if REDUCTIONS[case][2] else 1
        blocks_mib = inputs * decoded_block_mib("default", data.FULL_SHAPE, 8)
        peak, allowed = q.get("peak_mib"), q.get("out_mib", 0) + 64 + blocks_mib
        ok = ((case in CEILING_ONLY or q["gbps"] >= b["gbps"]) and c["gbps"] <= 1.3 * q["gbps"]
              and (peak is None or peak <= allowed))
        out.append(f"{'met ' if ok else 'MISS'} {case}: {q['gbps'] / b['gbps']:.2f}× blosc2, ceiling / qel = "
                   f"{c['gbps'] / q['gbps']:.2f} (≤ 1.3), peak {peak if peak is None else round(peak)} MiB "
                   f"(allowed: output + 64 + {inputs} decoded block(s) = {allowed:.0f})")
    return out

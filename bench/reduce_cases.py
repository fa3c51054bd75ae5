"""The reduction cases over the compressed walk-f64 array, one (case,
library, block setting) per process. Called by cases.py for every case named
in REDUCTIONS. The cases in EVERY_CONFIG run at every block setting, the
others at qel's default blocks.

Figures are GB/s of decompressed input (both operands for a*b), best of the
repetitions, one thread:
- qel: `qel.<op>(a, axis).numpy()`;
- blosc2: `blosc2.<op>` over the same data compressed by blosc2 (one thread);
  "n/a" where blosc2 has no such operation (it has no lazy flatten);
- numpy: NumPy's reduction over the decompressed array in memory;
- ceiling: qel's own `numpy()` decode, then NumPy's reduction.
The lazy statistics are the column statistics broadcast back into a reduced
expression: `m = mean(a, axis=0, keepdims=True)`, `s = std(a, axis=0,
keepdims=True)`, `sum((a - m) / s, axis=0)`, with m and s left lazy, and
again with `compact(m)` and `compact(s)` (timed with the sum). blosc2's
`mean` and `std` return NumPy arrays, so its row computes them once.
Targets: qel at least as fast as blosc2, the ceiling within 1.3× of qel, and
qel's peak memory above the start within the output + 64 MiB; through
flatten, at most 2× qel's `sum`; the lazy statistics at most 3× the
compacted ones + 50 ms.
"""
from __future__ import annotations

import numpy as np

import data
from blocks import CONFIGS, decoded_block_mib
from harness import Blosc2, Qel, timed
from report import cell

# case: (operation, axis, form), where the form is what the operation reduces:
# None the stored array a; "a*b" the lazy product with b, a upside down;
# "flatten" the lazy flatten of a; "stats" (a - m) / s with m and s the lazy
# mean and std of a over the same axis, kept; "stats compacted" the same with
# m and s compacted first.
REDUCTIONS = {
    "sum": ("sum", None, None),
    "sum axis=0": ("sum", 0, None),
    "sum axis=1": ("sum", 1, None),
    "sum(a*b)": ("sum", None, "a*b"),
    "sum(flatten(a))": ("sum", None, "flatten"),
    "lazy statistics": ("sum", 0, "stats"),
    "lazy statistics, compacted": ("sum", 0, "stats compacted"),
    "max axis=0": ("max", 0, None),
    "max axis=1": ("max", 1, None),
    "argmax axis=0": ("argmax", 0, None),
    "argmax axis=1": ("argmax", 1, None),
    "mean": ("mean", None, None),
    "mean axis=0": ("mean", 0, None),
    "var axis=0": ("var", 0, None),
    "var axis=1": ("var", 1, None),
    "std": ("std", None, None),
}
# Cases measured without a target (mean, var and std have none; the compacted
# statistics are the reference of the lazy ones).
NO_TARGET = {"mean", "mean axis=0", "var axis=0", "var axis=1", "std", "lazy statistics, compacted"}
LIBS = ("qel", "blosc2", "numpy", "ceiling")
# Libraries of the cases that do not run all of LIBS.
CASE_LIBS = {"lazy statistics, compacted": ("qel",)}
# Forms blosc2 has no operation for: its row says "n/a".
BLOSC2_MISSING = {"flatten"}
# Cases whose target is the ceiling alone (blosc2 is shown beside them).
CEILING_ONLY = {"max axis=0", "max axis=1", "argmax axis=0", "argmax axis=1"}
# Cases run at every block setting; the others at qel's default blocks only.
EVERY_CONFIG = ("sum", "sum(a*b)", "sum(flatten(a))", "lazy statistics", "lazy statistics, compacted")
# Targets against another qel case at the same blocks: (case, reference case,
# allowed time factor, allowed extra seconds).
AGAINST = {
    "sum(flatten(a))": ("sum", 2.0, 0.0),
    "lazy statistics": ("lazy statistics, compacted", 3.0, 0.05),
}


def _numpy(np_like, form, op, axis, x, y):
    """The case computed by NumPy on decompressed arrays."""
    f = getattr(np_like, op)
    if form == "a*b":
        return f(x * y, axis=axis)
    if form == "flatten":
        return f(x.reshape(-1), axis=axis)
    if form in ("stats", "stats compacted"):
        return f((x - x.mean(axis=axis, keepdims=True)) / x.std(axis=axis, keepdims=True), axis=axis)
    return f(x, axis=axis)


def _qel(qel, form, op, axis, a, b):
    """The case as a lazy qel expression."""
    f = getattr(qel, op)
    if form == "a*b":
        return f(qel.multiply(a, b), axis=axis)
    if form == "flatten":
        return f(qel.flatten(a), axis=axis)
    if form in ("stats", "stats compacted"):
        m = qel.mean(a, axis=axis, keepdims=True)
        s = qel.std(a, axis=axis, keepdims=True)
        if form == "stats compacted":
            m, s = qel.compact(m), qel.compact(s)
        return f((a - m) / s, axis=axis)
    return f(a, axis=axis)


def _blosc2(bl, form, op, axis, a, b):
    f = getattr(bl, op)
    if form == "a*b":
        return f(a * b, axis=axis)
    if form == "stats":
        # blosc2's mean and std are computed at once into NumPy arrays.
        m = bl.mean(a, axis=axis, keepdims=True)
        s = bl.std(a, axis=axis, keepdims=True)
        return f((a - m) / s, axis=axis)
    return f(a, axis=axis)


def run(cfg: dict) -> dict:
    res: dict = {}
    x = data.load(cfg["dataset"], tuple(cfg["shape"]))
    op, axis, form = REDUCTIONS[cfg["case"]]
    y = np.ascontiguousarray(x[::-1]) if form == "a*b" else None
    want = _numpy(np, form, op, axis, x, y)
    nbytes = x.nbytes * (2 if form == "a*b" else 1)
    lib_name = cfg["lib"]
    if lib_name == "numpy":
        fn = lambda: _numpy(np, form, op, axis, x, y)  # noqa: E731
    elif lib_name in ("qel", "ceiling"):
        q = Qel(cfg)
        a = q.compact(x)
        b = q.compact(y) if y is not None else None
        if lib_name == "qel":
            fn = lambda: _qel(q.qel, form, op, axis, a, b).numpy()  # noqa: E731
        else:
            fn = lambda: _numpy(np, form, op, axis, a.numpy(), None if b is None else b.numpy())  # noqa: E731
    elif lib_name == "blosc2":
        if form in BLOSC2_MISSING:
            return {"missing": True}
        bl = Blosc2(cfg)
        a = bl.compact(x)
        b = bl.compact(y) if y is not None else None
        fn = lambda: _blosc2(bl.b, form, op, axis, a, b)  # noqa: E731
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
    if "walk-f64" not in datasets:
        return
    for config in configs:
        for case in REDUCTIONS:
            if config != "default" and case not in EVERY_CONFIG:
                continue
            for lib in CASE_LIBS.get(case, LIBS):
                yield cfg(lib, case, "walk-f64", config)


def table(results: dict) -> list[str]:
    rows = ["| reduction | blocks | qel GB/s | blosc2 | NumPy (decompressed) | ceiling | qel peak +MiB |",
            "|---|---|---|---|---|---|---|"]
    for case in REDUCTIONS:
        for config in CONFIGS:
            q = results.get(("qel", case, "walk-f64", config))
            if q is None:
                continue
            block = "×".join(str(n) for n in q.get("block", ()))
            cells = [cell(q, "gbps", "{:.2f}")]
            cells += [cell(results.get((lib, case, "walk-f64", config)), "gbps", "{:.2f}", q.get("gbps"))
                      for lib in LIBS[1:]]
            cells.append(cell(q, "peak_mib", "{:.0f}"))
            rows.append(f"| {case} | {config} {block} | " + " | ".join(cells) + " |")
    return rows if len(rows) > 2 else []


def _peak_text(q, allowed):
    peak = q.get("peak_mib")
    return peak is None or peak <= allowed, f"peak {peak if peak is None else round(peak)} MiB"


def targets(results: dict) -> list[str]:
    out = []
    for case in REDUCTIONS:
        if case in NO_TARGET:
            continue
        for config in CONFIGS:
            get = lambda lib, c=case: results.get((lib, c, "walk-f64", config)) or {}  # noqa: E731
            q = get("qel")
            if q.get("gbps") is None:
                continue
            # Beyond one decoded block per compressed input, which the read must hold.
            inputs = 2 if REDUCTIONS[case][2] == "a*b" else 1
            blocks_mib = inputs * decoded_block_mib(config, data.FULL_SHAPE, 8)
            allowed = q.get("out_mib", 0) + 64 + blocks_mib
            peak_ok, peak_text = _peak_text(q, allowed)
            memory = f"{peak_text} (allowed: output + 64 + {inputs} decoded block(s) = {allowed:.0f})"
            if case in AGAINST:
                ref_case, factor, extra = AGAINST[case]
                ref = get("qel", ref_case)
                if ref.get("seconds") is None:
                    continue
                ok = q["seconds"] <= factor * ref["seconds"] + extra and peak_ok
                bound = f"≤ {factor:g}" + (f" + {extra * 1e3:.0f} ms" if extra else "")
                out.append(f"{'met ' if ok else 'MISS'} {case} {config}: {q['seconds'] * 1e3:.0f} ms = "
                           f"{q['seconds'] / ref['seconds']:.2f}× {ref_case} ({bound}), {memory}")
                continue
            b, c = get("blosc2"), get("ceiling")
            if None in (b.get("gbps"), c.get("gbps")):
                continue
            ok = ((case in CEILING_ONLY or q["gbps"] >= b["gbps"]) and c["gbps"] <= 1.3 * q["gbps"]
                  and peak_ok)
            out.append(f"{'met ' if ok else 'MISS'} {case} {config}: {q['gbps'] / b['gbps']:.2f}× blosc2, "
                       f"ceiling / qel = {c['gbps'] / q['gbps']:.2f} (≤ 1.3), {memory}")
    return out

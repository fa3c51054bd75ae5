"""The unary math cases: `sqrt`, `exp` and `sin` over a compressed f64 and f32
array, one (function, data set, block setting) per process. Called by
cases.py for the cases "unary-sqrt", "unary-exp" and "unary-sin".

Figures are GB/s of input, best of the repetitions, one thread:
- qel: `qel.<fn>(a).numpy()`, the lazy node read window by window;
- decode: qel's own `a.numpy()` of the same compressed array;
- numpy: NumPy's function on the already decompressed array;
- ratio: qel's time / (decode time + NumPy's time); the target for f64 is
  at most 1.2.
"""
from __future__ import annotations

import numpy as np

import data
from harness import Qel, timed

FUNCTIONS = ("sqrt", "exp", "sin")
DATASETS = ("walk-f64", "walk-f32")
TARGET = 1.2


def run(cfg: dict) -> dict:
    res: dict = {}
    x = data.load(cfg["dataset"], tuple(cfg["shape"]))
    fn, reps = cfg["case"].removeprefix("unary-"), cfg["reps"]
    np_fn = getattr(np, fn)
    q = Qel(cfg)
    a = q.compact(x)
    with np.errstate(all="ignore"):
        t_np, want = timed(lambda: np_fn(x), reps, {})
        check = want[::97, ::89].copy()
        del want
        t_dec, _ = timed(lambda: a.numpy(), reps, {})
        t_q, got = timed(lambda: getattr(q.qel, fn)(a).numpy(), reps, res)
    # exp and sin are the C library's in qel and NumPy's own routines in
    # NumPy: close, not always equal in the last bit.
    res["ok"] = bool(np.allclose(got[::97, ::89], check, rtol=1e-6, equal_nan=True))
    n = x.nbytes
    res.update(seconds=t_q, gbps=n / t_q / 1e9, decode_gbps=n / t_dec / 1e9, numpy_gbps=n / t_np / 1e9,
               ratio=t_q / (t_dec + t_np))
    return res


def plan(cfg, configs, datasets=DATASETS):
    """The cases, as configurations made by `cfg(lib, case, dataset, config)`."""
    for dataset in (d for d in DATASETS if d in datasets):
        for config in configs:
            for fn in FUNCTIONS:
                yield cfg("qel", f"unary-{fn}", dataset, config)


def table(results: dict, configs, block_of) -> list[str]:
    rows = ["| unary | data | blocks | qel GB/s | decode GB/s | NumPy GB/s | qel ÷ (decode + NumPy) |",
            "|---|---|---|---|---|---|---|"]
    for dataset in DATASETS:
        for config in configs:
            for fn in FUNCTIONS:
                r = results.get(("qel", f"unary-{fn}", dataset, config))
                if r is None:
                    continue
                if "gbps" not in r:
                    why = r.get("error") or (f"> {r['timeout']:.0f} s" if "timeout" in r else "failed")
                    rows.append(f"| {fn} | {dataset} | {config} {block_of(config)} | {why} | | | |")
                    continue
                wrong = "" if r.get("ok", True) else " WRONG"
                rows.append(f"| {fn} | {dataset} | {config} {block_of(config)} | {r['gbps']:.2f}{wrong} | "
                            f"{r['decode_gbps']:.2f} | {r['numpy_gbps']:.2f} | {r['ratio']:.2f} |")
    return rows


def targets(results: dict, configs) -> list[str]:
    out = []
    for config in configs:
        for fn in FUNCTIONS:
            r = results.get(("qel", f"unary-{fn}", "walk-f64", config)) or {}
            if "ratio" in r:
                ok = r["ratio"] <= TARGET
                out.append(f"{'met ' if ok else 'MISS'} {fn} f64 {config}: qel ÷ (decode + NumPy) = "
                           f"{r['ratio']:.2f} (≤ {TARGET})")
    return out

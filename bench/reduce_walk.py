"""Reductions over lazy expressions, measured as a user tries them: one
thread, one `ReadContext` reused by every read, best of the repetitions.

    python bench/reduce_walk.py            # 4096×4096 f64 walk, best of 3
    python bench/reduce_walk.py --quick    # best of 1
    python bench/reduce_walk.py --depths 10,14,18,40

Prints one table, a column per block shape of the walk (128×256, 256×512,
64×64, the elongated 64×4096, 16×4096, 4096×64 and 4096×16, and qel's own
pick):
- `sum(a)`, `sum(a, axis=0)`, `sum(a, axis=1)` and `argmax(a, axis=0)`
  against `a.numpy()`;
- `sum(flatten(a))` and `sum(reshape(a, (64, 64, 4096)), axis=(0, 2))`
  against `sum(a)`;
- `sum(b - mean(b, axis=0, keepdims=True), axis=1)` against `sum(b)`, with
  `b` the walk;
then the statistics broadcast back into a reduction on an (872, 1000, 3) u8
image with qel's own blocks: `sum((a - m) / s, axis=(0, 1))` with `m` and `s`
the lazy `mean` and `std` over axes (0, 1) with keepdims, against the same
with `compact(m)` and `compact(s)` (the compaction timed with it);
and the time to read one element of `x = x + x` repeated k times, each depth
in a child process with a time limit.
"""
from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import numpy as np  # noqa: E402

import data  # noqa: E402

SHAPE = (4096, 4096)
BLOCKS = {"128×256": (128, 256), "256×512": (256, 512), "64×64": (64, 64), "64×4096": (64, 4096),
          "16×4096": (16, 4096), "4096×64": (4096, 64), "4096×16": (4096, 16), "default": None}
IMAGE_SHAPE = (872, 1000, 3)
RESHAPE = (64, 64, 4096)
DEPTHS = (10, 14, 18)
DEPTH_TIMEOUT_S = 60.0


def params(block):
    if block is None:
        return None
    return {"block_shape": list(block), "block_shape_tag": ["fixed"] * len(block),
            "codec": "zstd", "compression_level": 3, "filters": ["byte-shuffle"]}


def best(fn, reps):
    """Best wall time of `reps` calls, and the last result."""
    t, out = math.inf, None
    for _ in range(reps):
        out = None
        t0 = time.perf_counter()
        out = fn()
        t = min(t, time.perf_counter() - t0)
    return t, out


def walk_column(qel, x, block, reps):
    ctx = qel.ReadContext()
    a = qel.compact(x, params=params(block))
    read = lambda y: y.numpy(context=ctx)  # noqa: E731
    t_numpy, _ = best(lambda: read(a), reps)
    t_sum, s = best(lambda: read(qel.sum(a)), reps)
    t_sum0, s0 = best(lambda: read(qel.sum(a, axis=0)), reps)
    t_sum1, s1 = best(lambda: read(qel.sum(a, axis=1)), reps)
    t_arg0, i0 = best(lambda: read(qel.argmax(a, axis=0)), reps)
    t_flat, s_flat = best(lambda: read(qel.sum(qel.flatten(a))), reps)
    t_resh, s_resh = best(lambda: read(qel.sum(qel.reshape(a, RESHAPE), axis=(0, 2))), reps)
    t_cen, s_cen = best(lambda: read(qel.sum(a - qel.mean(a, axis=0, keepdims=True), axis=1)), reps)
    want = x.sum()
    ok = (np.allclose(s, want, rtol=1e-9) and np.allclose(s_flat, want, rtol=1e-9)
          and np.allclose(s0, x.sum(axis=0), rtol=1e-9) and np.allclose(s1, x.sum(axis=1), rtol=1e-9)
          and np.array_equal(i0, x.argmax(axis=0))
          and np.allclose(s_resh, x.reshape(RESHAPE).sum(axis=(0, 2)), rtol=1e-9)
          and np.allclose(s_cen, (x - x.mean(axis=0, keepdims=True)).sum(axis=1), rtol=1e-6, atol=1e-6))
    return dict(numpy_s=t_numpy, sum_s=t_sum, sum0_s=t_sum0, sum1_s=t_sum1, argmax0_s=t_arg0, flatten_s=t_flat, reshape_s=t_resh, centred_s=t_cen, ok=bool(ok))


def lazy_statistics(qel, reps):
    img = np.random.default_rng(data.SEED).integers(0, 256, IMAGE_SHAPE, dtype=np.uint8)
    ctx = qel.ReadContext()
    a = qel.compact(img)
    axes = (0, 1)

    def lazy():
        m = qel.mean(a, axis=axes, keepdims=True)
        s = qel.std(a, axis=axes, keepdims=True)
        return qel.sum((a - m) / s, axis=axes).numpy(context=ctx)

    def compacted():
        m = qel.compact(qel.mean(a, axis=axes, keepdims=True), context=ctx)
        s = qel.compact(qel.std(a, axis=axes, keepdims=True), context=ctx)
        return qel.sum((a - m) / s, axis=axes).numpy(context=ctx)

    t_compacted, want = best(compacted, reps)
    t_lazy, got = best(lazy, reps)
    return dict(lazy_s=t_lazy, compacted_s=t_compacted, ok=bool(np.array_equal(got, want)))


def depth_child(k):
    """Runs in a child process: one element of `x = x + x` nested k times."""
    import qel
    x0 = np.arange(64 * 64, dtype=np.float64).reshape(64, 64)
    x = qel.compact(x0)
    for _ in range(k):
        x = x + x
    ctx = qel.ReadContext()
    t0 = time.perf_counter()
    v = x.numpy((slice(3, 4), slice(5, 6)), context=ctx)
    t = time.perf_counter() - t0
    return dict(seconds=t, ok=bool(v[0, 0] == x0[3, 5] * 2.0 ** k))


def depth(k, timeout):
    try:
        proc = subprocess.run([sys.executable, __file__, "--depth-child", str(k)], capture_output=True,
                              text=True, timeout=timeout, env=os.environ | {"OMP_NUM_THREADS": "1"})
    except subprocess.TimeoutExpired:
        return {"timeout": timeout}
    try:
        return json.loads(proc.stdout.strip().splitlines()[-1])
    except (IndexError, json.JSONDecodeError):
        return {"error": (proc.stderr.strip().splitlines() or ["no output"])[-1]}


def ms(t):
    return f"{t * 1e3:,.0f} ms" if t >= 0.1 else f"{t * 1e3:.1f} ms"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="best of 1 instead of 3")
    ap.add_argument("--blocks", default=",".join(BLOCKS), help="comma-separated block shapes (default: %(default)s)")
    ap.add_argument("--depths", default=",".join(map(str, DEPTHS)),
                    help="depths of x = x + x (default: %(default)s); each runs with a time limit")
    ap.add_argument("--depth-timeout", type=float, default=DEPTH_TIMEOUT_S, help="seconds per depth")
    ap.add_argument("--json", type=Path, help="also write the raw figures here")
    ap.add_argument("--depth-child", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.depth_child is not None:
        print(json.dumps(depth_child(args.depth_child)))
        return
    columns = [c for c in args.blocks.split(",") if c]
    if not set(columns) <= set(BLOCKS):
        ap.error(f"unknown block shapes: {', '.join(sorted(set(columns) - set(BLOCKS)))}")
    depths = [int(k) for k in args.depths.split(",") if k]
    reps = 1 if args.quick else 3

    import qel
    x = data.load("walk-f64", SHAPE)
    t0 = time.perf_counter()
    cols = {}
    for name in columns:
        print(f"[{time.perf_counter() - t0:5.0f}s] walk, blocks {name}", file=sys.stderr, flush=True)
        cols[name] = walk_column(qel, x, BLOCKS[name], reps)
    print(f"[{time.perf_counter() - t0:5.0f}s] lazy statistics", file=sys.stderr, flush=True)
    stats = lazy_statistics(qel, reps)
    deep = {}
    for k in depths:
        print(f"[{time.perf_counter() - t0:5.0f}s] depth {k}", file=sys.stderr, flush=True)
        deep[k] = depth(k, args.depth_timeout)

    print(f"{SHAPE[0]}×{SHAPE[1]} f64 walk, one thread, one ReadContext reused, best of {reps}; "
          f"{time.perf_counter() - t0:.0f} s in all.\n")
    print("| case | " + " | ".join(f"blocks {c}" for c in columns) + " |")
    print("|---|" + "---|" * len(columns))
    rows = (("`sum(a)` ÷ `a.numpy()`", "sum_s", "numpy_s"),
            ("`sum(a, axis=0)` ÷ `a.numpy()`", "sum0_s", "numpy_s"),
            ("`sum(a, axis=1)` ÷ `a.numpy()`", "sum1_s", "numpy_s"),
            ("`argmax(a, axis=0)` ÷ `a.numpy()`", "argmax0_s", "numpy_s"),
            ("`sum(flatten(a))` ÷ `sum(a)`", "flatten_s", "sum_s"),
            ("`sum(reshape(a, (64, 64, 4096)), axis=(0, 2))` ÷ `sum(a)`", "reshape_s", "sum_s"),
            ("`sum(b - mean(b, axis=0, keepdims=True), axis=1)` ÷ `sum(b)`", "centred_s", "sum_s"))
    for label, num, den in rows:
        print(f"| {label} | " + " | ".join(f"{cols[c][num] / cols[c][den]:.2f}" for c in columns) + " |")
    for label, key in (("`a.numpy()`", "numpy_s"), ("`sum(a)`", "sum_s")):
        print(f"| {label} time | " + " | ".join(ms(cols[c][key]) for c in columns) + " |")
    wrong = [c for c in columns if not cols[c]["ok"]]
    print()
    print(f"lazy statistics, {IMAGE_SHAPE} u8, default blocks: sum((a - m) / s, axis=(0, 1)) "
          f"{ms(stats['lazy_s'])}; with compact(m), compact(s) {ms(stats['compacted_s'])} "
          f"(compaction included); ratio {stats['lazy_s'] / stats['compacted_s']:.1f}"
          + ("" if stats["ok"] else "  WRONG"))
    for k, res in deep.items():
        if "seconds" in res:
            text = ms(res["seconds"]) + ("" if res["ok"] else "  WRONG")
        else:
            text = f"> {res['timeout']:.0f} s" if "timeout" in res else f"error: {res['error']}"
        print(f"x = x + x, depth {k}, one element: {text}")
    if wrong:
        print(f"WRONG values at blocks {', '.join(wrong)}")
    if args.json:
        args.json.write_text(json.dumps({"walk": cols, "lazy_statistics": stats,
                                         "depth": {str(k): v for k, v in deep.items()}}, indent=1))


if __name__ == "__main__":
    main()

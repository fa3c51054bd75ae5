"""qel against blosc2 and zarr, single-threaded, same codec, level, shuffle and
block shape; prints one table with every figure relative to qel's.

    python bench/run.py            # full run: 256 MiB arrays, a few minutes
    python bench/run.py --quick    # 16 MiB arrays, one repetition, under a minute

Every case runs in its own process so that its peak memory is its own.
"""
from __future__ import annotations

import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import numpy as np  # noqa: E402

import blocks  # noqa: E402
import data  # noqa: E402
import astype_cases  # noqa: E402
import expr_cases  # noqa: E402
import reduce_cases  # noqa: E402
from report import cell  # noqa: E402
import unary_cases  # noqa: E402

LIBS = ("qel", "blosc2", "zarr")
CEILINGS = ("memcpy", "zstd")
COLUMNS = LIBS + CEILINGS
DTYPES = {"walk-f64": "float64", "walk-f32": "float32", "walk-i16": "int16", "linspace-f64": "float64"}
REGION = 64


# Every library single-threaded, NumPy's BLAS included (its idle threads
# spin on a shared machine).
CHILD_ENV = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "MKL_NUM_THREADS": "1",
             "BLOSC_NTHREADS": "1", "NUMEXPR_NUM_THREADS": "1"}


def run_case(cfg: dict, timeout: float) -> dict:
    try:
        proc = subprocess.run([sys.executable, str(HERE / "cases.py"), json.dumps(cfg)],
                              capture_output=True, text=True, timeout=timeout,
                              env=os.environ | CHILD_ENV)
    except subprocess.TimeoutExpired:
        return {"timeout": timeout}
    lines = proc.stdout.strip().splitlines()
    try:
        return json.loads(lines[-1])
    except (IndexError, json.JSONDecodeError):
        tail = (proc.stderr.strip().splitlines() or ["no output"])[-1]
        return {"error": f"exit {proc.returncode}: {tail}"}


class Plan:
    def __init__(self, quick: bool, datasets=data.DATASETS, configs=blocks.CONFIGS):
        self.quick = quick
        self.datasets, self.configs = datasets, configs
        self.shape = data.QUICK_SHAPE if quick else data.FULL_SHAPE
        self.reps = 1 if quick else 3
        self.nreads = 200 if quick else 1000
        self.read_budget_s = 2.0 if quick else 3.0
        # Generous: the 1 GiB case spends most of its time making its data.
        self.timeout_s = 90.0
        self.tmpdir = data.DATA_DIR / "tmp"
        self.results: dict[tuple, dict] = {}
        self.expr_only = False
        self.unary_only = False
        self.astype_only = False
        self.reduce_only = False

    def cfg(self, lib, case, dataset, config, shape=None):
        shape = shape or self.shape
        dtype = DTYPES.get(dataset, "float64")
        block = blocks.block_shape(config, shape, np.dtype(dtype).itemsize)
        return dict(lib=lib, case=case, dataset=dataset, config=config, shape=list(shape), dtype=dtype,
                    block=list(block), reps=self.reps, nreads=self.nreads, region=REGION,
                    read_budget_s=self.read_budget_s, tmpdir=str(self.tmpdir))

    def cases(self):
        for dataset in self.datasets:
            for config in self.configs:
                for lib in LIBS:
                    for case in ("compact", "numpy"):
                        yield self.cfg(lib, case, dataset, config)
                yield self.cfg("zstd", "ceiling", dataset, config)
            yield self.cfg("memcpy", "ceiling", dataset, "default")
        for config in self.configs:
            for lib in LIBS:
                yield self.cfg(lib, "region", "walk-f64", config)
        for config in self.configs:
            for lib in LIBS:
                for case in ("write", "read", "read-mmap"):
                    yield self.cfg(lib, case, "walk-f64", config)
        big = (self.shape[0] * 4, self.shape[1])
        for lib in LIBS:
            yield self.cfg(lib, "compact", "walk-f64-x4", "default", shape=big)
        yield from self.expr_cases()
        yield from self.unary_cases()
        yield from reduce_cases.plan(self.cfg, self.configs, self.datasets)
        yield from self.astype_cases()

    def astype_cases(self):
        for config in self.configs:
            for lib in astype_cases.LIBS:
                yield self.cfg(lib, "astype", "walk-f64", config)

    def unary_cases(self):
        yield from unary_cases.plan(self.cfg, self.configs, self.datasets)

    def expr_cases(self):
        for config in self.configs:
            for lib in expr_cases.LIBS:
                yield self.cfg(lib, "expr", "expr-f64", config)

    def run(self):
        self.tmpdir.mkdir(parents=True, exist_ok=True)
        for name in self.datasets:  # generate the cache before timing anything
            data.load(name, self.shape)
        todo = list(self.expr_cases() if self.expr_only
                    else self.unary_cases() if self.unary_only
                    else self.astype_cases() if self.astype_only
                    else reduce_cases.plan(self.cfg, self.configs, self.datasets) if self.reduce_only
                    else self.cases())
        t0 = time.perf_counter()
        for i, cfg in enumerate(todo, 1):
            key = (cfg["lib"], cfg["case"], cfg["dataset"], cfg["config"])
            print(f"[{i}/{len(todo)} {time.perf_counter() - t0:5.0f}s] {' '.join(key)}",
                  file=sys.stderr, flush=True)
            self.results[key] = res = run_case(cfg, self.timeout_s) | {"block": cfg["block"]}
            if "error" in res:
                print(f"    {res['error']}", file=sys.stderr, flush=True)
        shutil.rmtree(self.tmpdir, ignore_errors=True)
        return time.perf_counter() - t0


# ---- table ------------------------------------------------------------------

# (row label, case, field, higher is better, format)
METRICS = (
    ("compact GB/s", "compact", "gbps", True, "{:.2f}"),
    ("ratio", "compact", "ratio", True, "{:.2f}"),
    ("numpy() GB/s", "numpy", "gbps", True, "{:.2f}"),
    ("compact peak +MiB", "compact", "peak_mib", False, "{:.0f}"),
    ("numpy() peak +MiB", "numpy", "peak_mib", False, "{:.0f}"),
)
FILE_METRICS = (
    ("write GB/s", "write", "gbps", True, "{:.2f}"),
    ("read GB/s", "read", "gbps", True, "{:.2f}"),
    ("read mmap GB/s", "read-mmap", "gbps", True, "{:.2f}"),
)


def _block_text(block) -> str:
    return "×".join(str(b) for b in block)


def table(plan: Plan) -> str:
    r = plan.results
    head = "| figure | data | blocks | " + " | ".join(COLUMNS) + " |"
    rows = [head, "|" + "---|" * (3 + len(COLUMNS))]

    def row(label, dataset, config, cells_for):
        qel_res = cells_for("qel")
        block = (qel_res or {}).get("block") or plan.cfg("qel", "", dataset, config)["block"]
        qel_text = cells_for.text("qel")
        cells = [qel_text] + [cells_for.text(lib) for lib in COLUMNS[1:]]
        name = f"{config} {_block_text(block)}" if config else ""
        rows.append(f"| {label} | {dataset} | {name} | " + " | ".join(cells) + " |")

    class Cells:
        def __init__(self, dataset, config, case, field, better, fmt):
            self.dataset, self.config, self.case, self.field, self.better, self.fmt = \
                dataset, config, case, field, better, fmt
            q = r.get(("qel", case, dataset, config))
            self.qel_value = None if q is None else q.get(field)

        def __call__(self, lib):
            return r.get((lib, self.case, self.dataset, self.config))

        def text(self, lib):
            if lib == "qel":
                return cell(self("qel"), self.field, self.fmt, None, self.better)
            if lib == "memcpy":
                if self.case not in ("compact", "numpy") or self.field != "gbps":
                    return ""
                res = r.get(("memcpy", "ceiling", self.dataset, "default"))
                return cell(res, "gbps", self.fmt, self.qel_value, self.better)
            if lib == "zstd":
                field = {("compact", "gbps"): "compact_gbps", ("numpy", "gbps"): "numpy_gbps",
                         ("compact", "ratio"): "ratio"}.get((self.case, self.field))
                if field is None:
                    return ""
                res = r.get(("zstd", "ceiling", self.dataset, self.config))
                return cell(res, field, self.fmt, self.qel_value, self.better)
            return cell(self(lib), self.field, self.fmt, self.qel_value, self.better)

    for dataset in plan.datasets:
        for config in plan.configs:
            for label, case, field, better, fmt in METRICS:
                row(label, dataset, config, Cells(dataset, config, case, field, better, fmt))
    for config in plan.configs:
        row(f"{REGION}×{REGION} read µs", "walk-f64", config,
            Cells("walk-f64", config, "region", "us_per_read", False, "{:.1f}"))
    for config in plan.configs:
        for label, case, field, better, fmt in FILE_METRICS:
            row(label, "walk-f64", config, Cells("walk-f64", config, case, field, better, fmt))
    big = f"walk-f64 ×4 ({plan.shape[0] * 4}×{plan.shape[1]})"
    for label, field in (("compact peak +MiB", "peak_mib"), ("stored MiB", "stored_mib")):
        c = Cells("walk-f64-x4", "default", "compact", field, False, "{:.0f}")
        rows.append(f"| {label} | {big} | default | " + " | ".join(c.text(lib) for lib in COLUMNS) + " |")
    return "\n".join(rows)


def targets(plan: Plan) -> list[str]:
    r = plan.results
    out = []

    def get(lib, case, dataset, config, field):
        return (r.get((lib, case, dataset, config)) or {}).get(field)

    for dataset in plan.datasets:
        for config in plan.configs:
            q_c, b_c = get("qel", "compact", dataset, config, "gbps"), get("blosc2", "compact", dataset, config, "gbps")
            q_n, b_n = get("qel", "numpy", dataset, config, "gbps"), get("blosc2", "numpy", dataset, config, "gbps")
            z_n = get("zstd", "ceiling", dataset, config, "numpy_gbps")
            if None in (b_c, b_n, z_n):
                continue
            if q_c is None or q_n is None:
                qel_res = r.get(("qel", "numpy" if q_n is None else "compact", dataset, config)) or {}
                why = "timed out" if "timeout" in qel_res else "failed"
                out.append(f"MISS {dataset} {config}: qel {'numpy()' if q_n is None else 'compact'} {why}")
                continue
            ok = q_c >= b_c and q_n >= b_n and q_n * 1.5 >= z_n
            out.append(f"{'met ' if ok else 'MISS'} {dataset} {config}: compact {q_c / b_c:.2f}× blosc2, "
                       f"numpy() {q_n / b_n:.2f}× blosc2, raw zstd decode / numpy() = {z_n / q_n:.2f} (≤ 1.5)")
    for config in plan.configs:
        q = get("qel", "region", "walk-f64", config, "us_per_read")
        peers = [get(lib, "region", "walk-f64", config, "us_per_read") for lib in ("blosc2", "zarr")]
        if q is None or None in peers:
            continue
        ok = all(q < p for p in peers)
        out.append(f"{'met ' if ok else 'MISS'} region reads {config}: qel {q:.1f} µs, blosc2 {peers[0]:.1f}, "
                   f"zarr {peers[1]:.1f}")
    big = r.get(("qel", "compact", "walk-f64-x4", "default")) or {}
    stored, whose = big.get("stored_mib"), "its output"
    if stored is None:  # same codec, level and blocks: the peers' output is the same size
        stored = (r.get(("blosc2", "compact", "walk-f64-x4", "default")) or {}).get("stored_mib")
        whose = "blosc2's output, same codec and blocks"
    if big.get("peak_mib") is not None and stored is not None:
        ok = big["peak_mib"] <= stored + 64
        out.append(f"{'met ' if ok else 'MISS'} compact of {big['input_mib']:.0f} MiB: "
                   f"{big['peak_mib']:.0f} MiB above the input (allowed: {stored:.0f} ({whose}) + 64)")
    return out


def machine() -> str:
    model = platform.processor() or "unknown CPU"
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores, L1d {blocks.l1_data_cache() // 1024} KiB, Python {platform.python_version()}"


def versions() -> str:
    out = []
    for mod in ("numpy", "blosc2", "zarr", "numcodecs"):
        try:
            out.append(f"{mod} {__import__(mod).__version__}")
        except ImportError:
            out.append(f"{mod} missing")
    return ", ".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="small arrays, one repetition")
    ap.add_argument("--json", type=Path, help="also write the raw results here")
    ap.add_argument("--data", default=",".join(data.DATASETS),
                    help="comma-separated data sets (default: all of %(default)s)")
    ap.add_argument("--blocks", default=",".join(blocks.CONFIGS),
                    help="comma-separated block settings (default: all of %(default)s)")
    ap.add_argument("--expr-only", action="store_true", help="only the lazy-expression case a*b+c")
    ap.add_argument("--unary-only", action="store_true", help="only the unary math cases (sqrt, exp, sin)")
    ap.add_argument("--astype-only", action="store_true", help="only the lazy astype case")
    ap.add_argument("--reduce-only", action="store_true", help="only the reduction cases")
    args = ap.parse_args()
    datasets = tuple(d for d in args.data.split(",") if d)
    configs = tuple(c for c in args.blocks.split(",") if c)
    for name, allowed in ((datasets, data.DATASETS), (configs, blocks.CONFIGS)):
        if not set(name) <= set(allowed):
            ap.error(f"unknown: {', '.join(sorted(set(name) - set(allowed)))}")
    plan = Plan(args.quick, datasets, configs)
    plan.expr_only = args.expr_only
    plan.unary_only = args.unary_only
    plan.astype_only = args.astype_only
    plan.reduce_only = args.reduce_only
    elapsed = plan.run()
    shape = "×".join(map(str, plan.shape))
    print(f"\n{machine()}; {versions()}")
    print(f"{shape} arrays, best of {plan.reps}, single-threaded, zstd level 3, byte shuffle; "
          f"{elapsed:.0f} s in all.")
    print("(n×) = qel's figure against this one, above 1 means qel is better "
          "(faster, smaller, or less memory); +MiB = peak RSS above the process's RSS at the start of the case.\n")
    only = plan.expr_only or plan.unary_only or plan.astype_only or plan.reduce_only
    if not only:
        print(table(plan))
        print()
    block_of = lambda config: _block_text(plan.cfg("qel", "", "walk-f64", config)["block"])
    if not (plan.unary_only or plan.astype_only or plan.reduce_only):
        print("\n".join(expr_cases.table(plan.results, plan.configs, block_of)))
        print()
    if not (plan.expr_only or plan.astype_only or plan.reduce_only):
        print("\n".join(unary_cases.table(plan.results, plan.configs, block_of)))
        print()
    if not (plan.expr_only or plan.unary_only or plan.reduce_only):
        print("\n".join(astype_cases.table(plan.results, plan.configs, block_of)))
        print()
    if reductions := reduce_cases.table(plan.results):
        print("\n".join(reductions))
        print()
    for line in (([] if only else targets(plan)) + expr_cases.targets(plan.results, plan.configs)
                 + unary_cases.targets(plan.results, plan.configs) + reduce_cases.targets(plan.results)
                 + astype_cases.targets(plan.results, plan.configs)):
        print(line)
    if args.json:
        args.json.write_text(json.dumps({" ".join(k): v for k, v in plan.results.items()}, indent=1))


if __name__ == "__main__":
    main()

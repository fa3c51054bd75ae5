"""Threads sharing one `ReadContext`: N threads read one compressed array
through ONE shared context for --seconds, and again with one context per
thread (no waiting on each other's context: the ceiling). Two cases:

- medium: 32×512 int32 row slices at random row offsets of a 512×512 array
  made by `qel.compact` with its default parameters. The array has more
  blocks than a context keeps decoded, so every read decodes (zstd is most of
  a read's profile), and the context's lock, not the interpreter lock, sets
  the rate.
- whole: the whole array, read again and again (about 0.3 to 1 ms a read).

    taskset -c 0-3 .venv/bin/python bench/context_threads.py
    taskset -c 0-3 .venv/bin/python bench/context_threads.py --against /tmp/qel_old
    .venv/bin/python bench/context_threads.py --threads 1,2,4 --seconds 0.5 --runs 1 --case medium

Each thread count runs in a child process (this script with --child), --runs
times. Per case and thread count the table gives, for the shared context:
reads/s of the best run; the share of reads that took 9 ms or more, in that
best run; the longest single read over all runs; the rate over the rate at 2
threads; the fewest reads any one thread made in a run (0: a thread never got
the context); the process's system CPU seconds in the best run; and reads/s
with one context per thread (best run). A read is timed with perf_counter()
around the numpy() call alone. Every 8th read (--check-every) is compared
byte for byte with NumPy.

--against DIR (may be given more than once) runs the same cases with the qel
module in DIR (put first on sys.path in the child), the builds taking turns
per thread count (another one first each time), so all see the same
machine load; the table puts them side by side.
"""

import argparse
import json
import os
import subprocess
import sys
import threading
import time

import numpy as np

ROWS, COLS, SLICE_ROWS = 512, 512, 32
CASES = ("medium", "whole")
SLOW_S = 0.009


def make_array(qel):
    x = np.random.default_rng(0).integers(-1000, 1000, (ROWS, COLS)).cumsum(axis=1).astype(np.int32)
    return x, qel.compact(x)


def one_run(a, x, case, n_threads, shared, seconds, check_every):
    """Reads by n_threads threads for `seconds`: counts, slow reads, longest, wrong results."""
    import qel
    contexts = [qel.ReadContext()] * n_threads if shared else [qel.ReadContext() for _ in range(n_threads)]
    clock = {}
    barrier = threading.Barrier(n_threads, action=lambda: clock.update(start=time.perf_counter()))
    stats = [None] * n_threads
    errors = []

    def reader(i):
        try:
            if case == "medium":
                offsets = np.random.default_rng(100 + i).integers(0, ROWS - SLICE_ROWS + 1, 4096).tolist()
                regions = [(slice(r, r + SLICE_ROWS), slice(0, COLS)) for r in offsets]
            else:
                regions = [(slice(0, ROWS), slice(0, COLS))]
            ctx, n, slow, longest, wrong = contexts[i], 0, 0, 0.0, 0
            barrier.wait()
            end, t1 = clock["start"] + seconds, 0.0
            while t1 < end:
                region = regions[n % len(regions)]
                t0 = time.perf_counter()
                y = a.numpy(region, context=ctx)
                t1 = time.perf_counter()
                n += 1
                slow += t1 - t0 >= SLOW_S
                longest = max(longest, t1 - t0)
                if n % check_every == 0 and not np.array_equal(y, x[region]):
                    wrong += 1
            stats[i] = (n, slow, longest, wrong, t1)
        except BaseException as e:  # noqa: BLE001 - raised below
            errors.append(e)
            barrier.abort()

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(n_threads)]
    cpu0 = os.times()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    cpu1 = os.times()
    if errors:
        raise errors[0]
    elapsed = max(s[4] for s in stats) - clock["start"]
    reads = sum(s[0] for s in stats)
    return dict(reads=reads, rate=reads / elapsed, slow=sum(s[1] for s in stats),
                longest=max(s[2] for s in stats), fewest=min(s[0] for s in stats),
                wrong=sum(s[3] for s in stats), sys_s=cpu1.system - cpu0.system)


def child(args):
    if args.qel_dir:
        sys.path.insert(0, os.path.abspath(args.qel_dir))
    import qel
    if args.qel_dir and os.path.dirname(qel.__file__) != os.path.abspath(args.qel_dir):
        sys.exit(f"qel came from {qel.__file__}, not {args.qel_dir}")
    x, a = make_array(qel)
    shared, own = [], []
    for _ in range(args.runs):
        shared.append(one_run(a, x, args.case, args.child, True, args.seconds, args.check_every))
        own.append(one_run(a, x, args.case, args.child, False, args.seconds, args.check_every))
    best = max(shared, key=lambda s: s["rate"])
    return dict(module=qel.__file__, rate=best["rate"], slow_share=best["slow"] / best["reads"],
                longest=max(s["longest"] for s in shared), fewest=min(s["fewest"] for s in shared),
                sys_s=best["sys_s"], own_rate=max(s["rate"] for s in own),
                wrong=sum(s["wrong"] for s in shared + own))


def run_child(args, case, n_threads, qel_dir):
    cmd = [sys.executable, __file__, "--child", str(n_threads), "--case", case, "--seconds", str(args.seconds),
           "--runs", str(args.runs), "--check-every", str(args.check_every)]
    if qel_dir:
        cmd += ["--qel-dir", qel_dir]
    # NumPy's BLAS threads spin for a while after they start, on the cores the
    # readers need.
    proc = subprocess.run(cmd, capture_output=True, text=True, env=os.environ | {"OPENBLAS_NUM_THREADS": "1"})
    if proc.returncode != 0:
        sys.exit(f"child ({case}, {n_threads} threads, {qel_dir or 'this build'}) failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--threads", default="1,2,4,8,32", help="thread counts (default: %(default)s)")
    ap.add_argument("--case", choices=CASES, action="append", help="case to run (default: both)")
    ap.add_argument("--seconds", type=float, default=2.0, help="length of one run (default: %(default)s)")
    ap.add_argument("--runs", type=int, default=3, help="runs per thread count (default: %(default)s)")
    ap.add_argument("--check-every", type=int, default=8, help="check every k-th read (default: %(default)s)")
    ap.add_argument("--against", metavar="DIR", action="append", default=[],
                    help="also run the qel module in DIR, side by side (may be repeated)")
    ap.add_argument("--child", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--qel-dir", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        args.case = args.case[0]
        print(json.dumps(child(args)))
        return
    cases = args.case or list(CASES)
    counts = [int(n) for n in args.threads.split(",") if n]
    builds = [None] + args.against
    results = {(c, b): {} for c in cases for b in builds}
    turn = 0
    for case in cases:
        for n in counts:
            order = builds[turn % len(builds):] + builds[:turn % len(builds)]
            turn += 1
            for b in order:
                print(f"{case}, {n} threads, {b or 'this build'}", file=sys.stderr, flush=True)
                results[case, b][n] = run_child(args, case, n, b)

    names = {b: ("this" if b is None else os.path.basename(os.path.normpath(b))) for b in builds}
    checked = "every read" if args.check_every == 1 else f"every {args.check_every}th read"
    print(f"int32 {ROWS}×{COLS}, qel.compact's default parameters; medium: reads of {SLICE_ROWS}×{COLS} at random "
          f"row offsets; whole: the whole array. {checked} checked against NumPy; {args.runs} runs of "
          f"{args.seconds:g} s per thread count.")
    print("reads/s: best run, one shared context; slow: share of reads ≥ 9 ms in that run; longest: over all "
          "runs; fewest: fewest reads by one thread in a run; sys: system CPU s of the best run; own ctx: one "
          "context per thread, best run.")
    for b in builds:
        print(f"{names[b]}: {next(iter(results[cases[0], b].values()))['module']}")
    metrics = [("reads/s", lambda r, c, b: f"{r['rate']:,.0f}"),
               ("slow", lambda r, c, b: f"{r['slow_share']:.2%}"),
               ("longest", lambda r, c, b: f"{r['longest'] * 1e3:.1f} ms"),
               ("÷ 2 threads",
                lambda r, c, b: f"{r['rate'] / results[c, b][2]['rate']:.2f}" if 2 in results[c, b] else "–"),
               ("fewest", lambda r, c, b: f"{r['fewest']:,}"),
               ("sys", lambda r, c, b: f"{r['sys_s']:.2f} s"),
               ("own ctx reads/s", lambda r, c, b: f"{r['own_rate']:,.0f}")]
    head = [m if len(builds) == 1 else f"{m} ({names[b]})" for m, _ in metrics for b in builds]
    for case in cases:
        print(f"\n{case}\n")
        print("| threads | " + " | ".join(head) + " |")
        print("|---:|" + "---:|" * len(head))
        for n in counts:
            cells = [f(results[case, b][n], case, b) for _, f in metrics for b in builds]
            print(f"| {n} | " + " | ".join(cells) + " |")
    wrong = [(c, names[b], n) for c in cases for b in builds for n in counts if results[c, b][n]["wrong"]]
    if wrong:
        sys.exit("WRONG results: " + ", ".join(f"{b} at {n} threads ({c})" for c, b, n in wrong))


if __name__ == "__main__":
    main()

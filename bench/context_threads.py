"""Threads sharing one `ReadContext`: N threads each read 32×512 int32 row
slices (random row offset per read) of one small compressed array through
ONE shared context for --seconds, and again with one context per thread (no
waiting on each other's context: the ceiling). The array is 128×512 in two
64×512 blocks, which the context keeps decoded, so a read is a copy of a few
µs and the figures show what the threads spend waiting for each other.

    taskset -c 0-3 .venv/bin/python bench/context_threads.py
    taskset -c 0-3 .venv/bin/python bench/context_threads.py --against /tmp/qel_old
    .venv/bin/python bench/context_threads.py --threads 1,2,4 --seconds 0.5 --runs 1

Each thread count runs in a child process (this script with --child), --runs
times. Per thread count the table gives, for the shared context: reads/s of
the best run; the share of reads that took 9 ms or more, in that best run;
the longest single read over all runs; the rate over the rate at 2 threads;
the process's system CPU seconds in the best run; and reads/s with one
context per thread (best run). A read is timed with perf_counter() around
the numpy() call alone. Every 8th read (--check-every) is compared byte for
byte with the NumPy slice: checking costs about half a read, and checking
every read would take a third of one thread's time.

--against DIR runs the same cases with the qel module in DIR (put first on
sys.path in the child), alternating the two builds per thread count so both
see the same machine load, and prints both side by side.
"""

import argparse
import json
import os
import subprocess
import sys
import threading
import time

import numpy as np

ROWS, COLS, BLOCK, SLICE_ROWS = 128, 512, (64, 512), 32
SLOW_S = 0.009


def make_array(qel):
    x = np.random.default_rng(0).integers(-1000, 1000, (ROWS, COLS)).cumsum(axis=1).astype(np.int32)
    a = qel.compact(x, params={"block_shape": list(BLOCK), "block_shape_tag": ["fixed", "fixed"]})
    return x, a


def one_run(a, want, n_threads, shared, seconds, check_every):
    """Reads by n_threads threads for `seconds`: counts, slow reads, longest, wrong results."""
    import qel
    contexts = [qel.ReadContext()] * n_threads if shared else [qel.ReadContext() for _ in range(n_threads)]
    clock = {}
    barrier = threading.Barrier(n_threads, action=lambda: clock.update(start=time.perf_counter()))
    stats = [None] * n_threads
    errors = []

    def reader(i):
        try:
            offsets = np.random.default_rng(100 + i).integers(0, ROWS - SLICE_ROWS + 1, 4096).tolist()
            ctx, n, slow, longest, wrong = contexts[i], 0, 0, 0.0, 0
            barrier.wait()
            end, t1 = clock["start"] + seconds, 0.0
            while t1 < end:
                r = offsets[n & 4095]
                t0 = time.perf_counter()
                y = a.numpy((slice(r, r + SLICE_ROWS), slice(0, COLS)), context=ctx)
                t1 = time.perf_counter()
                n += 1
                slow += t1 - t0 >= SLOW_S
                longest = max(longest, t1 - t0)
                if n % check_every == 0 and y.tobytes() != want[r]:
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
    return dict(reads=sum(s[0] for s in stats), rate=sum(s[0] for s in stats) / elapsed,
                slow=sum(s[1] for s in stats), longest=max(s[2] for s in stats),
                wrong=sum(s[3] for s in stats), sys_s=cpu1.system - cpu0.system)


def child(args):
    if args.qel_dir:
        sys.path.insert(0, os.path.abspath(args.qel_dir))
    import qel
    if args.qel_dir and os.path.dirname(qel.__file__) != os.path.abspath(args.qel_dir):
        sys.exit(f"qel came from {qel.__file__}, not {args.qel_dir}")
    x, a = make_array(qel)
    want = [x[r:r + SLICE_ROWS].tobytes() for r in range(ROWS - SLICE_ROWS + 1)]
    shared, own = [], []
    for _ in range(args.runs):
        shared.append(one_run(a, want, args.child, True, args.seconds, args.check_every))
        own.append(one_run(a, want, args.child, False, args.seconds, args.check_every))
    best = max(shared, key=lambda s: s["rate"])
    return dict(module=qel.__file__, rate=best["rate"], slow_share=best["slow"] / best["reads"],
                longest=max(s["longest"] for s in shared), sys_s=best["sys_s"],
                own_rate=max(s["rate"] for s in own), wrong=sum(s["wrong"] for s in shared + own))


def run_child(args, n_threads, qel_dir):
    cmd = [sys.executable, __file__, "--child", str(n_threads), "--seconds", str(args.seconds),
           "--runs", str(args.runs), "--check-every", str(args.check_every)]
    if qel_dir:
        cmd += ["--qel-dir", qel_dir]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"child ({n_threads} threads, {qel_dir or 'this build'}) failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--threads", default="1,2,4,8,32", help="thread counts (default: %(default)s)")
    ap.add_argument("--seconds", type=float, default=2.0, help="length of one run (default: %(default)s)")
    ap.add_argument("--runs", type=int, default=3, help="runs per thread count (default: %(default)s)")
    ap.add_argument("--check-every", type=int, default=8, help="check every k-th read (default: %(default)s)")
    ap.add_argument("--against", metavar="DIR", help="also run the qel module in DIR, side by side")
    ap.add_argument("--child", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--qel-dir", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        print(json.dumps(child(args)))
        return
    counts = [int(n) for n in args.threads.split(",") if n]
    builds = [None] + ([args.against] if args.against else [])
    results = {b: {} for b in builds}
    for k, n in enumerate(counts):
        for b in builds if k % 2 == 0 else builds[::-1]:
            print(f"{n} threads, {b or 'this build'}", file=sys.stderr, flush=True)
            results[b][n] = run_child(args, n, b)

    names = {b: ("this" if b is None else "against") for b in builds}
    checked = "every read" if args.check_every == 1 else f"every {args.check_every}th read"
    print(f"int32 {ROWS}×{COLS} in blocks of {BLOCK[0]}×{BLOCK[1]}; reads of {SLICE_ROWS}×{COLS} at random row "
          f"offsets, {checked} checked against NumPy; {args.runs} runs of {args.seconds:g} s per thread count.")
    print("reads/s: best run, one shared context; slow: share of reads ≥ 9 ms in that run; longest: over all "
          "runs; sys: system CPU s of that run; own ctx: one context per thread, best run.")
    for b in builds:
        print(f"{names[b]}: {next(iter(results[b].values()))['module']}")
    print()
    metrics = [("reads/s", lambda r, b: f"{r['rate']:,.0f}"),
               ("slow", lambda r, b: f"{r['slow_share']:.2%}"),
               ("longest", lambda r, b: f"{r['longest'] * 1e3:.1f} ms"),
               ("÷ 2 threads", lambda r, b: f"{r['rate'] / results[b][2]['rate']:.2f}" if 2 in results[b] else "–"),
               ("sys", lambda r, b: f"{r['sys_s']:.2f} s"),
               ("own ctx reads/s", lambda r, b: f"{r['own_rate']:,.0f}")]
    head = [m if len(builds) == 1 else f"{m} ({names[b]})" for m, _ in metrics for b in builds]
    print("| threads | " + " | ".join(head) + " |")
    print("|---:|" + "---:|" * len(head))
    for n in counts:
        cells = [f(results[b][n], b) for _, f in metrics for b in builds]
        print(f"| {n} | " + " | ".join(cells) + " |")
    wrong = [(names[b], n) for b in builds for n in counts if results[b][n]["wrong"]]
    if wrong:
        sys.exit("WRONG results: " + ", ".join(f"{b} at {n} threads" for b, n in wrong))


if __name__ == "__main__":
    main()

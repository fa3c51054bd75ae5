"""Shape operations read back whole: a lazy qel view of a compressed array
against decompressing the array with numpy() and applying NumPy's operation
to the result. Same compressed array (same block shape, level and filters)
for both; one thread. Times are the best of --reps runs.

    .venv/bin/python bench/shape_bench.py [--rows 4096 --cols 2048 --block 512,512]
"""

import argparse
import time

import numpy as np

import qel


def best(fn, reps):
    out = float("inf")
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        out = min(out, time.perf_counter() - t)
    return out


def cases(a, rows, cols):
    half_rows = qel.slice(a, slice(0, rows // 2))
    other_rows = qel.slice(a, slice(rows // 2, rows))
    half_cols = qel.slice(a, (Ellipsis, slice(0, cols // 2)))
    return [
        ("slice [1:-1, 3:-3]", lambda: a.slice((slice(1, -1), slice(3, -3))), lambda x: x[1:-1, 3:-3]),
        ("T", lambda: a.T, lambda x: x.T),
        ("flip axis 0", lambda: qel.flip(a, 0), lambda x: np.flip(x, 0)),
        ("flip axis 1", lambda: qel.flip(a, 1), lambda x: np.flip(x, 1)),
        ("roll 100 axis 1", lambda: qel.roll(a, 100, 1), lambda x: np.roll(x, 100, 1)),
        ("tile half rows x2", lambda: qel.tile(half_rows, 2, 0), lambda x: np.tile(x[: rows // 2], (2, 1))),
        ("repeat half cols x2", lambda: qel.repeat(half_cols, 2, 1), lambda x: np.repeat(x[:, : cols // 2], 2, 1)),
        ("concatenate halves", lambda: qel.concatenate([half_rows, other_rows]),
         lambda x: np.concatenate([x[: rows // 2], x[rows // 2:]])),
        ("stack halves, axis -1", lambda: qel.stack([half_rows, other_rows], -1),
         lambda x: np.stack([x[: rows // 2], x[rows // 2:]], -1)),
        # Output axes that do not line up with the source's. Defaults, one
        # thread, best of 2, GB/s before -> after reads were cut into runs
        # contiguous in row-major order: (rows, 2, cols/2) 0.23 -> 0.62,
        # (cols, rows) 0.05 -> 1.40, flatten 0.05 -> 1.37 (numpy()+NumPy
        # 2.6-2.8). What remains is the small read windows these outputs get.
        ("reshape (rows, 2, cols/2)", lambda: qel.reshape(a, [rows, 2, cols // 2]),
         lambda x: x.reshape(rows, 2, cols // 2)),
        ("reshape (cols, rows)", lambda: qel.reshape(a, [cols, rows]), lambda x: x.reshape(cols, rows)),
        ("flatten", lambda: qel.flatten(a), lambda x: x.reshape(-1)),
    ]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=4096)
    p.add_argument("--cols", type=int, default=2048)
    p.add_argument("--block", default="512,512")
    p.add_argument("--reps", type=int, default=3)
    args = p.parse_args()
    x = np.cumsum(np.random.default_rng(0).normal(size=(args.rows, args.cols)), axis=1)
    block = [int(v) for v in args.block.split(",")]
    a = qel.compact(x, params={"block_shape": block})
    print(f"f64 {args.rows}x{args.cols}, blocks {block}, one thread; GB/s of output, best of {args.reps}")
    print(f"{'case':28s} {'qel view':>9s} {'numpy()+NumPy':>14s}")
    for name, view, op in cases(a, args.rows, args.cols):
        want = np.ascontiguousarray(op(x))
        assert view().numpy().tobytes() == want.tobytes(), name
        q = best(lambda: view().numpy(), args.reps)
        n = best(lambda: np.ascontiguousarray(op(a.numpy())), args.reps)
        print(f"{name:28s} {want.nbytes / q / 1e9:9.2f} {want.nbytes / n / 1e9:14.2f}")


if __name__ == "__main__":
    main()

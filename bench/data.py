"""Benchmark data: fixed-seed arrays cached as .npy files under build/bench-data."""
from __future__ import annotations

import os
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
DATA_DIR = ROOT / "build" / "bench-data"
SEED = 20261212

FULL_SHAPE = (8192, 4096)
QUICK_SHAPE = (2048, 1024)
DATASETS = ("walk-f64", "walk-f32", "walk-i16", "linspace-f64")


def _walk(shape: tuple[int, int]) -> np.ndarray:
    # Rows are independent random walks (think one sensor per row) with a
    # little measurement noise on top, so the low mantissa bits are busy.
    rng = np.random.default_rng(SEED)
    walk = rng.standard_normal(shape)
    np.cumsum(walk, axis=1, out=walk)
    walk += 0.05 * rng.standard_normal(shape)
    return walk


def _generate(name: str, shape: tuple[int, int]) -> np.ndarray:
    if name == "linspace-f64":
        return np.linspace(0.0, 1.0, shape[0] * shape[1]).reshape(shape)
    walk = load("walk-f64", shape) if name != "walk-f64" else _walk(shape)
    if name == "walk-f64":
        return walk
    if name == "walk-f32":
        return walk.astype(np.float32)
    if name == "walk-i16":
        return np.clip(np.rint(walk * 16.0), -32768, 32767).astype(np.int16)
    raise ValueError(f"unknown data set {name!r}")


def path(name: str, shape: tuple[int, int]) -> Path:
    return DATA_DIR / f"{name}-{shape[0]}x{shape[1]}-seed{SEED}.npy"


def load(name: str, shape: tuple[int, int]) -> np.ndarray:
    """The data set, generated once and then read back from the cache."""
    p = path(name, shape)
    if not p.exists():
        p.parent.mkdir(parents=True, exist_ok=True)
        arr = _generate(name, shape)
        tmp = p.with_suffix(f".{os.getpid()}.tmp")
        with open(tmp, "wb") as f:
            np.save(f, arr)
        os.replace(tmp, p)
        return arr
    return np.load(p)

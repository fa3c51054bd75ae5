"""Block shapes the benchmark hands to every library.

qel does not report the block shape it picks, so its tuning rule is mirrored
here (per-axis pass from the last axis, at most 16 blocks along a free axis);
the peers get the same shape so that every library decodes the same amount
per block.
"""
from __future__ import annotations

import math
from pathlib import Path

CACHE_DIR = Path("/sys/devices/system/cpu/cpu0/cache")
DEFAULT_L1 = 32768
MAX_CANDIDATE = 1 << 30
MAX_STEP_MULTIPLIER = 1 << 20


def _parse_size(text: str) -> int | None:
    text = text.strip()
    mult = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(text[-1:].upper(), 1)
    digits = text[:-1] if mult != 1 else text
    return int(digits) * mult if digits.isdigit() else None


def l1_data_cache() -> int:
    """The L1 data cache size as qel reads it (32 KiB when sysfs has none)."""
    size = DEFAULT_L1
    for entry in sorted(CACHE_DIR.glob("index*")):
        try:
            level = (entry / "level").read_text().strip()
            kind = (entry / "type").read_text().strip()
            value = _parse_size((entry / "size").read_text())
        except OSError:
            continue
        if level == "1" and kind in ("Data", "Unified") and value:
            size = value
    return size


def _step_multiplier(q: int) -> int:
    if q == 0:
        return 1
    if q >= MAX_STEP_MULTIPLIER:
        return MAX_STEP_MULTIPLIER
    m = 1
    while m <= q:
        m <<= 1
    return m


def _block_len(length: int, budget: int, product: int) -> int:
    # Free axis, unit 1.
    if length < 2:
        return 1
    c = min(length, budget // product, MAX_CANDIDATE)
    c = max(c, 1)
    if c == length:
        return length
    g = min(c, 1)
    step = g * _step_multiplier(length // (16 * g))
    if step > c:
        return step
    for o in range(c // step, 1, -1):
        m = o * step
        if (m - length % m) % m <= length // 8:
            return m
    return step


def qel_block_shape(shape: tuple[int, ...], itemsize: int, block_size: int | None = None) -> tuple[int, ...]:
    """The block shape qel picks with no parameters (or with `block_size` only)."""
    budget = (block_size if block_size is not None else l1_data_cache()) // itemsize
    lengths = [0] * len(shape)
    product = 1
    for i in reversed(range(len(shape))):
        lengths[i] = _block_len(shape[i], budget, product)
        product *= lengths[i]
    return tuple(lengths)


def square_block_shape(shape: tuple[int, ...], itemsize: int, nbytes: int) -> tuple[int, ...]:
    """A near-square block of at most `nbytes`: halve the longest axis (the
    first on ties) until it fits. What users pick to serve regions."""
    block = list(shape)
    while math.prod(block) * itemsize > nbytes and max(block) > 1:
        i = block.index(max(block))
        block[i] = (block[i] + 1) // 2
    return tuple(block)


def block_shape(config: str, shape: tuple[int, ...], itemsize: int) -> tuple[int, ...]:
    if config == "default":
        return qel_block_shape(shape, itemsize)
    return square_block_shape(shape, itemsize, CONFIG_BYTES[config])


CONFIG_BYTES = {"256K": 256 << 10, "1M": 1 << 20}
CONFIGS = ("default", "256K", "1M")


def decoded_block_mib(config: str, shape: tuple[int, ...], itemsize: int) -> float:
    """MiB of one decoded block: what a read holds per compressed input on
    top of a memory target such as "output + 64 MiB"."""
    n = itemsize
    for b in block_shape(config, shape, itemsize):
        n *= b
    return n / (1 << 20)


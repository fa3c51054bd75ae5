"""A figure table of the report: one row per figure, one column per block
configuration, each cell one field of one case's result."""
from __future__ import annotations

import math


def cell(res: dict | None, field: str, fmt: str, against=None, higher_better: bool = True) -> str:
    """One result field as report text: blank without a result, the failure,
    a dash when the field is missing, or the formatted value marked WRONG
    when the check failed. `against`, qel's value of the same field, adds
    how many times better qel does, by `higher_better`'s sense of better."""
    if res is None:
        return ""
    if res.get("missing"):
        return "n/a"
    if "error" in res:
        return "error"
    if "timeout" in res:
        return f"> {res['timeout']:.0f} s"
    value = res.get(field)
    if value is None:
        return "–"
    text = fmt.format(value)
    if res.get("ok") is False:
        text += " WRONG"
    if res.get("reads") is not None and res["reads"] < res.get("nreads", math.inf):
        text += f" ({res['reads']} reads)"
    if against and value:
        factor = against / value if higher_better else value / against
        text += f" ({factor:.2f}×)"
    return text


def config_table(title: str, rows, results: dict, case: str, dataset: str, configs, block_of) -> list[str]:
    """`rows` holds (row label, lib, field, format); a cell reads the result
    of (lib, case, dataset, config)."""
    out = [f"| {title} | " + " | ".join(f"{c} {block_of(c)}" for c in configs) + " |",
           "|---|" + "---|" * len(configs)]
    for label, lib, field, fmt in rows:
        cells = [cell(results.get((lib, case, dataset, config)) or {}, field, fmt) for config in configs]
        out.append(f"| {label} | " + " | ".join(cells) + " |")
    return out

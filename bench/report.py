"""A figure table of the report: one row per figure, one column per block
configuration, each cell one field of one case's result."""
from __future__ import annotations


def cell(res: dict, field: str, fmt: str) -> str:
    """One result field as report text: the failure, a dash when the field is
    missing, or the formatted value marked WRONG when the check failed."""
    if "error" in res:
        return "error"
    if "timeout" in res:
        return f"> {res['timeout']:.0f} s"
    if res.get(field) is None:
        return "–"
    return fmt.format(res[field]) + (" WRONG" if res.get("ok") is False else "")


def config_table(title: str, rows, results: dict, case: str, dataset: str, configs, block_of) -> list[str]:
    """`rows` holds (row label, lib, field, format); a cell reads the result
    of (lib, case, dataset, config)."""
    out = [f"| {title} | " + " | ".join(f"{c} {block_of(c)}" for c in configs) + " |",
           "|---|" + "---|" * len(configs)]
    for label, lib, field, fmt in rows:
        cells = [cell(results.get((lib, case, dataset, config)) or {}, field, fmt) for config in configs]
        out.append(f"| {label} | " + " | ".join(cells) + " |")
    return out

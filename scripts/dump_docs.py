"""Writes every docstring and text signature of the qel module to a file.

Usage: python scripts/dump_docs.py OUT

One record per object: the module, its functions and classes, and every
attribute of each class (methods, properties, slot wrappers), sorted by
qualified name. Two dumps compare with `cmp`.
"""

import argparse

import qel


def record(name, obj):
    doc = getattr(obj, "__doc__", None)
    sig = getattr(obj, "__text_signature__", None)
    return f"=== {name}\n--- __text_signature__: {sig!r}\n--- __doc__:\n{doc}\n"


def records():
    yield "qel", qel
    for name in dir(qel):
        obj = getattr(qel, name)
        if not (callable(obj) or isinstance(obj, type)):
            continue
        yield f"qel.{name}", obj
        if isinstance(obj, type):
            for attr in dir(obj):
                # The raw descriptor for properties, the bound form elsewhere.
                member = obj.__dict__.get(attr, getattr(obj, attr))
                yield f"qel.{name}.{attr}", member


def main(out):
    text = "".join(record(name, obj) for name, obj in sorted(records(), key=lambda r: r[0]))
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n", 1)[0],
        epilog="Two dumps compare with `cmp`.")
    parser.add_argument("out", metavar="OUT", help="file to write the dump to")
    main(parser.parse_args().out)

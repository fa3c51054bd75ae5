"""A lazy expression nested deeper than the reading thread's stack allows must
fail with RecursionError, never overflow the stack; building and releasing
such a chain must not overflow either. Each case runs in a child interpreter,
so a crash fails the test instead of ending the run."""
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import io, os, sys, tempfile, threading
import numpy as np
import qel

x = qel.compact(np.arange(1000.0))

def chain(n, a=x):
    for i in range(n):
        a = qel.astype(a, "float32" if i % 2 == 0 else "float64")
    return a

def small_stack(f):
    threading.stack_size(256 * 1024)
    errors = []
    def run():
        try:
            f()
        except BaseException as e:
            errors.append(e)
    t = threading.Thread(target=run)
    t.start()
    t.join()
    if errors:
        raise errors[0]

def too_deep(read):
    try:
        read()
    except RecursionError as e:
        assert str(e).startswith("Expression too deep to read: "), e
        assert "Call compact() on an intermediate result to shorten the chain." in str(e), e
        return
    raise AssertionError("read of a too deep chain succeeded")

tmp = tempfile.mkdtemp()
READS = {
    "numpy": lambda a: a.numpy(),
    "numpy with context": lambda a: a.numpy(context=qel.ReadContext()),
    "index": lambda a: a[3:7],
    "compact": lambda a: qel.compact(a),
    "write_array path": lambda a: qel.write_array(a, os.path.join(tmp, str(id(a)) + ".qel")),
    "write_array stream": lambda a: qel.write_array(a, io.BytesIO()),
}
"""


def run_child(body):
    code = PRELUDE + textwrap.dedent(body)
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, f"exit {p.returncode}\n{p.stdout}\n{p.stderr}"


@pytest.mark.parametrize("where,depth", [("small_stack", 400), ("main", 12000)])
def test_every_read_path_refuses_a_too_deep_chain(where, depth):
    run_child(f"""
        def body():
            a = chain({depth})
            for name, read in READS.items():
                too_deep(lambda: read(a))
        {"small_stack(body)" if where == "small_stack" else "body()"}
        print("ok")
    """)


def test_compacting_an_intermediate_result_shortens_the_chain():
    run_child("""
        # 3000 nodes in all, each stretch compacted before the next is built.
        a = chain(300)
        for _ in range(10):
            a = qel.compact(chain(300, a))
        assert (a.numpy() == np.arange(1000.0)).all()
        # A chain that fits is read normally on the small stack too.
        def body():
            assert (chain(10).numpy() == np.arange(1000.0)).all()
        small_stack(body)
    """)


@pytest.mark.parametrize("where", ["small_stack", "main"])
def test_building_and_releasing_a_long_chain(where):
    run_child(f"""
        def body():
            a = chain(100000)
            assert a.shape == (1000,)
            del a
        {"small_stack(body)" if where == "small_stack" else "body()"}
    """)


def test_a_node_that_is_both_operands_of_the_next_is_read_once():
    # x = x + x forty times: read naively, the leaf would be read 2^40 times.
    run_child("""
        v = np.arange(64.0).reshape(8, 8)
        a = qel.compact(v)
        for _ in range(40):
            a = a + a
        scale = 2.0 ** 40
        assert a[3, 5] == v[3, 5] * scale
        assert (a.numpy() == v * scale).all()
        assert qel.sum(a).numpy() == v.sum() * scale
        assert (qel.sum(a, axis=1).numpy() == v.sum(axis=1) * scale).all()
        assert (qel.compact(a).numpy() == v * scale).all()
        for name, read in READS.items():
            read(a)
    """)

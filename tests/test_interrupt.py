"""Ctrl-C during a long read: each read runs in a child process, and another
process sends it SIGINT shortly after the read starts (a thread of the child
could not: a write to a file-like object holds the interpreter lock
throughout). The read must stop with KeyboardInterrupt soon after the
signal, and the read context it used must read exactly afterwards."""

import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    """
    import io, os, subprocess, sys, tempfile, time
    import numpy as np
    import qel

    case = sys.argv[1]
    x = np.arange(4096 * 4096, dtype=np.float64).reshape(4096, 4096) % 7
    a = qel.compact(x)
    e = a
    for _ in range(20):
        e = qel.sin(e) + a
    ctx = qel.ReadContext()
    corner = e.numpy((slice(0, 2), slice(5, 8)))
    path = os.path.join(tempfile.mkdtemp(), "out.qel")
    reads = {
        "numpy": lambda: e.numpy(context=ctx),
        "index": lambda: e[3:4090, 1:],
        "compact": lambda: qel.compact(e, context=ctx),
        "write_path": lambda: qel.write_array(e, path, context=ctx),
        "write_file": lambda: qel.write_array(e, io.BytesIO(), context=ctx),
        "sum": lambda: qel.sum(e).numpy(context=ctx),
        "tile_sum": lambda: qel.sum(qel.tile(qel.compact(np.arange(1000.0)), 10**12, 0)).numpy(context=ctx),
    }
    # Says it is running, lets the read get under way, notes the time (the
    # system's clock, the same in both processes) and sends SIGINT. The read
    # starts only once the killer runs, so a slow start on a busy machine
    # cannot let the read finish first.
    KILL = (
        "import os, signal, sys, time; print('ready', flush=True); time.sleep(0.3); "
        "print(time.monotonic(), flush=True); os.kill(int(sys.argv[1]), signal.SIGINT)"
    )
    killer = subprocess.Popen(
        [sys.executable, "-c", KILL, str(os.getpid())], stdout=subprocess.PIPE, text=True
    )
    assert killer.stdout.readline().strip() == "ready"
    try:
        reads[case]()
        late = None
    except KeyboardInterrupt:
        late = time.monotonic() - float(killer.stdout.readline())
    killer.wait()
    print("latency", late)
    small = np.arange(12.0).reshape(3, 4)
    assert np.array_equal(qel.compact(small, context=ctx).numpy(context=ctx), small)
    assert np.array_equal(e.numpy((slice(0, 2), slice(5, 8)), context=ctx), corner)
    print("exact")
    """
)


@pytest.mark.parametrize("case", ["numpy", "index", "compact", "write_path", "write_file", "sum", "tile_sum"])
def test_sigint_stops_a_long_read(case):
    try:
        p = subprocess.run([sys.executable, "-c", CHILD, case], capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        pytest.fail("the read was not interrupted")
    assert p.returncode == 0, p.stderr
    lines = p.stdout.split("\n")
    latency = lines[0].split()[1]
    assert latency != "None", "the read finished instead of stopping"
    assert float(latency) < 0.5
    assert lines[1] == "exact"

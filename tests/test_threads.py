import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import qel

N_THREADS = 8


@pytest.fixture(scope="module")
def array():
    rng = np.random.default_rng(11)
    data = rng.standard_normal((200, 300)).astype(np.float32)
    a = qel.compact(data, params={"block_shape": [16, 32], "block_shape_tag": ["fixed", "fixed"], "read_size": 8192})
    return data, a


def run_threads(target):
    errors = []

    def wrapped(i):
        try:
            target(i)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=wrapped, args=(i,)) for i in range(N_THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
        assert not t.is_alive(), "a reader did not finish"
    assert not errors, errors


def reader(data, a, context_for):
    def target(i):
        ctx = context_for(i)
        for k in range(40):
            r = (i * 40 + k) % (data.shape[0] - 7)
            np.testing.assert_array_equal(a.numpy(r, context=ctx), data[r])
            np.testing.assert_array_equal(a[r : r + 7, 5:290], data[r : r + 7, 5:290])
        np.testing.assert_array_equal(a.numpy(context=ctx), data)
        # the dtype cache is filled by whichever thread comes first
        assert a.dtype == np.float32

    return target


def test_threads_with_own_contexts(array):
    data, a = array
    contexts = [qel.ReadContext() for _ in range(N_THREADS)]
    run_threads(reader(data, a, lambda i: contexts[i]))


def test_threads_with_one_shared_context(array):
    data, a = array
    shared = qel.ReadContext()
    run_threads(reader(data, a, lambda i: shared))


def test_threads_without_context_and_compacting(array):
    data, _ = array

    def target(i):
        b = qel.compact(data[i::N_THREADS], params={"block_shape": [4, 64], "block_shape_tag": ["fixed", "fixed"]})
        np.testing.assert_array_equal(b.numpy(), data[i::N_THREADS])

    run_threads(target)


def test_fresh_array_dtype_from_many_threads():
    a = qel.compact(np.zeros(5, dtype=[("x", "u1"), ("y", "<f8")]))
    seen = []
    run_threads(lambda i: seen.append(a.dtype))
    assert all(d is seen[0] for d in seen)


def test_threads_share_a_broadcast_of_a_lazy_reduction(array):
    # The column means are computed once, by whichever thread reads first,
    # and every thread sees the same values.
    data, a = array
    centred = a - a.mean(axis=0, keepdims=True)
    want = (a.numpy() - a.mean(axis=0, keepdims=True).numpy())
    results = [None] * N_THREADS

    def target(i):
        results[i] = centred[i * 20:(i + 1) * 20]

    run_threads(target)
    for i, got in enumerate(results):
        np.testing.assert_array_equal(got, want[i * 20:(i + 1) * 20])


BESIDE_A_SUBINTERPRETER = """
import threading
import _xxsubinterpreters
import numpy as np
import qel

# Once one exists, CPython's own test of whether a thread holds the
# interpreter lock answers yes on every thread.
_xxsubinterpreters.create()
x = np.arange(200_000, dtype=np.float64).reshape(400, 500)
a = qel.compact(x)
ctx = qel.ReadContext()
wrong = []


def read():
    for i in range(200):
        # A NumPy operand too: its reference is dropped wherever the read ends.
        row = np.full(500, float(i))
        if not np.array_equal((qel.sin(a) + row).numpy(context=ctx), np.sin(x) + row):
            wrong.append(i)


worker = threading.Thread(target=read)
worker.start()
read()
worker.join()
print("wrong", wrong)
"""


def test_two_threads_share_a_context_beside_a_subinterpreter():
    # Each waits for the context the other holds, giving the interpreter
    # lock up meanwhile.
    p = subprocess.run([sys.executable, "-c", BESIDE_A_SUBINTERPRETER], capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout == "wrong []\n"


# Threads that are inside qel calls when the interpreter finalizes: CPython
# ends each one as soon as it asks for the interpreter lock. The process
# must end with the status the program gives it, with no abort and no
# message, wherever they are: in a read, waiting for a shared context,
# compacting, writing to a path, to a BytesIO or to a stream whose write()
# reads, or in a reduction.
AT_EXIT_PROLOGUE = """
import io, os, signal, sys, tempfile, threading, time
import numpy as np
import qel

signal.signal(signal.SIGINT, signal.default_int_handler)
moment = float(sys.argv[1])
x = np.random.default_rng(0).random((256, 256))
a = qel.compact(x, params={"block_shape": [32, 32], "block_shape_tag": ["fixed", "fixed"]})
e = qel.sin(a) * 2 + a
shared = qel.ReadContext()


def interrupt(*gaps):
    def send():
        for gap in gaps:
            time.sleep(gap)
            os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=send, daemon=True).start()
"""

DAEMONS_AT_EXIT = AT_EXIT_PROLOGUE + """
tmp = tempfile.mkdtemp()


class ReadingWriter(io.BytesIO):
    def write(self, b):
        a.numpy(slice(0, 8))
        return super().write(b)


jobs = [
    lambda n: e.numpy(context=qel.ReadContext()),
    lambda n: e.numpy(context=shared),
    lambda n: qel.compact(e, context=shared),
    lambda n: qel.var(e, axis=(0, 1)).numpy(),
    lambda n: qel.argmax(e, axis=1).numpy(context=shared),
    lambda n: qel.write_array(e, os.path.join(tmp, f"{threading.get_ident()}-{n}.qel")),
    lambda n: qel.write_array(e, io.BytesIO(), context=shared),
    lambda n: qel.write_array(e, ReadingWriter()),
]


def loop(job):
    n = 0
    while True:
        job(n)
        n += 1


for job in jobs:
    threading.Thread(target=loop, args=(job,), daemon=True).start()
time.sleep(moment)
sys.exit(3)
"""

# The main thread has ended and the interpreter waits for three threads
# that loop over reads; Ctrl-C ends that wait.
WORKERS_AT_CTRL_C = AT_EXIT_PROLOGUE + """
def loop():
    while True:
        e.numpy(context=shared)
        qel.sum(e).numpy()


for _ in range(3):
    threading.Thread(target=loop).start()
interrupt(moment)
"""

# Ctrl-C twice in a row while a pool works through reads: the second one
# soon after the first, while the pool waits for its workers.
POOL_AT_CTRL_C = AT_EXIT_PROLOGUE + """
from concurrent.futures import ThreadPoolExecutor

interrupt(moment, 0.002)
with ThreadPoolExecutor(4) as pool:
    list(pool.map(lambda i: qel.sum(qel.tile(e, 8, 0) + i).numpy(), range(400)))
"""


AT_EXIT = {
    "daemons": (DAEMONS_AT_EXIT, {3}),
    "workers_ctrl_c": (WORKERS_AT_CTRL_C, {0, -signal.SIGINT}),
    "pool_ctrl_c_twice": (POOL_AT_CTRL_C, {0, -signal.SIGINT}),
}


@pytest.mark.parametrize(
    "program, moment",
    [("daemons", 0.05), ("daemons", 0.2), ("daemons", 0.4), ("workers_ctrl_c", 0.05), ("workers_ctrl_c", 0.3),
     ("pool_ctrl_c_twice", 0.05), ("pool_ctrl_c_twice", 0.3)],
)
def test_threads_inside_qel_calls_at_interpreter_exit(program, moment):
    script, statuses = AT_EXIT[program]
    p = subprocess.run([sys.executable, "-c", script, str(moment)], capture_output=True, text=True, timeout=120)
    assert p.returncode in statuses, p.stderr
    assert "terminate" not in p.stderr and "Fatal Python error" not in p.stderr, p.stderr


# A daemon thread loops over writes with a shared context to a destination
# whose write() gives up the interpreter lock: a real file, or a Python
# writer that sleeps. The exit ends it inside write(), holding the context
# for good; a __del__ run by the final collection then reads with it, with a
# context of its own and with none. The read with the shared one must fail at
# once instead of waiting for ever, and the others read exactly.
AT_TEARDOWN = """
import gc, io, os, sys, tempfile, threading, time
import numpy as np
import qel

x = np.random.default_rng(0).random((512, 512))
a = qel.compact(x, params={"block_shape": [64, 64], "block_shape_tag": ["fixed", "fixed"]})
shared = qel.ReadContext()
writing = threading.Event()


class SleepingWriter(io.BytesIO):
    def write(self, b):
        writing.set()
        time.sleep(0.5)
        return super().write(b)


def loop():
    if sys.argv[1] == "file":
        f = open(os.path.join(tempfile.mkdtemp(), "out.qel"), "wb")
    else:
        f = SleepingWriter()
    while True:
        f.seek(0)
        qel.write_array(a, f, context=shared)
        writing.set()


class ReadsAtTeardown:
    def __init__(self, name, context):
        # Everything it needs, held here: modules are torn down by then.
        self.cycle, self.name, self.context = self, name, context
        self.a, self.want, self.say = a, x.tobytes(), os.write

    def __del__(self):
        try:
            got = self.a.numpy(context=self.context).tobytes() == self.want
            self.say(1, f"{self.name} exact {got}\\n".encode())
        except RuntimeError as e:
            self.say(1, f"{self.name} RuntimeError {e}\\n".encode())


threading.Thread(target=loop, daemon=True).start()
writing.wait()
gc.disable()  # the cycles stay for the final collection
ReadsAtTeardown("shared", shared)
ReadsAtTeardown("own", qel.ReadContext())
ReadsAtTeardown("none", None)
"""

ENDED_HOLDER = "ReadContext was in use by a thread that the interpreter's exit ended in the middle of a call: " \
               "use another context"


@pytest.mark.parametrize("writer", ["file", "file", "sleeping", "sleeping"])
def test_a_read_at_teardown_does_not_wait_for_a_context_the_exit_ended_a_thread_with(writer):
    p = subprocess.run([sys.executable, "-c", AT_TEARDOWN, writer], capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert "Fatal Python error" not in p.stderr and "terminate" not in p.stderr, p.stderr
    reads = dict(line.split(" ", 1) for line in p.stdout.splitlines())
    assert reads["own"] == "exact True" and reads["none"] == "exact True", reads
    # The sleeping writer is always inside write() at the exit; the file's
    # writer may be between two calls, and the context then reads exactly.
    allowed = {"RuntimeError " + ENDED_HOLDER} | ({"exact True"} if writer == "file" else set())
    assert reads["shared"] in allowed, reads

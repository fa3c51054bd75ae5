"""Ctrl-C during a long read: each read runs in a child process, and another
process sends it a signal shortly after the read starts (a thread of the
child could not: a write to a file-like object holds the interpreter lock
throughout). The read must stop with what the signal's Python handler raised
soon after the signal, and the read context it used must read exactly
afterwards. The latency bound is generous, so that it holds on a loaded
machine and under the sanitizers; a read that misses the signal runs for
seconds beyond it."""

import subprocess
import sys
import textwrap

import pytest

LATENCY_BOUND = 1.0


# Every child starts with Python's own SIGINT handler: one started with
# SIGINT ignored (under nohup, or as a background job of a script) would
# inherit that, and no KeyboardInterrupt would ever come.
PYTHON_SIGINT = "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"


def run_child(script, *args, stuck):
    """The lines a child script printed; `stuck` says what hung if it never ends."""
    try:
        p = subprocess.run([sys.executable, "-c", PYTHON_SIGINT + script, *args], capture_output=True, text=True,
                           timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail(stuck)
    assert p.returncode == 0, p.stderr
    return p.stdout.split("\n")

CHILD = textwrap.dedent(
    """
    import io, os, signal, subprocess, sys, tempfile, threading, time
    import numpy as np
    import qel

    case, setup = sys.argv[1], sys.argv[2]
    x = np.arange(4096 * 4096, dtype=np.float64).reshape(4096, 4096) % 7
    a = qel.compact(x)
    e = a
    for _ in range(20):
        e = qel.sin(e) + a
    ctx = qel.ReadContext()
    corner = e.numpy((slice(0, 2), slice(5, 8)))
    path = os.path.join(tempfile.mkdtemp(), "out.qel")
    endless = qel.sum(qel.tile(qel.compact(np.arange(1000.0)), 10**12, 0))

    def nested():
        # A read inside another, after Python code set a SIGINT handler.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        arm()
        e.numpy()

    def nested_in_handler():
        def on_alarm(signum, frame):
            nested()
        signal.signal(signal.SIGALRM, on_alarm)
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        endless.numpy(context=ctx)

    class NestingWriter(io.BytesIO):
        first = True

        def write(self, b):
            if NestingWriter.first:
                NestingWriter.first = False
                e[:200]  # long enough for the read's checks to begin
                nested()
            return super().write(b)

    reads = {
        "numpy": lambda: e.numpy(context=ctx),
        "index": lambda: e[3:4090, 1:],
        "compact": lambda: qel.compact(e, context=ctx),
        "write_path": lambda: qel.write_array(e, path, context=ctx),
        "write_file": lambda: qel.write_array(e, io.BytesIO(), context=ctx),
        "sum": lambda: qel.sum(e).numpy(context=ctx),
        "tile_sum": lambda: endless.numpy(context=ctx),
        # These start the killer themselves, once the outer read runs.
        "nested_in_handler": nested_in_handler,
        "nested_in_write": lambda: qel.write_array(qel.compact(x[:64, :64]), NestingWriter(), context=ctx),
    }

    class Stop(Exception):
        pass

    def stop(signum, frame):
        raise Stop()

    sent = signal.SIGINT
    stop_busy = False
    if setup == "busy":
        # A Python thread that runs all along, as a progress bar would.
        def busy():
            while not stop_busy:
                pass
        threading.Thread(target=busy, daemon=True).start()
    elif setup.startswith("usr1"):
        # Another signal with a Python handler; with Ctrl-C ignored or not.
        if setup == "usr1_sigint_ignored":
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGUSR1, stop)
        sent = signal.SIGUSR1

    # Says it is running, lets the read get under way, notes the time (the
    # system's clock, the same in both processes) and sends the signal. The
    # read starts only once the killer runs, so a slow start on a busy
    # machine cannot let the read finish first.
    KILL = (
        "import os, sys, time; print('ready', flush=True); time.sleep(0.3); "
        "print(time.monotonic(), flush=True); os.kill(int(sys.argv[1]), int(sys.argv[2]))"
    )
    killer = None

    def arm():
        global killer
        killer = subprocess.Popen(
            [sys.executable, "-c", KILL, str(os.getpid()), str(int(sent))], stdout=subprocess.PIPE, text=True
        )
        assert killer.stdout.readline().strip() == "ready"

    if not case.startswith("nested"):
        arm()
    try:
        reads[case]()
        late = None
    except (KeyboardInterrupt, Stop) as stopped:
        late = time.monotonic() - float(killer.stdout.readline())
        print(type(stopped).__name__)
    stop_busy = True
    killer.wait()
    print("latency", late)
    small = np.arange(12.0).reshape(3, 4)
    assert np.array_equal(qel.compact(small, context=ctx).numpy(context=ctx), small)
    assert np.array_equal(e.numpy((slice(0, 2), slice(5, 8)), context=ctx), corner)
    print("exact")
    """
)


@pytest.mark.parametrize(
    "case, setup, raised",
    [(case, "plain", "KeyboardInterrupt")
     for case in ["numpy", "index", "compact", "write_path", "write_file", "sum", "tile_sum"]]
    + [
        # The main thread's read goes on beside a Python thread that holds
        # the interpreter lock most of the time.
        ("numpy", "busy", "KeyboardInterrupt"),
        ("sum", "busy", "KeyboardInterrupt"),
        # Every signal Python handles stops a read, not Ctrl-C alone, also
        # while Ctrl-C is ignored (a read that never ends on its own, so none
        # can pass by finishing).
        ("tile_sum", "usr1", "Stop"),
        ("tile_sum", "usr1_sigint_ignored", "Stop"),
        # A read nested in another on the main thread, after Python code set
        # a SIGINT handler: in a signal handler that runs during an endless
        # read, and in a stream's write() after a read of its own.
        ("nested_in_handler", "plain", "KeyboardInterrupt"),
        ("nested_in_write", "plain", "KeyboardInterrupt"),
    ],
)
def test_signal_stops_a_long_read(case, setup, raised):
    lines = run_child(CHILD, case, setup, stuck="the read was not interrupted")
    assert lines[0] == raised, "the read finished instead of stopping"
    assert float(lines[1].split()[1]) < LATENCY_BOUND
    assert lines[2] == "exact"


WAITER = textwrap.dedent(
    """
    import io, os, signal, sys, threading, time
    import numpy as np
    import qel

    how = sys.argv[1]
    data = np.arange(50_000, dtype=np.float64)
    a = qel.compact(data)
    ctx = qel.ReadContext()
    holding, release, released = threading.Event(), threading.Event(), threading.Event()

    class HeldWriter(io.BytesIO):
        # Keeps the write, and so the context, until the main thread is done
        # waiting for it (or for long, should the wait never end).
        def write(self, b):
            holding.set()
            if not released.is_set():
                release.wait(20)
                released.set()
            return super().write(b)

    held = HeldWriter()
    holder = threading.Thread(target=lambda: qel.write_array(a, held, context=ctx))
    holder.start()
    holding.wait()

    def send():
        time.sleep(0.3)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    sent = []
    threading.Thread(target=send).start()
    waits = {
        "numpy": lambda: a.numpy(slice(0, 10), context=ctx),
        # Waits with the interpreter lock given up by the caller.
        "write_file": lambda: qel.write_array(a, io.BytesIO(), context=ctx),
    }
    try:
        waits[how]()
        print("the wait ended without the signal")
    except KeyboardInterrupt:
        print("released" if released.is_set() else "held", time.monotonic() - sent[0])
    release.set()
    holder.join()
    # The holder's write is whole, and the context serves both threads.
    assert np.array_equal(qel.read_array(io.BytesIO(held.getvalue())).numpy(context=ctx), data)
    other = []
    t = threading.Thread(target=lambda: other.append(a.numpy(slice(5, 9), context=ctx)))
    t.start()
    t.join()
    assert np.array_equal(other[0], data[5:9])
    print("exact")
    """
)


@pytest.mark.parametrize("how", ["numpy", "write_file"])
def test_sigint_stops_a_wait_for_a_held_context(how):
    # The main thread waits for a context another thread holds; Ctrl-C ends
    # the wait while the holder still has it, and the holder goes on.
    lines = run_child(WAITER, how, stuck="the wait was not interrupted")
    assert lines[0].startswith("held "), lines
    assert float(lines[0].split()[1]) < LATENCY_BOUND
    assert lines[1] == "exact"


DISPOSITIONS = textwrap.dedent(
    """
    import ctypes, os, signal, threading, time
    import numpy as np
    import qel

    libc = ctypes.CDLL(None)

    class Action(ctypes.Structure):
        # glibc's struct sigaction; the kernel fills the first word of the mask.
        _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_uint64 * 16), ("flags", ctypes.c_int),
                    ("restorer", ctypes.c_void_p)]

    def handlers():
        # The C handler, mask and flags of every signal.
        out = []
        for s in range(1, signal.NSIG):
            action = Action()
            ok = libc.sigaction(s, None, ctypes.byref(action)) == 0
            out.append((action.handler, action.mask[0], action.flags) if ok else None)
        return out

    class Stop(Exception):
        pass

    def stop(signum, frame):
        # Python code that sets a handler, and a flag, during the read: both
        # must stay.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.siginterrupt(signal.SIGUSR1, False)
        raise Stop()

    signal.signal(signal.SIGUSR1, stop)
    before = handlers()  # before any read: compacting is one too
    x = qel.compact(np.random.default_rng(0).random((2048, 2048)))
    e = x
    for _ in range(6):
        e = qel.sin(e) + x
    divisor = np.ones((2048, 2048), dtype=np.int32)
    divisor[-1, -1] = 0
    quotient = qel.floor_divide(qel.astype(e * 10, "int32"), qel.compact(divisor))
    endless = qel.sum(qel.tile(qel.compact(np.arange(1000.0)), 10**12, 0))
    ctx = qel.ReadContext()

    def send_usr1():
        time.sleep(0.3)
        os.kill(os.getpid(), signal.SIGUSR1)

    print("compact", handlers() == before)
    e.numpy(context=ctx)
    print("end", handlers() == before)
    try:
        quotient.numpy(context=ctx)
    except BaseException as panic:
        print(type(panic).__name__, handlers() == before)
    threading.Thread(target=send_usr1).start()
    try:
        endless.numpy()
    except Stop:
        after = handlers()
        # The same calls outside a read: they change what the read left.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.siginterrupt(signal.SIGUSR1, False)
        changed = [s for s in range(1, signal.NSIG) if after[s - 1] != before[s - 1]]
        print("Stop", after == handlers(), changed == [signal.SIGINT, signal.SIGUSR1])
    """
)


def test_reads_give_the_signal_handlers_back():
    # However a read on the main thread ends, the process's signal handlers,
    # their masks and flags are as before it, save what Python code set
    # during the read.
    lines = run_child(DISPOSITIONS, stuck="a read did not end")
    assert lines[:4] == ["compact True", "end True", "PanicException True", "Stop True True"]


TAKEN_OVER = textwrap.dedent(
    """
    import ctypes, faulthandler, os, signal, threading, time
    import numpy as np
    import qel

    libc = ctypes.CDLL(None)

    def sigint_handler():
        # The first field of struct sigaction: the C handler.
        buf = ctypes.create_string_buffer(512)
        assert libc.sigaction(signal.SIGINT, None, buf) == 0
        return ctypes.c_void_p.from_buffer(buf).value

    class Stop(Exception):
        pass

    def stop_read(during=lambda: None):
        # An endless read, which a SIGUSR1 handler ends after running `during`.
        def on_usr1(signum, frame):
            during()
            raise Stop()

        signal.signal(signal.SIGUSR1, on_usr1)
        threading.Thread(target=lambda: (time.sleep(0.3), os.kill(os.getpid(), signal.SIGUSR1))).start()
        try:
            qel.sum(qel.tile(qel.compact(np.arange(1000.0)), 10**12, 0)).numpy()
        except Stop:
            pass

    python_handler = sigint_handler()
    # faulthandler keeps what stands on SIGINT during the read, and puts it
    # back when it lets go of SIGINT after the read.
    stop_read(during=lambda: faulthandler.register(signal.SIGINT))
    faulthandler.unregister(signal.SIGINT)
    stop_read()
    print("Python's handler", sigint_handler() == python_handler)
    """
)


def test_a_read_gives_back_a_forwarding_handler_put_back_by_python_code():
    lines = run_child(TAKEN_OVER, stuck="a read did not stop")
    assert lines[0] == "Python's handler True"


FORKED = textwrap.dedent(
    """
    import ctypes, os, signal, sys, threading, time
    import numpy as np
    import qel

    parent_reading = sys.argv[1] == "reading"
    libc = ctypes.CDLL(None)

    def sigint_handler():
        # The first field of struct sigaction: the C handler.
        buf = ctypes.create_string_buffer(512)
        assert libc.sigaction(signal.SIGINT, None, buf) == 0
        return ctypes.c_void_p.from_buffer(buf).value

    x = np.arange(4096 * 4096, dtype=np.float64).reshape(4096, 4096) % 7
    a = qel.compact(x)
    e = a
    for _ in range(20):
        e = qel.sin(e) + a
    endless = qel.sum(qel.tile(qel.compact(np.arange(1000.0)), 10**12, 0))
    python_handler = sigint_handler()
    # The parent's main thread reads with `held` when a worker forks (if it
    # reads); `free` served a read before the fork and is free at it.
    small = np.arange(12.0).reshape(3, 4)
    held, free = qel.ReadContext(), qel.ReadContext()
    assert np.array_equal(qel.compact(small, context=free).numpy(context=free), small)

    def child():
        print("child starts with Python's handler", sigint_handler() == python_handler, flush=True)
        sent = []

        def send():
            time.sleep(0.3)
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

        threading.Thread(target=send).start()
        try:
            e.numpy()
            print("the read finished", flush=True)
        except KeyboardInterrupt:
            print("latency", time.monotonic() - sent[0], flush=True)
        print("child ends with Python's handler", sigint_handler() == python_handler, flush=True)
        print("free", np.array_equal(qel.compact(small, context=free).numpy(context=free), small), flush=True)
        start = time.monotonic()
        try:
            print("held", np.array_equal(qel.compact(small, context=held).numpy(context=held), small), flush=True)
        except RuntimeError as refused:
            print("held refused", time.monotonic() - start, refused, flush=True)

    def fork():
        if parent_reading:
            # Forks once the main thread's read has put its handler in front.
            deadline = time.monotonic() + 20
            while sigint_handler() == python_handler and time.monotonic() < deadline:
                time.sleep(0.01)
        pid = os.fork()
        if pid == 0:
            try:
                child()
            finally:
                os._exit(0)
        os.waitpid(pid, 0)
        if parent_reading:
            os.kill(os.getpid(), signal.SIGINT)

    worker = threading.Thread(target=fork)
    worker.start()
    if parent_reading:
        try:
            endless.numpy(context=held)
        except KeyboardInterrupt:
            pass
    worker.join()
    print("parent", np.array_equal(qel.compact(small, context=held).numpy(context=held), small))
    """
)


@pytest.mark.parametrize("parent", ["idle", "reading"])
def test_sigint_stops_a_read_in_a_child_forked_by_a_thread(parent):
    # The forking thread is the child's main thread, which handles its
    # signals; no read of the parent's main thread comes along. A context
    # that the parent's main thread held at the fork is refused at once in
    # the child (its holder is not there to give it back); one free at the
    # fork reads exactly, and the parent goes on with both.
    lines = run_child(FORKED, parent, stuck="a read in the child was not interrupted, or waited for a context")
    assert lines[0] == "child starts with Python's handler True"
    assert lines[1].startswith("latency "), "the read finished instead of stopping"
    assert float(lines[1].split()[1]) < LATENCY_BOUND
    assert lines[2] == "child ends with Python's handler True"
    assert lines[3] == "free True"
    if parent == "idle":
        assert lines[4] == "held True"
    else:
        _, _, waited, message = lines[4].split(" ", 3)
        assert float(waited) < LATENCY_BOUND
        assert message == ("ReadContext was in use by another thread when the process forked, and that thread is not "
                           "in this process: use another context")
    assert lines[5] == "parent True"

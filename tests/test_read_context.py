import os
import subprocess
import sys

import numpy as np
import pytest

import qel


def test_read_context_takes_no_arguments():
    assert isinstance(qel.ReadContext(), qel.ReadContext)
    with pytest.raises(TypeError):
        qel.ReadContext(1)
    with pytest.raises(TypeError):
        qel.ReadContext(x=1)


def test_one_context_for_many_arrays_and_calls():
    ctx = qel.ReadContext()
    arrays = [np.arange(n * 7, dtype=dt).reshape(n, 7) for n, dt in ((3, np.int8), (50, np.float32), (9, np.complex128))]
    compacted = [qel.compact(a, context=ctx) for a in arrays]
    for _ in range(3):
        for a, c in zip(arrays, compacted):
            np.testing.assert_array_equal(c.numpy(context=ctx), a)
            np.testing.assert_array_equal(c.numpy(1, context=ctx), a[1])


def test_division_error_does_not_poison_the_context():
    ctx = qel.ReadContext()
    a = qel.compact(np.array([4, 5, 6], dtype=np.int32))
    zero = qel.compact(np.array([1, 0, 1], dtype=np.int32))
    with pytest.raises(BaseException) as info:
        qel.floor_divide(a, zero).numpy(context=ctx)
    assert type(info.value).__name__ == "PanicException"
    assert str(info.value) == "attempt to divide by zero"
    np.testing.assert_array_equal(a.numpy(context=ctx), [4, 5, 6])


OUT_OF_MEMORY = """
import resource
import numpy as np
import qel

x = np.random.default_rng(0).random((4096, 4096))
a = qel.compact(x, params={"block_shape": [4096, 64], "block_shape_tag": ["fixed", "fixed"]})
del x
total = qel.sum(qel.flatten(a))
want = total.numpy()
small = np.arange(12.0).reshape(3, 4)
ctx = qel.ReadContext()
with open("/proc/self/statm") as f:
    size = int(f.read().split()[0]) * resource.getpagesize()
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
# A few MiB more than the process holds: far less than a row of the blocks.
resource.setrlimit(resource.RLIMIT_AS, (size + (8 << 20), hard))
try:
    total.numpy(context=ctx)
    print("read")
except MemoryError:
    print("MemoryError")
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(total.numpy(context=ctx) == want, np.array_equal(qel.compact(small, context=ctx).numpy(context=ctx), small))
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer ends the process when an allocation fails")
def test_memory_error_leaves_the_context_usable():
    # The caller catches MemoryError and reads again through the same context.
    p = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout.split("\n")[:2] == ["MemoryError", "True True"]


def test_sub_array_dtype_reads_with_its_axes_last():
    s = np.zeros((4, 5), dtype=[("m", "<i4", (2, 3)), ("n", "u1")])
    s["m"] = np.arange(4 * 5 * 6, dtype=np.int32).reshape(4, 5, 2, 3)
    m = qel.dtype_sub_field(qel.compact(s), "m")
    np.testing.assert_array_equal(m.numpy(), s["m"])
    np.testing.assert_array_equal(m[1:3, 2], s["m"][1:3, 2])
    assert m[0, 0].shape == (2, 3)


REENTRY = """
import io, threading
import numpy as np
import qel

ctx = qel.ReadContext()
data = np.arange(300_000, dtype=np.float64)
a = qel.compact(data)
seen, others = [], []


def read_elsewhere():
    # Another thread sharing the context waits for its turn.
    others.append(np.array_equal(a.numpy(slice(5, 9), context=ctx), data[5:9]))


class LoggingWriter(io.BytesIO):
    def write(self, b):
        try:
            a.numpy(slice(0, 3), context=ctx)
        except RuntimeError as e:
            seen.append(str(e))
        if len(seen) == 1:
            other = threading.Thread(target=read_elsewhere)
            other.start()
            threads.append(other)
        return super().write(b)


threads = []
out = LoggingWriter()
qel.write_array(a, out, context=ctx)
for t in threads:
    t.join()
print(seen[0])
print(len(set(seen)), others)
assert np.array_equal(qel.read_array(io.BytesIO(out.getvalue())).numpy(context=ctx), data)
print("exact")
"""


def test_context_used_again_by_its_own_thread_is_refused():
    # A writer that reads with the context the write holds must not wait on
    # itself; the child is killed if it does.
    try:
        p = subprocess.run([sys.executable, "-c", REENTRY], capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        pytest.fail("a read with the context held by its own thread deadlocked")
    assert p.returncode == 0, p.stderr
    assert p.stdout.split("\n")[:3] == [
        "ReadContext is in use by this thread: Python code called during a read with it must use another context",
        "1 [True]",
        "exact",
    ]

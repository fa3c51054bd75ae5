"""Failed allocations, one at a time: a call that meets one gives its result or
MemoryError, and the read context it used reads exactly afterwards.

A small shim, preloaded into a child interpreter, stands in front of
`operator new` and of zstd's context constructors (the module links libstdc++
and libzstd dynamically). Armed from the child, it fails the N-th
`operator new` from then on, or the next zstd context. One child sweeps every
N of every call: since nothing ends the process, the failure is simply armed
again for the next N.
"""

import json
import os
import shutil
import subprocess
import sys

import pytest

pytestmark = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the address sanitizer's operator new stands in front of the shim's, "
    "and it ends the process when an allocation fails",
)

SHIM = r"""
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> countdown{0};  // operator new calls up to the one that fails; 0: none
std::atomic<bool> fail_cctx{false}, fail_dctx{false}, starve_cctx{false};

bool fails() {
  long left = countdown.load();
  while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

void* plain(std::size_t n) { return fails() ? nullptr : std::malloc(n == 0 ? 1 : n); }

void* aligned(std::size_t n, std::align_val_t al) {
  const std::size_t a = static_cast<std::size_t>(al);
  return fails() ? nullptr : std::aligned_alloc(a, n == 0 ? a : (n + a - 1) / a * a);
}

// The module loads zstd privately (RTLD_LOCAL), out of RTLD_NEXT's reach.
void* zstd(const char* name) { return dlsym(dlopen("libzstd.so.1", RTLD_LAZY | RTLD_NOLOAD), name); }

struct CustomMem {
  void* (*alloc)(void*, std::size_t);
  void (*free)(void*, void*);
  void* opaque;
};
std::atomic<int> workspace_allocs{0};

}  // namespace

extern "C" {
// Fails the n-th operator new from now on (0: none).
void shim_fail_new(long n) { countdown = n; }
// What is left of the count: 0 once the armed failure happened.
long shim_armed() { return countdown; }
// The next context of that kind cannot be made; a starved compression
// context is made, but zstd cannot allocate its workspace.
void shim_fail_cctx() { fail_cctx = true; }
void shim_fail_dctx() { fail_dctx = true; }
void shim_starve_cctx() { starve_cctx = true; }
void shim_reset() {
  countdown = 0;
  fail_cctx = fail_dctx = starve_cctx = false;
}

void* ZSTD_createCCtx() {
  static auto real = reinterpret_cast<void* (*)()>(zstd("ZSTD_createCCtx"));
  static auto advanced = reinterpret_cast<void* (*)(CustomMem)>(zstd("ZSTD_createCCtx_advanced"));
  if (fail_cctx.exchange(false)) return nullptr;
  if (!starve_cctx.exchange(false)) return real();
  workspace_allocs = 1;  // the context itself, nothing more
  CustomMem mem{[](void*, std::size_t n) { return workspace_allocs-- > 0 ? std::malloc(n) : nullptr; },
                [](void*, void* p) { std::free(p); }, nullptr};
  return advanced(mem);
}

void* ZSTD_createDCtx() {
  static auto real = reinterpret_cast<void* (*)()>(zstd("ZSTD_createDCtx"));
  return fail_dctx.exchange(false) ? nullptr : real();
}
}

void* operator new(std::size_t n) {
  if (void* p = plain(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return plain(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return plain(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = aligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return aligned(n, a); }
"""

CHILD = r"""
import ctypes, io, json, sys
import numpy as np
import qel

shim = ctypes.CDLL(None)
rng = np.random.default_rng(0)
x, y = rng.random((48, 512)), rng.random((48, 512))
# Twelve blocks each: reads go block by block and window by window.
params = {"block_shape": [16, 128], "block_shape_tag": ["fixed", "fixed"]}
a, b = qel.compact(x, params=params), qel.compact(y, params=params)
row = qel.compact(x[:1])


class Reading(io.BytesIO):
    # A stream whose write() reads an expression itself, without a context.
    def write(self, data):
        (qel.sin(b) * 2).numpy(slice(0, 2))
        return super().write(data)


def writes(stream, array):
    def call(ctx):
        out = stream()
        qel.write_array(array(), out, context=ctx)
        return out
    return call


def read_back(out):
    return qel.read_array(io.BytesIO(out.getvalue())).numpy()


def plain(result):
    return result


quotient = qel.floor_divide(qel.compact(np.arange(48, dtype=np.int32)), qel.compact(np.zeros(48, dtype=np.int32)))


def divide_by_zero(ctx):
    # Division by zero stops the read with a panic that leaves the context
    # usable; raising it must not need memory the call cannot have.
    try:
        quotient.numpy(context=ctx)
    except BaseException as e:
        if (type(e).__name__, str(e)) != ("PanicException", "attempt to divide by zero"):
            raise
    return a.numpy(context=ctx)


# name: (the call, given a context; its result as an array; NumPy's result)
CALLS = {
    "var(a, axis=(0, 1))": (lambda ctx: qel.var(a, axis=(0, 1)).numpy(context=ctx), plain, np.var(x, axis=(0, 1))),
    "argmax(a, axis=1)": (lambda ctx: qel.argmax(a, axis=1).numpy(context=ctx), plain, np.argmax(x, axis=1)),
    "sum(sin(a) * 2 + b)": (lambda ctx: qel.sum(qel.sin(a) * 2 + b).numpy(context=ctx), plain,
                            np.sum(np.sin(x) * 2 + y)),
    "broadcast(row, shape) * a": (lambda ctx: (qel.broadcast(row, x.shape) * a).numpy(context=ctx), plain, x[:1] * x),
    "sin(a) + np.ones(512)": (lambda ctx: (qel.sin(a) + np.ones(512)).numpy(context=ctx), plain, np.sin(x) + 1),
    "write_array to a stream that reads": (writes(Reading, lambda: qel.sin(a) + b), read_back, np.sin(x) + y),
    "compact": (lambda ctx: qel.compact(x, context=ctx), lambda c: c.numpy(), x),
    "write_array to a BytesIO": (writes(io.BytesIO, lambda: a), read_back, x),
    "read without a context": (lambda ctx: a.numpy(), plain, x),
    "ReadContext()": (lambda ctx: a.numpy(context=qel.ReadContext()), plain, x),
    "floor_divide by zero": (divide_by_zero, plain, x),
}


def warm():
    # A context that has served two reads.
    ctx = qel.ReadContext()
    a.numpy(context=ctx)
    b.numpy(slice(3, 9), context=ctx)
    return ctx


def attempt(call, ctx):
    try:
        return "ok", call(ctx)
    except BaseException as e:
        text = f"{type(e).__name__}: {e}"
        # A stream's own MemoryError stays that stream's error.
        if isinstance(e.__cause__, MemoryError):
            text += " (from MemoryError)"
        return text, None


def allowed(text):
    return text == "ok" or text.startswith("MemoryError") or (
        text.startswith("RuntimeError: IO error: MemoryError") and text.endswith("(from MemoryError)"))


def same(result, value, reference):
    return bool(np.array_equal(value(result), reference))


def again(call, value, reference, ctx):
    # The call once more through the same context: "exact", or what went wrong.
    text, result = attempt(call, ctx)
    if text != "ok":
        return text
    return "exact" if same(result, value, reference) else "differs"


def sweep(name):
    # Fails the N-th allocation of the call, N = 1, 2, ... until the call
    # makes fewer than N; after each the same context makes the call again.
    call, value, want = CALLS[name]
    reference = value(call(qel.ReadContext()))
    report = {"close to NumPy": bool(np.allclose(reference, want)), "texts": set(), "wrong": []}
    n = 0
    while True:
        n += 1
        ctx = warm()
        print(name, "N =", n, file=sys.stderr, flush=True)  # where an abort happened
        shim.shim_fail_new(n)
        text, result = attempt(call, ctx)
        failed = shim.shim_armed() == 0
        shim.shim_reset()
        exact = text != "ok" or same(result, value, reference)
        after = again(call, value, reference, ctx)
        report["texts"].add(text)
        # Without the failure, the call must succeed.
        if not (allowed(text) and exact and after == "exact" and (failed or text == "ok")):
            report["wrong"].append(f"N = {n}: {text}, exact: {exact}, the same context again: {after}")
        if not failed:
            break
    report["texts"] = sorted(report["texts"])
    report["swept"] = n
    return report


if sys.argv[1] == "sweep":
    print(json.dumps({name: sweep(name) for name in json.loads(sys.argv[2])}))
else:
    fail = {"cctx": shim.shim_fail_cctx, "dctx": shim.shim_fail_dctx, "workspace": shim.shim_starve_cctx}
    out = []
    for name, what in json.loads(sys.argv[2]):
        call, value, _ = CALLS[name]
        reference = value(call(qel.ReadContext()))
        ctx = warm()
        fail[what]()
        text, _ = attempt(call, ctx)
        shim.shim_reset()
        out.append([name, what, text, again(call, value, reference, ctx)])
    print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    cxx = shutil.which("g++") or shutil.which("c++")
    if cxx is None:
        pytest.skip("no C++ compiler to build the allocation shim")
    d = tmp_path_factory.mktemp("shim")
    (d / "shim.cpp").write_text(SHIM)
    subprocess.run([cxx, "-std=c++17", "-O1", "-shared", "-fPIC", "-o", str(d / "shim.so"), str(d / "shim.cpp"),
                    "-ldl"], check=True, capture_output=True)
    return d / "shim.so"


def run_child(shim, mode, cases):
    preload = " ".join(filter(None, [str(shim), os.environ.get("LD_PRELOAD")]))
    p = subprocess.run([sys.executable, "-c", CHILD, mode, json.dumps(cases)], capture_output=True, text=True,
                       timeout=600, env=dict(os.environ, LD_PRELOAD=preload))
    assert p.returncode == 0, "\n".join(p.stderr.splitlines()[-4:])
    return json.loads(p.stdout.splitlines()[-1])


READS = ["var(a, axis=(0, 1))", "argmax(a, axis=1)", "sum(sin(a) * 2 + b)", "broadcast(row, shape) * a",
         "sin(a) + np.ones(512)", "write_array to a stream that reads"]
OTHER_CALLS = ["compact", "write_array to a BytesIO", "read without a context", "ReadContext()", "floor_divide by zero"]


def test_every_failed_allocation_gives_memory_error_and_a_usable_context(shim):
    # Each read builds its expression and reads it through a context that
    # has served two reads; a buffer given back to the context's pool, also
    # while the failure unwinds, must not allocate.
    report = run_child(shim, "sweep", READS + OTHER_CALLS)
    for name, r in report.items():
        assert r["close to NumPy"], name
        assert r["wrong"] == [], name
        assert r["swept"] > 3 and any(t.startswith("MemoryError") for t in r["texts"]), (name, r)
    # The MemoryError of the reading stream's own read is the stream's error.
    assert any(t.endswith("(from MemoryError)") for t in report["write_array to a stream that reads"]["texts"])
    # The writer sizes its location table itself: nothing was too large.
    assert "MemoryError: Cannot allocate 144 bytes for the location table of 12 blocks" in \
        report["write_array to a BytesIO"]["texts"]


ZSTD_CASES = [
    # (call, what zstd cannot allocate, what the call raises)
    ("compact", "cctx", "MemoryError: failed to allocate a Zstd compression context"),
    ("write_array to a BytesIO", "cctx", "MemoryError: failed to allocate a Zstd compression context"),
    ("read without a context", "dctx", "MemoryError: failed to allocate a Zstd decompression context"),
    ("ReadContext()", "dctx", "MemoryError: failed to allocate a Zstd decompression context"),
    # A failure inside compression is zstd's own error, as the codec reports it.
    ("compact", "workspace", "RuntimeError: Failed to compress data with Zstd: Allocation error : not enough memory"),
    ("write_array to a BytesIO", "workspace",
     "RuntimeError: Failed to compress data with Zstd: Allocation error : not enough memory"),
]


def test_zstd_contexts_that_cannot_be_allocated(shim):
    # The last column: the same context, not poisoned, makes the call again.
    got = run_child(shim, "zstd", [[call, what] for call, what, _ in ZSTD_CASES])
    assert got == [[call, what, want, "exact"] for call, what, want in ZSTD_CASES]

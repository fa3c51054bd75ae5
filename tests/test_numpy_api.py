"""The NumPy C API table is checked when it is first loaded.

Each case runs in a fresh interpreter with a stand-in `multiarray` module
whose `_ARRAY_API` capsule reports chosen versions, so the refusals can be
seen without another NumPy installed.
"""
import subprocess
import sys
import textwrap

import pytest

FAKE = textwrap.dedent(
    """
    import ctypes, sys, types

    ABI, FEATURE, ENDIAN, MODULE = {abi}, {feature}, {endian}, {module!r}
    UINT_FN = ctypes.CFUNCTYPE(ctypes.c_uint)
    INT_FN = ctypes.CFUNCTYPE(ctypes.c_int)
    keep = [UINT_FN(lambda: ABI), INT_FN(lambda: ENDIAN), UINT_FN(lambda: FEATURE)]
    table = (ctypes.c_void_p * 212)()
    table[0] = ctypes.cast(keep[0], ctypes.c_void_p).value
    table[210] = ctypes.cast(keep[1], ctypes.c_void_p).value
    table[211] = ctypes.cast(keep[2], ctypes.c_void_p).value
    new_capsule = ctypes.pythonapi.PyCapsule_New
    new_capsule.restype = ctypes.py_object
    new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    multiarray = types.ModuleType(MODULE)
    multiarray._ARRAY_API = new_capsule(ctypes.addressof(table), None, None)
    multiarray.asarray = lambda x: x
    parts = MODULE.split(".")
    for i in range(1, len(parts) + 1):
        sys.modules.setdefault(".".join(parts[:i]), types.ModuleType(".".join(parts[:i])))
    sys.modules[MODULE] = multiarray

    import qel
    try:
        qel.asarray([1, 2])
    except RuntimeError as e:
        print("RuntimeError:", e)
    """
)


def run_fake(abi, feature, endian=1, module="numpy._core.multiarray"):
    code = FAKE.format(abi=abi, feature=feature, endian=endian, module=module)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


@pytest.mark.parametrize(
    "abi,feature,endian,module,message",
    [
        (0x3000000, 0x13, 1, "numpy._core.multiarray", "module compiled against ABI version 0x2000000 but this version of numpy is 0x3000000"),
        (0x2000000, 11, 1, "numpy._core.multiarray", "the running NumPy has C-API version 11, which is too old for qel"),
        (0x2000000, 0x13, 2, "numpy._core.multiarray", "qel needs a little-endian NumPy runtime"),
        # NumPy 1.x keeps the module under numpy.core
        (0x1000009, 11, 1, "numpy.core.multiarray", "the running NumPy has C-API version 11, which is too old for qel"),
    ],
)
def test_refusals(abi, feature, endian, module, message):
    assert run_fake(abi, feature, endian, module) == "RuntimeError: " + message

import subprocess
import sys

import qel


def test_module_imports():
    assert qel.__name__ == "qel"


def test_import_does_not_import_numpy():
    code = "import sys, qel; assert 'numpy' not in sys.modules; print(qel.__version__)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "0.0.2"

import subprocess
import sys

import pytest

import qel

FUNCTIONS = (
    "compact read_array write_array asarray astype add divide floor_divide multiply power subtract "
    "bitwise_and bitwise_left_shift bitwise_not bitwise_or bitwise_right_shift bitwise_rotate_left "
    "bitwise_rotate_right bitwise_xor count_ones count_zeros leading_zeros logical_and logical_not "
    "logical_or logical_xor reverse_bits swap_bytes trailing_zeros where equal greater greater_equal "
    "isclose less less_equal maximum minimum not_equal broadcast concatenate flatten flip insert_axis "
    "permute_axes remove_axis repeat reshape roll slice squeeze stack tile unsqueeze absolute acos asin "
    "atan ceil cos exp floor log negative round sign sin sqrt square tan is_finite is_infinite is_nan "
    "all any argmax argmin clamp max mean min product std sum var dtype_sub_field imag real"
).split()
ALIASES = [("pow", "power"), ("abs", "absolute"), ("concat", "concatenate"), ("clip", "clamp")]
FULL_ORDER = ["Array", "ReadContext", *FUNCTIONS, "__version__", *(a for a, _ in ALIASES)]


def test_function_table_is_complete():
    assert len(FUNCTIONS) == 88
    assert len(FULL_ORDER) == 95


def test_names_in_order():
    # Operations still to come are left out, so what is there must keep the
    # fixed order.
    names = list(qel.__all__)
    assert names[:3] == ["Array", "ReadContext", "compact"]
    positions = [FULL_ORDER.index(n) for n in names]
    assert positions == sorted(positions)
    assert len(set(names)) == len(names)
    for n in names:
        assert hasattr(qel, n)
    # Everything before the version is a class or a function; the aliases follow it.
    v = names.index("__version__")
    assert all(n not in dict(ALIASES) for n in names[:v])
    assert all(n in dict(ALIASES) for n in names[v + 1:])


def test_version():
    assert qel.__version__ == "0.0.2"


@pytest.mark.parametrize("alias,target", ALIASES)
def test_aliases_are_the_same_objects(alias, target):
    if not hasattr(qel, target):
        assert not hasattr(qel, alias)
        return
    assert getattr(qel, alias) is getattr(qel, target)
    assert getattr(qel, alias).__name__ == target


def test_module_doc():
    assert qel.__doc__.splitlines()[0] == (
        "Multi-dimensional array library with block-compressed storage and lazy-evaluated operations."
    )
    assert "- Maximum array dimensions: 8." in qel.__doc__


def test_functions_carry_text_signatures():
    for name in qel.__all__:
        obj = getattr(qel, name)
        if callable(obj) and not isinstance(obj, type):
            assert obj.__module__ == "qel"
            assert obj.__text_signature__ is not None, name
            assert not obj.__doc__.startswith(name + "(")


def test_classes():
    assert qel.Array.__module__ == "qel" and qel.Array.__name__ == "Array"
    assert qel.ReadContext.__module__ == "qel"
    with pytest.raises(TypeError):
        qel.Array()
    with pytest.raises(TypeError):

        class Sub(qel.Array):
            pass

    assert qel.ReadContext.__text_signature__ == "()"
    assert qel.ReadContext.__doc__.startswith(
        "A context that holds reusable decompressor state across multiple array reads."
    )


def test_read_context_takes_no_arguments():
    assert isinstance(qel.ReadContext(), qel.ReadContext)
    with pytest.raises(TypeError):
        qel.ReadContext(1)
    with pytest.raises(TypeError):
        qel.ReadContext(x=1)


def test_import_does_not_import_numpy():
    code = "import sys, qel; assert 'numpy' not in sys.modules; print(qel.__version__)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "0.0.2"
